// The reading core shared by the three block readers: the sample count
// limit, the source, the trimming stage and the channel swap.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "frontend/audio_input.h"
#include "frontend/console.h"
#include "frontend/flac_input.h"
#include "frontend/mpeg_input.h"
#include "frontend/pcm_unpack.h"

namespace vorn {
namespace {

// Returns the reader's scratch storage for the delivered type. read_trimmed indexes the pointer as
// [0] and [1], using two vectors for the left and right channels.
template <typename T>
std::vector<T>* scratch_of(AudioReader& reader);
template <>
std::vector<int32_t>* scratch_of<int32_t>(AudioReader& reader) { return reader.scratch_int32; }
template <>
std::vector<int16_t>* scratch_of<int16_t>(AudioReader& reader) { return reader.scratch_int16; }
template <>
std::vector<float>* scratch_of<float>(AudioReader& reader) { return reader.scratch_float; }

// Accepts only one or two channels and a block size of 1 to kMaxBlockSamples. Float delivery needs
// a float source and 32-bit delivery needs an integer source; 16-bit delivery takes either.
bool setup_is_usable(const AudioReader& reader, bool float_delivery, bool int32_delivery) {
    if (reader.channels < 1 || reader.channels > 2) return false;
    if (reader.frame_samples < 1 || reader.frame_samples > kMaxBlockSamples) return false;
    if (float_delivery && !reader.is_float) return false;
    if (int32_delivery && reader.is_float) return false;
    return true;
}

// Samples to ask the source for: the block size, limited by what the header
// declares is left.
int samples_wanted(const AudioReader& reader) {
    int wanted = reader.frame_samples;
    // The limit applies only when the count is exact and the total is known. For example, a total
    // of 10000 with 9500 read and blocks of 1152 asks for 500. Past the total it asks for 0, which
    // read_source returns as the end.
    if (reader.count_exactly && reader.total_samples > 0) {
        int64_t remaining = reader.total_samples - int64_t(reader.samples_read);
        if (remaining < 0) remaining = 0;
        if (remaining < wanted) wanted = int(remaining);
    }
    return wanted;
}

template <typename T>
T from_decoded(int16_t sample) {
    // The 16-bit value goes to the top half through an unsigned shift: 0x4000 becomes 0x40000000.
    // For float, -32768 maps to -1.0.
    if constexpr (std::is_same_v<T, int32_t>) {
        return int32_t(uint32_t(int32_t(sample)) << 16);
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return sample;
    } else {
        return T(sample) / T(32768);
    }
}

// One decoded MPEG frame, whatever the block size: its samples are
// de-interleaved and, for 32-bit delivery, moved to the top bits.
template <typename T>
int read_mpeg(AudioReader& reader, T* left, T* right) {
    const int16_t* samples = nullptr;
    // The decoder's count is used in place of `wanted`, and zero or negative results are passed on
    // unchanged. Samples of a frame beyond kMaxBlockSamples are not copied.
    int n = decode_mpeg_frame(reader, samples);
    if (n <= 0) return n;
    if (n > kMaxBlockSamples) n = kMaxBlockSamples;
    const int channels = reader.channels;
    for (int i = 0; i < n; ++i) {
        left[i] = from_decoded<T>(samples[i * channels]);
        right[i] = channels == 2 ? from_decoded<T>(samples[i * channels + 1]) : T(0);
    }
    return n;
}

template <typename T>
int read_source(AudioReader& reader, int wanted, T* left, T* right) {
    // MPEG input is read frame by frame before the zero check, and its samples are not added to
    // samples_read.
    if (reader.mpeg != nullptr) return read_mpeg(reader, left, right);
    if (wanted == 0) return 0;
    int got = 0;
    // FLAC comes first. Otherwise 32-bit delivery always unpacks integers and float delivery
    // always unpacks floats, as setup_is_usable has already checked. Only 16-bit delivery chooses
    // by is_float.
    if (reader.flac != nullptr) {
        got = read_flac(reader, wanted, left, right);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        got = unpack_integer(reader, wanted, left, right);
    } else if constexpr (std::is_same_v<T, float>) {
        got = unpack_float(reader, wanted, left, right);
    } else {
        got = reader.is_float ? unpack_float(reader, wanted, left, right)
                              : unpack_integer(reader, wanted, left, right);
    }
    // samples_read is counted only when count_exactly is set, the one case in which samples_wanted
    // reads it.
    if (got > 0 && reader.count_exactly) reader.samples_read += uint64_t(got);
    return got;
}

template <typename T>
bool append_held(TrimBuffer<T>& trim, const T* left, const T* right, int count) {
    // Both held vectors grow only when they are too short and are never shrunk, so their storage
    // is reused across calls. A failed allocation turns into -1 in read_trimmed.
    const size_t need = size_t(trim.held) + size_t(count);
    try {
        if (trim.left.size() < need) {
            trim.left.resize(need);
            trim.right.resize(need);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::copy(left, left + count, trim.left.begin() + trim.held);
    std::copy(right, right + count, trim.right.begin() + trim.held);
    trim.held += count;
    return true;
}

template <typename T>
int read_trimmed(AudioReader& reader, TrimBuffer<T>& trim, T* left, T* right) {
    std::vector<T>* scratch = scratch_of<T>(reader);
    // This resize does nothing after the first call.
    scratch[0].resize(kMaxBlockSamples);
    scratch[1].resize(kMaxBlockSamples);
    // The last skip_end samples are always held back, so at the end of input they are never
    // delivered. With skip_end 576 and 600 held, 24 samples can go out.
    while (trim.held - trim.skip_end <= 0) {
        const int got = read_source(reader, samples_wanted(reader), scratch[0].data(), scratch[1].data());
        if (got < 0) return -1;
        if (got == 0) {
            // Hitting the end with fewer samples held than skip_end is reported once per reader.
            // Ending with exactly skip_end held returns 0 without a message.
            if (trim.held < trim.skip_end && !reader.too_short_for_trim) {
                reader.too_short_for_trim = 1;
                if (reader.silent < kSilentNoErrors) {
                    error_printf(
                        "Error: the input holds fewer samples than the encoder delay and\n"
                        "       padding in its VORN tag. It gives no samples.\n");
                }
            }
            return 0;
        }
        // skip_start is drained from the front of incoming blocks across calls. With skip_start
        // 1105 and 1152 read, 47 samples are kept and skip_start becomes 0.
        const int dropped = int(std::min<int64_t>(trim.skip_start, got));
        trim.skip_start -= dropped;
        if (!append_held(trim, scratch[0].data() + dropped, scratch[1].data() + dropped, got - dropped)) return -1;
    }
    const int out = int(std::min<int64_t>(trim.held - trim.skip_end, reader.frame_samples));
    T* dst_left = reader.swap_channels ? right : left;
    T* dst_right = reader.swap_channels ? left : right;
    std::copy(trim.left.begin(), trim.left.begin() + out, dst_left);
    std::copy(trim.right.begin(), trim.right.begin() + out, dst_right);
    // The undelivered rest moves to the front, so the held vectors act as a queue and keep the
    // sample order.
    std::copy(trim.left.begin() + out, trim.left.begin() + trim.held, trim.left.begin());
    std::copy(trim.right.begin() + out, trim.right.begin() + trim.held, trim.right.begin());
    trim.held -= out;
    return out;
}

template <typename T>
int read_block(AudioReader& reader, TrimBuffer<T>& trim, T* left, T* right) {
    constexpr bool kFloat = std::is_same_v<T, float>;
    constexpr bool kInt32 = std::is_same_v<T, int32_t>;
    if (!setup_is_usable(reader, kFloat, kInt32)) {
        if (reader.silent < kSilentNoErrors) error_printf("Error: internal problem!\n");
        return -1;
    }
    // With no trim pending, the source reads straight into the caller's buffers, with the channel
    // swap applied by exchanging the destinations.
    if (trim.skip_start == 0 && trim.held == 0 && trim.skip_end == 0) {
        T* dst_left = reader.swap_channels ? right : left;
        T* dst_right = reader.swap_channels ? left : right;
        return read_source(reader, samples_wanted(reader), dst_left, dst_right);
    }
    return read_trimmed(reader, trim, left, right);
}

// Counts the samples that the encoder's scaling lifts beyond full scale.
void count_clipped(AudioReader& reader, EncoderParams* handle, const float* left, const float* right, int n) {
    const float scale = encoder_get_scale(handle);
    const float scale_left = encoder_get_scale_left(handle);
    const float scale_right = encoder_get_scale_right(handle);
    auto beyond = [](float v) { return v > 1.0f || v < -1.0f; };
    // In mode 3 with two channels, the scaled channels are averaged and only that mix is tested.
    // With left 0.8, right 0.9, scale 1.2 and both channel scales 1, the mix is 1.02, so it
    // counts.
    if (reader.channels == 2 && encoder_get_mode(handle) == 3) {
        for (int i = 0; i < n; ++i) {
            if (beyond(left[i] * scale * scale_left * 0.5f + right[i] * scale * scale_right * 0.5f)) ++reader.clipped_samples;
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (beyond(left[i] * scale * scale_left)) ++reader.clipped_samples;
        if (reader.channels == 2 && beyond(right[i] * scale * scale_right)) ++reader.clipped_samples;
    }
}

}  // namespace

int read_block_int32(AudioReader& reader, EncoderParams*, int32_t* left, int32_t* right) {
    return read_block(reader, reader.trim_int32, left, right);
}

// Only float delivery counts clipped samples, since integer samples cannot exceed full scale and
// those paths ignore the handle.
int read_block_float(AudioReader& reader, EncoderParams* handle, float* left, float* right) {
    const int n = read_block(reader, reader.trim_float, left, right);
    if (n > 0) count_clipped(reader, handle, left, right, n);
    return n;
}

int read_block_int16(AudioReader& reader, EncoderParams*, int16_t* left, int16_t* right) {
    return read_block(reader, reader.trim_int16, left, right);
}

}  // namespace vorn
