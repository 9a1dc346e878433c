/*
 * Decodes an MP3 byte buffer with libmpg123 fed from memory, collecting per-channel PCM, one
 * FrameFacts entry per decoded frame, and counts of errors and warnings. decode_mp3 initialises
 * the library once and redirects standard error into a temporary file for the whole call. It runs
 * a float pass that records everything and, when asked, a 16-bit pass that only adds PCM. Each
 * captured non-empty line then becomes a warning, placed in messages after the errors from the
 * library calls.
 */
#include "support/mp3_decode.h"

#include <mpg123.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace vorn::test {
namespace {

// libmpg123 reports its warnings only as text on standard error; to count
// them, standard error is pointed at a temporary file while decoding.
class StderrCapture {
public:
    StderrCapture() {
        // Flushing first sends anything already buffered to the real standard error rather than
        // into the capture.
        std::fflush(stderr);
        file_ = std::tmpfile();
        if (file_ == nullptr) return;
        saved_ = dup(STDERR_FILENO);
        // If either call fails, standard error ends up as it was and the capture reads back
        // nothing from the empty file.
        if (saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
            restore();
        }
    }
    ~StderrCapture() {
        // Restores standard error even when finish was never called. After the first call restore
        // does nothing, because saved_ becomes -1.
        restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores standard error and returns the captured lines.
    std::vector<std::string> finish() {
        restore();
        std::vector<std::string> lines;
        if (file_ == nullptr) return lines;
        // Empty lines are dropped, and a last line without a newline is still kept, so each entry
        // is one non-empty line.
        std::rewind(file_);
        std::string line;
        int c;
        while ((c = std::fgetc(file_)) != EOF) {
            if (c == '\n') {
                if (!line.empty()) lines.push_back(line);
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            // Flushing the stdio buffer makes text written during the redirect land in the file
            // before the descriptor is switched back.
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

int version_number(int v) {
    switch (v) {
        case MPG123_1_0: return 1;
        case MPG123_2_0: return 2;
        // MPEG 2.5 is reported as 25 so it stays an int. Unknown versions give 0.
        case MPG123_2_5: return 25;
        default: return 0;
    }
}

void library_init() {
    static std::once_flag once;
    // call_once makes mpg123_init run exactly once, even when several threads make the first call
    // together.
    std::call_once(once, [] { mpg123_init(); });
}

struct HandleCloser {
    void operator()(mpg123_handle* h) const {
        mpg123_close(h);
        mpg123_delete(h);
    }
};

// One decoding pass; float_output selects the sample format. Frames, errors
// and messages are only recorded when `record` is set (the second, 16-bit
// pass only adds its PCM).
void decode_pass(std::span<const unsigned char> bytes, const DecodeOptions& options, bool float_output,
                 bool record, DecodedStream& out) {
    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleCloser> h(mpg123_new(nullptr, &err));
    if (!h) {
        out.errors++;
        out.messages.push_back("mpg123_new failed");
        return;
    }
    long flags = 0;
    if (options.gapless) flags |= MPG123_GAPLESS;
    // Without resync, the decoder is told not to hunt for the next header after bad data. The loop
    // below also stops at the first error.
    if (!options.allow_resync) flags |= MPG123_NO_RESYNC;
    mpg123_param(h.get(), MPG123_FLAGS, flags, 0.0);
    mpg123_param(h.get(), MPG123_VERBOSE, 0, 0.0);

    const int encoding = float_output ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16;
    // Clearing every format and then allowing only the chosen encoding at the nine MPEG rates,
    // mono or stereo, fixes this pass's output sample format.
    mpg123_format_none(h.get());
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
        mpg123_format(h.get(), rate, MPG123_MONO | MPG123_STEREO, encoding);
    }
    if (mpg123_open_feed(h.get()) != MPG123_OK) {
        out.errors++;
        out.messages.push_back(std::string("mpg123_open_feed: ") + mpg123_strerror(h.get()));
        return;
    }
    // The whole buffer is fed at once, so NEED_MORE below means all input is consumed. Empty input
    // skips the feed, and the first decode call ends the loop with nothing recorded.
    if (!bytes.empty() && mpg123_feed(h.get(), bytes.data(), bytes.size()) != MPG123_OK) {
        out.errors++;
        out.messages.push_back(std::string("mpg123_feed: ") + mpg123_strerror(h.get()));
        return;
    }

    int channels = 0;
    std::vector<std::vector<float>>& pcm = out.pcm;
    std::vector<std::vector<int16_t>>& pcm16 = out.pcm16;
    for (;;) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t size = 0;
        const int rc = mpg123_decode_frame(h.get(), &num, &audio, &size);
        if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
        // A format change carries no audio. channels is kept for splitting later frames, and the
        // PCM vectors grow to one per channel.
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int enc = 0;
            mpg123_getformat(h.get(), &rate, &channels, &enc);
            if (record) {
                out.sample_rate = static_cast<int>(rate);
                out.channels = channels;
            }
            if (float_output) {
                pcm.resize(channels);
            } else {
                pcm16.resize(channels);
            }
            continue;
        }
        if (rc != MPG123_OK) {
            if (record) {
                out.errors++;
                out.messages.push_back(std::string("mpg123_decode_frame: ") + mpg123_strerror(h.get()));
            }
            if (!options.allow_resync) break;
            continue;
        }
        // Frame facts are taken only in the recording pass, so frames and bytes_in_frames describe
        // one decode, not two.
        if (record) {
            mpg123_frameinfo2 info{};
            if (mpg123_info2(h.get(), &info) == MPG123_OK) {
                FrameFacts f;
                f.version = version_number(info.version);
                f.layer = info.layer;
                f.bitrate_kbps = info.bitrate;
                f.sample_rate = static_cast<int>(info.rate);
                f.mode = info.mode;
                f.mode_ext = info.mode_ext;
                f.frame_bytes = info.framesize;
                f.crc = (info.flags & MPG123_CRC) != 0;
                out.frames.push_back(f);
                out.bytes_in_frames += static_cast<size_t>(info.framesize);
            }
        }
        if (channels <= 0 || audio == nullptr) continue;
        if (float_output) {
            // size is in bytes. A stereo float frame of 1152 samples gives 9216 bytes, and 9216 /
            // 4 / 2 = 1152 per channel, split into pcm[0] and pcm[1].
            const size_t count = size / sizeof(float) / static_cast<size_t>(channels);
            const float* s = reinterpret_cast<const float*>(audio);
            for (size_t i = 0; i < count; ++i) {
                for (int c = 0; c < channels; ++c) pcm[c].push_back(s[i * channels + c]);
            }
        } else {
            const size_t count = size / sizeof(int16_t) / static_cast<size_t>(channels);
            const int16_t* s = reinterpret_cast<const int16_t*>(audio);
            for (size_t i = 0; i < count; ++i) {
                for (int c = 0; c < channels; ++c) pcm16[c].push_back(s[i * channels + c]);
            }
        }
    }
}

}  // namespace

DecodedStream decode_mp3(std::span<const unsigned char> bytes, const DecodeOptions& options) {
    library_init();
    DecodedStream out;
    // The capture spans both passes, so library warnings from the 16-bit pass are counted as well.
    StderrCapture capture;
    decode_pass(bytes, options, true, true, out);
    if (options.want_int16) decode_pass(bytes, options, false, false, out);
    for (std::string& line : capture.finish()) {
        out.warnings++;
        out.messages.push_back(std::move(line));
    }
    return out;
}

}  // namespace vorn::test
