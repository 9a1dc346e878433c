// One stream on several threads (encoder_set_threads): the analysis thread
// runs a frame ahead of the coding, a channel thread codes the second channel
// of a granule. Whatever the count, a caller gets exactly the stream of one
// thread: the same bytes, Xing/Info frame included, also when calls are
// ragged, the output buffer runs short, the input is resampled, or a gapless
// chain restarts the stream. scripts/test also runs this program under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "encoder/encoder.h"
#include "pipeline/worker_thread.h"
#include "support/encoder_handle.h"
#include "support/mp3_decode.h"
#include "support/signals.h"
#include "support/stream_encode.h"

namespace vorn::test {
namespace {

constexpr int kThreadCounts[] = {0, 2, 3, 4};

struct SettingCase {
    const char* name;
    int input_rate;
    int channels;
    std::function<void(EncoderParams*)> set;
    int most_threads;  // the threads that help this setting
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SettingCase>& setting_cases() {
    static const std::vector<SettingCase> all = {
        {"cbr128", 44100, 2, [](EncoderParams*) {}, 3},
        {"cbr320_quality0", 44100, 2,
         [](EncoderParams* h) {
             encoder_set_cbr_bitrate(h, 320);
             encoder_set_quality(h, 0);
         },
         3},
        {"abr160", 44100, 2,
         [](EncoderParams* h) {
             encoder_set_vbr_mode(h, 3);
             encoder_set_abr_mean_kbps(h, 160);
         },
         3},
        {"new_vbr2", 44100, 2,
         [](EncoderParams* h) {
             encoder_set_vbr_mode(h, 4);
             encoder_set_vbr_quality(h, 2);
         },
         3},
        {"old_vbr5", 44100, 2,
         [](EncoderParams* h) {
             encoder_set_vbr_mode(h, 2);
             encoder_set_vbr_quality(h, 5);
         },
         2},
        {"mono_new_vbr", 44100, 1,
         [](EncoderParams* h) {
             encoder_set_vbr_mode(h, 4);
             encoder_set_vbr_quality(h, 4);
         },
         2},
        {"resampled_48k_to_44k_no_reservoir", 48000, 2,
         [](EncoderParams* h) {
             encoder_set_output_rate(h, 44100);
             encoder_set_no_reservoir(h, 1);
         },
         3},
        {"mpeg2_resampled_up_replaygain", 16000, 2,
         [](EncoderParams* h) {
             encoder_set_output_rate(h, 22050);
             encoder_set_replaygain_analysis(h, 1);
             encoder_set_measure_output(h, 1);
         },
         3},
    };
    return all;
}

std::vector<std::vector<float>> music(size_t n, int rate, int channels) {
    std::vector<std::vector<float>> pcm;
    for (int c = 0; c < channels; ++c) pcm.push_back(music_like(n, rate, c, 7));
    return pcm;
}

Handle make_handle(const SettingCase& c, int threads) {
    Handle h(encoder_create());
    encoder_set_input_rate(h.get(), c.input_rate);
    encoder_set_input_channels(h.get(), c.channels);
    c.set(h.get());
    EXPECT_EQ(encoder_set_threads(h.get(), threads), 0);
    return h;
}

class ThreadCount : public testing::TestWithParam<SettingCase> {};

// Blocks of 1000 samples (frames end inside calls), the whole stream.
TEST_P(ThreadCount, EveryCountWritesTheStreamOfOneThread) {
    const SettingCase& c = GetParam();
    const size_t n = static_cast<size_t>(c.input_rate) * 3 / 2;
    const auto pcm = music(n, c.input_rate, c.channels);
    const StreamEncodeOptions blocks{.block_samples = 1000};

    Handle one = make_handle(c, 1);
    const StreamEncodeResult reference = encode_float_stream(one.get(), pcm, blocks);
    ASSERT_EQ(reference.status, 0);
    EXPECT_EQ(encoder_get_threads(one.get()), 1);
    const DecodedStream decoded = decode_mp3(reference.bytes);
    ASSERT_TRUE(decoded.clean());
    EXPECT_EQ(decoded.samples_per_channel(), static_cast<size_t>(n) * reference.output_rate / c.input_rate);

    for (const int threads : kThreadCounts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Handle h = make_handle(c, threads);
        const StreamEncodeResult e = encode_float_stream(h.get(), pcm, blocks);
        ASSERT_EQ(e.status, 0);
        const int expected = threads == 0 ? c.most_threads : std::min(threads, c.most_threads);
        EXPECT_EQ(encoder_get_threads(h.get()), expected) << "threads in use";
        EXPECT_EQ(e.frames_encoded, reference.frames_encoded);
        EXPECT_TRUE(e.bytes == reference.bytes) << "the stream differs from one thread's";
    }
}

// A caller that sizes its buffer by encoder_get_max_input_samples is never
// refused; one that offers too little room in every third call gets -1,
// keeps nothing of that call, and still ends with one thread's stream.
TEST_P(ThreadCount, RaggedCallsAndShortBuffersLoseNothing) {
    const SettingCase& c = GetParam();
    const size_t n = static_cast<size_t>(c.input_rate) * 2;
    const auto pcm = music(n, c.input_rate, c.channels);
    Handle one = make_handle(c, 1);
    const StreamEncodeResult reference = encode_float_stream(one.get(), pcm);
    ASSERT_EQ(reference.status, 0);

    const size_t sizes[] = {1, 4000, 577, 9000, 1152, 2304, 333};
    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Handle h = make_handle(c, threads);
        encoder_set_expected_samples(h.get(), static_cast<uint32_t>(n));
        ASSERT_EQ(encoder_init_params(h.get()), 0);
        std::vector<unsigned char> out(kStreamOutputBytes);
        std::vector<unsigned char> kept;
        int refused = 0;
        size_t call = 0;
        for (size_t pos = 0; pos < n; ++call) {
            const int count = static_cast<int>(std::min(sizes[call % std::size(sizes)], n - pos));
            const float* right = c.channels == 2 ? pcm[1].data() + pos : nullptr;
            const bool starve = call % 3 == 2;
            const int fits = encoder_get_max_input_samples(h.get(), 4000);
            const int room = starve ? 100 : 4000;
            const int r = encoder_encode_buffer_float(h.get(), pcm[0].data() + pos, right, count, out.data(), room);
            if (!starve && count <= fits) {
                EXPECT_GE(r, 0) << "a call within encoder_get_max_input_samples was refused";
            }
            ASSERT_TRUE(r >= 0 || r == ENCODER_STATUS_BUFFER_TOO_SMALL) << r;
            if (r < 0) ++refused;
            if (r > 0) kept.insert(kept.end(), out.begin(), out.begin() + r);
            pos += static_cast<size_t>(count);
        }
        EXPECT_GT(refused, 0);
        const int r = encoder_flush(h.get(), out.data(), kStreamOutputBytes);
        ASSERT_GE(r, 0);
        kept.insert(kept.end(), out.begin(), out.begin() + r);
        write_tag_frame(h.get(), kept);
        EXPECT_TRUE(kept == reference.bytes) << "the kept bytes differ from one thread's stream";
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ThreadCount, testing::ValuesIn(setting_cases()),
                         [](const testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

// A gapless chain of three files on one handle, each ended by the gapless
// flush (the last by the full one) and the next started by
// encoder_restart_stream: every part is the same as with one thread.
TEST(ThreadCountChain, GaplessPartsMatchOneThread) {
    const size_t n = 60000;
    const size_t cuts[] = {0, 17000, 41111, n};
    const auto pcm = music(n, 44100, 2);
    const auto encode_chain = [&](int threads) {
        Handle h(encoder_create());
        encoder_set_vbr_mode(h.get(), 4);
        encoder_set_threads(h.get(), threads);
        encoder_set_gapless_count(h.get(), 3);
        std::vector<std::vector<unsigned char>> parts;
        std::vector<unsigned char> out(kStreamOutputBytes);
        for (int part = 0; part < 3; ++part) {
            encoder_set_gapless_index(h.get(), part);
            if (part == 0) {
                EXPECT_EQ(encoder_init_params(h.get()), 0);
            } else {
                EXPECT_EQ(encoder_restart_stream(h.get()), 0);
            }
            std::vector<unsigned char> bytes;
            for (size_t pos = cuts[part]; pos < cuts[part + 1]; pos += 1500) {
                const int count = static_cast<int>(std::min<size_t>(1500, cuts[part + 1] - pos));
                const int r = encoder_encode_buffer_float(h.get(), pcm[0].data() + pos, pcm[1].data() + pos, count,
                                                          out.data(), kStreamOutputBytes);
                EXPECT_GE(r, 0);
                if (r > 0) bytes.insert(bytes.end(), out.begin(), out.begin() + r);
            }
            const int r = part == 2 ? encoder_flush(h.get(), out.data(), kStreamOutputBytes)
                                    : encoder_flush_gapless(h.get(), out.data(), kStreamOutputBytes);
            EXPECT_GE(r, 0);
            if (r > 0) bytes.insert(bytes.end(), out.begin(), out.begin() + r);
            write_tag_frame(h.get(), bytes);
            parts.push_back(std::move(bytes));
        }
        return parts;
    };
    const auto reference = encode_chain(1);
    for (const auto& part : reference) EXPECT_TRUE(decode_mp3(part, {.gapless = false}).clean());
    for (const int threads : {2, 3}) {
        const auto parts = encode_chain(threads);
        ASSERT_EQ(parts.size(), reference.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_TRUE(parts[i] == reference[i]) << "threads " << threads << ", part " << i;
        }
    }
}

// A handle closed while a frame is still in the pipeline, and one asked for
// a count it cannot take, end cleanly.
TEST(ThreadCountChain, CloseMidStreamAndRefusedCounts) {
    const auto pcm = music(20000, 44100, 2);
    Handle h(encoder_create());
    EXPECT_NE(encoder_set_threads(h.get(), -1), 0);
    EXPECT_EQ(encoder_get_threads(h.get()), 1) << "the default is the caller's thread alone";
    ASSERT_EQ(encoder_set_threads(h.get(), 3), 0);
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    std::vector<unsigned char> out(kStreamOutputBytes);
    EXPECT_GE(encoder_encode_buffer_float(h.get(), pcm[0].data(), pcm[1].data(), 20000, out.data(), kStreamOutputBytes), 0);
    h.reset();  // joins the handle's threads with a frame in flight
}

// The hand-over itself: two workers take turns with the owner for many
// rounds, jobs short and long, with pauses long enough that both sides fall
// asleep now and then. Every job runs once, in order, and the owner sees
// what each wrote; a lost wake-up hangs the test.
TEST(WorkerThread, EveryPostedJobRunsOnceInOrder) {
    constexpr int kRounds = 20000;
    struct Log {
        std::vector<int> seen;
        int next = 0;
        uint32_t work = 0;
    };
    const auto job = [](void* context) {
        Log& log = *static_cast<Log*>(context);
        for (int i = 0; i < (log.next * 7919) % 300; ++i) log.work += static_cast<uint32_t>(i);
        if (log.next % 2500 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        log.seen.push_back(log.next);
    };
    Log first, second;
    first.seen.reserve(kRounds);
    second.seen.reserve(kRounds);
    {
        WorkerThread a, b;
        for (int round = 0; round < kRounds; ++round) {
            first.next = round;
            a.post(job, &first);
            second.next = round;
            b.post(job, &second);
            if (round % 3000 == 1) std::this_thread::sleep_for(std::chrono::microseconds(400));
            a.wait();
            ASSERT_EQ(first.seen.size(), static_cast<size_t>(round) + 1);
            b.wait();
            ASSERT_EQ(second.seen.back(), round);
        }
        a.post(job, &first);  // still open when the worker is destroyed: it is waited for
    }
    EXPECT_EQ(first.seen.size(), static_cast<size_t>(kRounds) + 1);
    for (int round = 0; round < kRounds; ++round) ASSERT_EQ(second.seen[static_cast<size_t>(round)], round);
}

}  // namespace
}  // namespace vorn::test
