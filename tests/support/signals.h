// Test helper: deterministic test signals, in float full scale (+-1.0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn::test {

// amplitude * sin(2 pi f n / rate + phase), n = 0 .. count-1.
std::vector<float> sine(size_t count, double frequency_hz, int rate, double amplitude = 0.5, double phase = 0.0);

// Sum of equal-amplitude sines at the given frequencies, scaled so the sum
// peaks at most at `amplitude`.
std::vector<float> chord(size_t count, std::span<const double> frequencies_hz, int rate, double amplitude = 0.5);

// Uniform white noise in [-amplitude, amplitude], reproducible from seed.
std::vector<float> white_noise(size_t count, uint32_t seed, double amplitude = 0.25);

// A music-like mix: a few harmonic tones with slow vibrato and note changes,
// a percussive noise burst every quarter second (attacks for block switching)
// and a soft noise floor. Channel 1 differs from channel 0 (seed, pan) so
// stereo coding has something to decide.
std::vector<float> music_like(size_t count, int rate, int channel = 0, uint32_t seed = 1);

// Scales float full scale to the integer range used by encoder_encode_buffer_int32.
std::vector<int32_t> to_int32(std::span<const float> samples);

// Signal-to-noise ratio in dB of `decoded` against `reference`, over the
// common length, after shifting decoded by `lag` samples (decoded[i + lag]
// against reference[i]). Returns +inf for an exact match.
double snr_db(std::span<const float> reference, std::span<const float> decoded, long lag = 0);

// The same after matching the level: decoded is first scaled by the gain that
// brings it closest to reference, so a deliberate input gain (the bitrate
// presets scale by 0.95) does not count as noise.
double level_matched_snr_db(std::span<const float> reference, std::span<const float> decoded);

// The lag in [-max_lag, max_lag] with the highest correlation of decoded
// against reference (decoded[i + lag] ~ reference[i]).
long best_lag(std::span<const float> reference, std::span<const float> decoded, long max_lag);

// Root mean square of the samples.
double rms(std::span<const float> samples);

}  // namespace vorn::test
