// Separate handles in separate threads at the same time: eight encoders with
// eight different settings run at once, each in its own thread, and every
// stream must equal the one the same settings give alone. The threads start
// together before anything else has encoded, so the tables the handles share
// are built while they race for them. scripts/test also runs this program
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "encoder/encoder.h"
#include "support/encoder_handle.h"
#include "support/signals.h"
#include "support/stream_encode.h"

namespace vorn::test {
namespace {

struct ThreadCase {
    const char* name;
    std::function<void(EncoderParams*)> set;
};

const std::vector<ThreadCase>& cases() {
    static const std::vector<ThreadCase> all = {
        {"CBR 128", [](EncoderParams*) {}},
        {"new VBR V2", [](EncoderParams* h) {
             encoder_set_vbr_mode(h, 4);
             encoder_set_vbr_quality(h, 2);
         }},
        {"old VBR V5", [](EncoderParams* h) {
             encoder_set_vbr_mode(h, 2);
             encoder_set_vbr_quality(h, 5);
         }},
        {"ABR 160", [](EncoderParams* h) {
             encoder_set_vbr_mode(h, 3);
             encoder_set_abr_mean_kbps(h, 160);
         }},
        {"mono 64", [](EncoderParams* h) {
             encoder_set_mode(h, 3);
             encoder_set_cbr_bitrate(h, 64);
         }},
        {"resampled to 32 kHz", [](EncoderParams* h) { encoder_set_output_rate(h, 32000); }},
        {"ReplayGain of the measured output, CRC", [](EncoderParams* h) {
             encoder_set_replaygain_analysis(h, 1);
             encoder_set_measure_output(h, 1);
             encoder_set_error_protection(h, 1);
         }},
        {"tags, quality 0", [](EncoderParams* h) {
             encoder_set_quality(h, 0);
             encoder_id3_set_title(h, "Threads");
             encoder_id3_force_v2(h);
         }},
    };
    return all;
}

StreamEncodeResult encode_case(const ThreadCase& c, const std::vector<std::vector<float>>& pcm) {
    Handle h(encoder_create());
    c.set(h.get());
    return encode_float_stream(h.get(), pcm);
}

TEST(Threads, SeparateHandlesInSeparateThreadsWriteTheSameStreams) {
    const size_t n = 44100;
    const std::vector<std::vector<float>> pcm = {music_like(n, 44100, 0), music_like(n, 44100, 1)};
    const std::vector<ThreadCase>& all = cases();

    std::vector<StreamEncodeResult> threaded(all.size());
    {
        std::latch start(static_cast<std::ptrdiff_t>(all.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < all.size(); ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                threaded[i] = encode_case(all[i], pcm);
            });
        }
        for (std::thread& t : threads) t.join();
    }

    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        const StreamEncodeResult alone = encode_case(all[i], pcm);
        ASSERT_EQ(alone.status, 0);
        ASSERT_EQ(threaded[i].status, 0);
        ASSERT_GT(alone.bytes.size(), 1000u);
        EXPECT_TRUE(threaded[i].bytes == alone.bytes) << "the stream encoded beside others differs";
    }
}

}  // namespace
}  // namespace vorn::test
