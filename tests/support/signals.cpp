/*
 * Generates reproducible test signals and measures how closely a decoded signal matches its
 * source. All noise comes from a small xorshift32 generator, so every platform gets identical
 * samples for a seed. The comparisons (snr_db, level_matched_snr_db, best_lag) work in double
 * precision over float spans. A caller typically runs best_lag first and then passes its lag to
 * snr_db.
 */
#include "support/signals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vorn::test {
namespace {

// Small reproducible generator (xorshift32): the same signal on every platform.
class Xorshift {
public:
    // A zero state would stay zero forever under the shifts, so seed 0 is replaced by a nonzero
    // constant.
    explicit Xorshift(uint32_t seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}
    // Uniform in [-1, 1).
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // state_ is never 0, so state_ / 2^31 runs from just above 0 up to just under 2.
        // Subtracting 1 gives the range [-1, 1).
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    uint32_t state_;
};

constexpr double kTwoPi = 2.0 * std::numbers::pi;

}  // namespace

std::vector<float> sine(size_t count, double frequency_hz, int rate, double amplitude, double phase) {
    std::vector<float> out(count);
    const double w = kTwoPi * frequency_hz / rate;
    for (size_t n = 0; n < count; ++n) out[n] = static_cast<float>(amplitude * std::sin(w * n + phase));
    return out;
}

std::vector<float> chord(size_t count, std::span<const double> frequencies_hz, int rate, double amplitude) {
    std::vector<float> out(count, 0.0f);
    if (frequencies_hz.empty()) return out;
    const double each = amplitude / static_cast<double>(frequencies_hz.size());
    for (size_t k = 0; k < frequencies_hz.size(); ++k) {
        const double w = kTwoPi * frequencies_hz[k] / rate;
        // Each partial sine has amplitude amplitude / count, so the sum can never exceed
        // amplitude. The phase offset of 0.7 * k keeps the partials from all starting at zero
        // together.
        for (size_t n = 0; n < count; ++n) out[n] += static_cast<float>(each * std::sin(w * n + 0.7 * k));
    }
    return out;
}

std::vector<float> white_noise(size_t count, uint32_t seed, double amplitude) {
    Xorshift rng(seed);
    std::vector<float> out(count);
    for (float& s : out) s = static_cast<float>(amplitude * rng.next());
    return out;
}

std::vector<float> music_like(size_t count, int rate, int channel, uint32_t seed) {
    static constexpr double kNotes[] = {220.0, 261.63, 329.63, 392.0, 293.66, 349.23};
    static constexpr int kNoteCount = sizeof(kNotes) / sizeof(kNotes[0]);
    // The seed mixes in the channel number, so channel 1 gets a different noise sequence from
    // channel 0 even with the same seed.
    Xorshift rng(seed * 7919u + static_cast<uint32_t>(channel) * 104729u + 1u);
    std::vector<float> out(count, 0.0f);
    const size_t note_len = static_cast<size_t>(rate) / 2;
    const size_t beat_len = static_cast<size_t>(rate) / 4;
    const double pan = channel == 0 ? 0.6 : 0.4;
    for (size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        // A note lasts half a second and channel 1 plays one note ahead. At 44100 Hz, n = 30000
        // falls in note slot 1, so channel 0 plays 261.63 Hz and channel 1 plays 329.63 Hz.
        const size_t note = (n / note_len + static_cast<size_t>(channel)) % kNoteCount;
        // Vibrato of 0.3 % at 5 Hz, applied to the tone only; the bass uses the steady note.
        const double f0 = kNotes[note] * (1.0 + 0.003 * std::sin(kTwoPi * 5.0 * t));
        const double since_note = static_cast<double>(n % note_len) / rate;
        const double envelope = std::exp(-2.5 * since_note);
        double tone = 0.0;
        // Harmonics 1 to 6 at amplitude 1/h, decaying from each note start by exp(-2.5 s).
        for (int h = 1; h <= 6; ++h) tone += std::sin(kTwoPi * f0 * h * t) / h;
        const double bass = std::sin(kTwoPi * kNotes[note] * 0.25 * t);
        const double since_beat = static_cast<double>(n % beat_len) / rate;
        // A noise burst at every quarter-second beat that has fallen to exp(-60 * 0.05), about 5
        // %, after 50 ms.
        const double hit = std::exp(-60.0 * since_beat) * rng.next();
        const double floor = 0.01 * rng.next();
        out[n] = static_cast<float>(0.25 * pan * envelope * tone + 0.12 * bass + 0.3 * hit + floor);
    }
    return out;
}

std::vector<int32_t> to_int32(std::span<const float> samples) {
    std::vector<int32_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Full scale maps to 2^31, and the clamp keeps the result inside int32. So 1.0 becomes
        // 2147483647, -1.0 becomes -2147483648 and 0.5 becomes 1073741824.
        const double v = std::clamp(static_cast<double>(samples[i]) * 2147483648.0, -2147483648.0, 2147483647.0);
        out[i] = static_cast<int32_t>(std::lrint(v));
    }
    return out;
}

double snr_db(std::span<const float> reference, std::span<const float> decoded, long lag) {
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const long j = static_cast<long>(i) + lag;
        // With lag 2, reference[0] pairs with decoded[2]. Reference samples whose partner falls
        // outside decoded are skipped.
        if (j < 0 || j >= static_cast<long>(decoded.size())) continue;
        const double r = reference[i];
        const double d = r - decoded[static_cast<size_t>(j)];
        signal += r * r;
        noise += d * d;
    }
    // The noise test comes first, so two silent signals count as an exact match (+inf). Silence
    // against any difference gives -inf.
    if (noise == 0.0) return std::numeric_limits<double>::infinity();
    if (signal == 0.0) return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}

double level_matched_snr_db(std::span<const float> reference, std::span<const float> decoded) {
    const size_t n = std::min(reference.size(), decoded.size());
    double cross = 0.0;
    double decoded_energy = 0.0;
    for (size_t i = 0; i < n; ++i) {
        cross += static_cast<double>(reference[i]) * decoded[i];
        decoded_energy += static_cast<double>(decoded[i]) * decoded[i];
    }
    // Least-squares gain: cross / decoded_energy minimises the remaining error. If decoded is 0.95
    // * reference, gain is 1 / 0.95 and the noise vanishes. An all-zero decoded gives gain 0 and
    // so 0 dB.
    const double gain = decoded_energy > 0.0 ? cross / decoded_energy : 0.0;
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double r = reference[i];
        const double d = r - gain * decoded[i];
        signal += r * r;
        noise += d * d;
    }
    if (noise == 0.0) return std::numeric_limits<double>::infinity();
    if (signal == 0.0) return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}

long best_lag(std::span<const float> reference, std::span<const float> decoded, long max_lag) {
    long best = 0;
    double best_corr = -std::numeric_limits<double>::infinity();
    // Cost grows with (2 * max_lag + 1) * reference.size(). A negative max_lag skips the loop and
    // returns 0.
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        double corr = 0.0;
        for (size_t i = 0; i < reference.size(); ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || j >= static_cast<long>(decoded.size())) continue;
            corr += static_cast<double>(reference[i]) * decoded[static_cast<size_t>(j)];
        }
        // The strict comparison keeps the most negative of equally good lags.
        if (corr > best_corr) {
            best_corr = corr;
            best = lag;
        }
    }
    return best;
}

double rms(std::span<const float> samples) {
    // An empty span gives 0 instead of dividing by zero.
    if (samples.empty()) return 0.0;
    double sum = 0.0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace vorn::test
