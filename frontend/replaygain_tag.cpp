/*
 * Puts ReplayGain TXXX frames into the ID3v2 tag, which stands before the audio, although their
 * values are known only after encoding. prepare_replaygain_placeholder first checks for a reason
 * to refuse; otherwise reserve_replaygain_frames forces an ID3v2 tag, widens its padding by the
 * spare bytes and sets the frames with zero values. At the end, patch_replaygain_tag sets the real
 * values, takes the growth of the text out of the padding so that the rendered size equals the old
 * tag size, and writes the tag over the start of the output.
 */
#include "frontend/replaygain_tag.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "frontend/console.h"
#include "frontend/id3_calls.h"
#include "frontend/source_tags.h"

namespace vorn {
namespace {

constexpr size_t kTagTextSize = 64;
constexpr double kPeakScale = 1.0 / 32768.0;  // 2^-15: the peak is in 16-bit units

// Sets the gain frame and, when the output is measured, the peak frame.
bool set_replaygain_frames(EncoderParams* handle, double gain_db, double peak) {
    // Whether the peak frame is set is decided by the same encoder setting on each call, so the
    // placeholder and the final tag hold the same frames.
    char text[kTagTextSize];
    std::snprintf(text, sizeof text, "TXXX=REPLAYGAIN_TRACK_GAIN=%.2f dB", gain_db);
    if (id3_set_frame_text(handle, text) != 0) return false;
    if (encoder_get_measure_output(handle)) {
        std::snprintf(text, sizeof text, "TXXX=REPLAYGAIN_TRACK_PEAK=%.6f", peak);
        if (id3_set_frame_text(handle, text) != 0) return false;
    }
    return true;
}

// Returns the first reason found, in this order, or null when the frames can be reserved.
const char* refusal_reason(EncoderParams* handle, const AudioReader* reader, const OutputFile& output) {
    if (encoder_get_decode_mode(handle)) return "decoding produces no ID3v2 tag";
    if (!encoder_get_replaygain_analysis(handle)) return "ReplayGain analysis is switched off";
    // Covers a source with ID3v2 data for which rendering the tag gives a size of 0.
    if (reader != nullptr && !reader->id3v2_data.empty() && id3_render_v2(handle, nullptr, 0) == 0) {
        return "the source file's ID3v2 tag is copied through unchanged";
    }
    if (!output.rewindable()) return "the output cannot be written to twice";
    return nullptr;
}

// For example, a padding of 100 gives 103. The result is capped at kMaxId3v2Padding.
int padding_for(const FrontendOptions& options) {
    return std::min(options.id3v2_padding + kReplayGainSpareBytes, kMaxId3v2Padding);
}

}  // namespace

bool reserve_replaygain_frames(EncoderParams* handle, const FrontendOptions& options) {
    id3_force_v2(handle);
    id3_set_padding(handle, padding_for(options));
    return set_replaygain_frames(handle, 0.0, 0.0);
}

void prepare_replaygain_placeholder(EncoderParams* handle, FrontendOptions& options, const AudioReader* reader,
                                    const OutputFile& output) {
    const char* reason = refusal_reason(handle, reader, output);
    // Reserving is tried only when nothing refuses it, and a failure there becomes the reason.
    if (reason == nullptr && !reserve_replaygain_frames(handle, options)) {
        reason = "the tag frames could not be prepared";
    }
    if (reason != nullptr) {
        options.replaygain_id3v2 = 0;
        if (options.silent < kSilentNoErrors) {
            error_printf("WARNING: not writing ReplayGain to the ID3v2 tag: %s\n", reason);
        }
    }
}

void patch_replaygain_tag(EncoderParams* handle, const FrontendOptions& options, const OutputFile& output,
                          size_t tag_offset) {
    // The encoder's gain is divided by ten, so -65 is written as "-6.50 dB". A peak of 16384
    // becomes 0.5.
    const double gain = encoder_get_track_gain(handle) / 10.0;
    const double peak = double(encoder_get_output_peak(handle)) * kPeakScale;
    if (!set_replaygain_frames(handle, gain, peak)) {
        error_printf("Error setting the ReplayGain tag frames\n");
        return;
    }
    size_t size = id3_render_v2(handle, nullptr, 0);
    // Only growth within the spare bytes is absorbed. For example, growing by 2 with padding_for
    // giving 103 sets the padding to 101. Any other size difference is caught by the check below.
    if (size >= tag_offset && size - tag_offset <= size_t(kReplayGainSpareBytes)) {
        // The values grew into the spare bytes: shrink the padding by as much.
        id3_set_padding(handle, padding_for(options) + int(tag_offset) - int(size));
        size = id3_render_v2(handle, nullptr, 0);
    }
    // The tag is overwritten in place ahead of the audio, so any size other than the old one is
    // refused.
    if (size != tag_offset) {
        error_printf(
            "Error updating the ReplayGain tag frames: the tag is now %lu bytes and was %lu;\n"
            "leaving the file as it is rather than overwriting the audio\n",
            static_cast<unsigned long>(size), static_cast<unsigned long>(tag_offset));
        return;
    }
    // The allocation does not throw, so running out of memory is reported like the other failures.
    std::unique_ptr<unsigned char[]> tag(new (std::nothrow) unsigned char[size]);
    if (tag == nullptr) {
        error_printf("Error updating the ReplayGain tag frames: out of memory\n");
        return;
    }
    FILE* out = output.stream();
    const bool rendered = id3_render_v2(handle, tag.get(), size) == size;
    // The full tag must render into the buffer, and then it is written at the output's start
    // offset, where the old tag begins.
    if (!rendered || fseeko(out, output.start_offset(), SEEK_SET) != 0 || fwrite(tag.get(), 1, size, out) != size) {
        error_printf("Error writing the ReplayGain tag frames\n");
    }
}

}  // namespace vorn
