/*
 * Encodes one opened input into one opened output stream. It first writes an ID3v2 tag: the one
 * the encoder renders, else the input's own bytes. It then reads blocks until an empty one and
 * feeds each block to the encoder in pieces whose output fits the MP3 buffer, writing those bytes
 * as they come. After that it flushes the encoder and writes an ID3v1 tag. It overwrites the
 * Xing/Info placeholder and, on request, patches the ReplayGain tag, both at positions taken from
 * the ID3v2 tag's size. Last come the reports. ProgressState carries the running output byte count
 * from the first block to progress_end.
 */
#include "frontend/encode_loop.h"

#include <memory>
#include <new>
#include <vector>

#include "frontend/console.h"
#include "frontend/id3_calls.h"
#include "frontend/interrupt.h"
#include "frontend/progress.h"
#include "frontend/replaygain_tag.h"
#include "frontend/source_tags.h"

namespace vorn {
namespace {

// An ID3v1 tag is a fixed 128 bytes; a larger size from id3_render_v1 is reported and nothing is
// written.
constexpr size_t kId3v1Size = 128;
// 510 tenths of a dB is ±51 dB, the range named in the warning of print_reports.
constexpr int kReplayGainStorableLimit = 510;  // 0.1 dB units

// Sample blocks and output buffers of one encode.
struct EncodeBuffers {
    // Both the int and the float pairs are allocated, but one encode uses only the pair that
    // use_float picks for its whole run.
    std::vector<int32_t> int_left = std::vector<int32_t>(kMaxBlockSamples);
    std::vector<int32_t> int_right = std::vector<int32_t>(kMaxBlockSamples);
    std::vector<float> float_left = std::vector<float>(kMaxBlockSamples);
    std::vector<float> float_right = std::vector<float>(kMaxBlockSamples);
    // Its size is both the capacity passed to every encode and flush call and the limit given to
    // encoder_get_max_input_samples.
    std::vector<unsigned char> mp3 = std::vector<unsigned char>(kMp3BufferSize);
};

// A zero-byte write succeeds without calling fwrite, so an encode or flush that produced nothing
// never counts as a write error.
bool write_all(FILE* out, const unsigned char* data, size_t size) {
    return size == 0 || fwrite(data, 1, size, out) == size;
}

void flush_if(const FrontendOptions& options, FILE* out) {
    if (options.flush_output) fflush(out);
}

// Writes the ID3v2 tag (or the input's own) and returns its size, or -1 on
// a short write.
long write_id3v2(EncoderParams* handle, const AudioReader& reader, FILE* out) {
    // Called first with no buffer to learn the size, then again to render into a buffer of exactly
    // that size.
    const size_t size = id3_render_v2(handle, nullptr, 0);
    if (size > 0) {
        std::unique_ptr<unsigned char[]> tag(new (std::nothrow) unsigned char[size]);
        // An allocation failure returns 0, so the encode goes on as if no tag had been written and
        // later offsets count from the output's start.
        if (tag == nullptr) return 0;
        const size_t rendered = id3_render_v2(handle, tag.get(), size);
        return write_all(out, tag.get(), rendered) ? long(rendered) : -1;
    }
    // The input's tag is copied only when the encoder renders none; the returned size becomes the
    // offset of the first audio frame.
    if (!reader.id3v2_data.empty()) {
        return write_all(out, reader.id3v2_data.data(), reader.id3v2_data.size()) ? long(reader.id3v2_data.size())
                                                                                  : -1;
    }
    return 0;
}

// Feeds one block in pieces of at most `chunk` samples. Returns false after
// printing the error.
bool encode_block(EncoderParams* handle, const FrontendOptions& options, ProgressState& progress,
                  EncodeBuffers& buffers, bool use_float, int samples, int chunk, FILE* out) {
    // With 1152 samples and a chunk of 500, the pieces are 500, 500 and 152; a block of 0 samples
    // makes no call at all.
    for (int offset = 0; offset < samples; offset += chunk) {
        const int piece = samples - offset < chunk ? samples - offset : chunk;
        progress_update(progress, handle, options);
        const int bytes =
            use_float ? encoder_encode_buffer_float(handle, buffers.float_left.data() + offset,
                                                    buffers.float_right.data() + offset, piece, buffers.mp3.data(),
                                                    kMp3BufferSize)
                      : encoder_encode_buffer_int32(handle, buffers.int_left.data() + offset,
                                                    buffers.int_right.data() + offset, piece, buffers.mp3.data(),
                                                    kMp3BufferSize);
        // A negative count is an encoder status code, turned into text for the message.
        if (bytes < 0) {
            error_printf("Error: %s (error %d)\n", encoder_status_text(bytes), bytes);
            return false;
        }
        progress.histogram.output_bytes += bytes;
        if (!write_all(out, buffers.mp3.data(), size_t(bytes))) {
            error_printf("Error writing mp3 output \n");
            return false;
        }
    }
    return true;
}

// `result` is set to 1 only on a short write; an oversized tag is reported, left out, and does not
// fail the encode.
void write_id3v1(EncoderParams* handle, const FrontendOptions& options, FILE* out, int& result) {
    unsigned char tag[kId3v1Size];
    const size_t size = id3_render_v1(handle, tag, sizeof tag);
    if (size > kId3v1Size) {
        error_printf("Error writing ID3v1 tag: buffer too small: buffer size=%lu  ID3v1 size=%lu\n",
                     static_cast<unsigned long>(kId3v1Size), static_cast<unsigned long>(size));
    } else if (size > 0 && !write_all(out, tag, size)) {
        error_printf("Error writing ID3v1 tag \n");
        flush_if(options, out);
        result = 1;
        return;
    }
    flush_if(options, out);
}

// Writes the finished Xing/Info frame over its placeholder at `offset`.
// Failures leave the result as it is.
void write_vbr_tag_frame(EncoderParams* handle, const FrontendOptions& options, FILE* out, off_t offset) {
    std::vector<unsigned char> frame(kMp3BufferSize);
    const size_t size = encoder_get_vbr_tag_frame(handle, frame.data(), frame.size());
    // A size of 0 means the encoder has no frame to give: nothing is printed or written.
    if (size == 0) return;
    if (options.silent <= 0) console_printf("Writing VORN Tag...");
    if (size > frame.size()) {
        error_printf("Error writing VORN-tag frame: buffer too small: buffer size=%lu  frame size=%lu\n",
                     static_cast<unsigned long>(frame.size()), static_cast<unsigned long>(size));
        return;
    }
    // The offset is the placeholder's position in the stream, so the seek needs a rewindable
    // output.
    if (fseeko(out, offset, SEEK_SET) != 0) {
        error_printf("fatal error: can't update VORN-tag frame!\n");
        return;
    }
    if (!write_all(out, frame.data(), size)) {
        error_printf("Error writing VORN-tag \n");
        return;
    }
    if (options.silent <= 0) console_printf("done\n");
}

void report_clipping(EncoderParams* handle) {
    // The change comes in tenths of a dB: 23 becomes 2.3 dB.
    const double change = encoder_get_headroom_gain_change(handle) / 10.0;
    const double scale = encoder_get_headroom_scale(handle);
    const double peak = encoder_get_output_peak(handle);
    if (peak <= 0.0) {
        console_printf("\nThe waveform contains no signal, so it has no headroom to report.\n");
    } else if (change > 0.0) {
        console_printf(
            "WARNING: clipping occurs at the current gain. Set your decoder to decrease\n"
            "         the  gain  by  at least %.1fdB or encode again ",
            change);
        if (scale > 0.0) {
            // The suggestion scales the current --scale: a headroom scale of 0.8 with --scale 1
            // prints 0.80.
            console_printf("using  --scale %.2f\n", scale * encoder_get_scale(handle));
            console_printf("         or less (the value under --scale is approximate).\n");
        } else {
            console_printf(
                "using --scale <arg>\n"
                "         (For   a   suggestion  on  the  optimal  value  of  <arg>  encode\n"
                "         with  --scale 1  first)\n");
        }
    } else if (change > -0.1) {
        console_printf("\nThe waveform does not clip and is less than 0.1dB away from full scale.\n");
    } else {
        console_printf("\nThe waveform does not clip and is at least %.1fdB away from full scale.\n", -change);
    }
}

void print_reports(EncoderParams* handle, const FrontendOptions& options, const AudioReader& reader) {
    // Any positive silent level suppresses every report, including the clipping warning.
    if (options.silent > 0) return;
    if (encoder_get_replaygain_analysis(handle)) {
        const int gain = encoder_get_track_gain(handle);
        // Gain is in tenths of a dB: 62 prints +6.2dB, 0 prints 0.0dB, and negative values carry
        // their own sign.
        console_printf("ReplayGain: %s%.1fdB\n", gain > 0 ? "+" : "", gain / 10.0);
        if (gain > kReplayGainStorableLimit || gain < -kReplayGainStorableLimit) {
            error_printf(
                "WARNING: ReplayGain exceeds the -51dB to +51dB range. Such a result is too\n"
                "         high to be stored in the header.\n");
        }
    }
    // The clipping report needs both the option and the encoder's output measurement.
    if (options.clip_report && encoder_get_measure_output(handle)) report_clipping(handle);
    if (reader.clipped_samples > 0) {
        error_printf(
            "WARNING: %lu input sample(s) are above full scale. They are encoded at\n"
            "         their level and clip when played back at full volume. Lower\n"
            "         the level with --scale, or check the result with --clipdetect.\n",
            static_cast<unsigned long>(reader.clipped_samples));
    }
    console_flush();
}

}  // namespace

// Returns 0, 1 on encode, write, tag or signal failure, and -1 on a read error or a defect the
// reader flagged.
int encode_file(EncoderParams* handle, FrontendOptions& options, AudioReader& reader, const OutputFile& output,
                bool more_files_follow, const char* in_name, const char* out_name) {
    FILE* out = output.stream();
    // Fixed for the whole encode: it picks the buffer pair, the read function and the encode
    // function.
    const bool use_float = reader.is_float != 0;
    ProgressState progress;
    progress_begin(progress, handle, options, in_name, out_name);
    EncodeBuffers buffers;

    // The tag size is kept because the Xing/Info placeholder follows it and the ReplayGain patch
    // needs it.
    const long tag_offset = write_id3v2(handle, reader, out);
    if (tag_offset < 0) {
        progress_end(progress, handle, options);
        error_printf("Error writing ID3v2 tag \n");
        return 1;
    }
    flush_if(options, out);
    // The largest piece whose output fits the MP3 buffer. Zero or negative becomes 1, so
    // encode_block still advances instead of looping forever.
    int chunk = encoder_get_max_input_samples(handle, kMp3BufferSize);
    if (chunk < 2) chunk = 1;

    for (;;) {
        // A caught SIGINT or SIGTERM stops the encode here; the output is
        // incomplete and is thrown away.
        if (interrupted()) {
            error_printf("Stopped by a signal\n");
            return 1;
        }
        const int samples = use_float
                                ? read_block_float(reader, handle, buffers.float_left.data(), buffers.float_right.data())
                                : read_block_int32(reader, handle, buffers.int_left.data(), buffers.int_right.data());
        // A read error gives -1; its message is muted at kSilentNoErrors.
        if (samples < 0) {
            if (options.silent < kSilentNoErrors) error_printf("Error reading input file\n");
            return -1;
        }
        // The final empty block still passes through here and through the flush before the loop
        // ends.
        if (!encode_block(handle, options, progress, buffers, use_float, samples, chunk, out)) return 1;
        flush_if(options, out);
        if (samples == 0) break;
    }

    // With more files following, the gapless flush keeps the stream open so the next file
    // continues it; otherwise the plain flush ends it.
    const int flushed = more_files_follow ? encoder_flush_gapless(handle, buffers.mp3.data(), kMp3BufferSize)
                                          : encoder_flush(handle, buffers.mp3.data(), kMp3BufferSize);
    if (flushed < 0) {
        error_printf("Error: %s (error %d)\n", encoder_status_text(flushed), flushed);
        return 1;
    }
    // The flushed bytes are counted before progress_end, so its final figure includes them.
    progress.histogram.output_bytes += flushed;
    progress_end(progress, handle, options);
    if (!write_all(out, buffers.mp3.data(), size_t(flushed))) {
        error_printf("Error writing mp3 output \n");
        return 1;
    }
    flush_if(options, out);

    int result = 0;
    write_id3v1(handle, options, out, result);
    if (result != 0) return result;
    // The placeholder sits right after the ID3v2 tag: an output starting at 0 with a 4096-byte tag
    // gets the frame at byte 4096.
    write_vbr_tag_frame(handle, options, out, output.start_offset() + off_t(tag_offset));
    if (options.replaygain_id3v2) patch_replaygain_tag(handle, options, output, size_t(tag_offset));
    flush_if(options, out);
    print_reports(handle, options, reader);
    // A flagged input defect still returns -1 after a complete write.
    return input_defective(reader) ? -1 : 0;
}

}  // namespace vorn
