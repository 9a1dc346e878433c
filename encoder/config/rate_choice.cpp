#include "config/rate_choice.h"

#include <algorithm>

#include "config/rate_tables.h"

namespace vorn {

namespace {

constexpr float kDefaultCompressionRatio = 11.025f;
// Without an output rate, a compression ratio aims just below the input rate.
constexpr float kOutputRateFromInputFactor = 0.97f;
constexpr int kMaxCbrFromRatio = 2147483;
constexpr int kFreeFormatMaxKbps = 640;
constexpr int kDefaultAbrKbps = 128;
constexpr int kFallbackOutputRate = 44100;
constexpr float kMonoLowpassFactor = 1.5f;
constexpr int kLowpassCapNewVbr = 24000;
constexpr int kLowpassCapOther = 20500;
constexpr int kMpeg25Below = 16000;
constexpr int kMpeg2Below = 32000;

// Lowpass (Hz) by bitrate class, for CBR and ABR.
constexpr int kLowpassByBitrateClass[kBitrateClassCount] = {2000,  3700,  3900,  5500,  7000,  7500,
                                                            10000, 11000, 13500, 15100, 15600, 17000,
                                                            17500, 18600, 19400, 19700, 20500};
// Lowpass (Hz) by VBR quality 0..10.
constexpr float kLowpassOldVbr[11] = {19500, 19000, 18600, 18000, 17500, 16000, 15600, 14900, 12500, 10000, 3950};
constexpr float kLowpassNewVbr[11] = {24000, 19500, 18500, 18000, 17500, 17000, 16500, 15600, 15200, 7230, 3950};
// Compression ratio by VBR quality 0..9.
constexpr float kCompressionByVbrQuality[10] = {5.7f, 6.5f, 7.3f, 8.2f, 10, 11.9f, 13, 14, 15, 16.5f};

// Output rate by VBR quality (new VBR): from quality qa up to qb the rate is
// used and the quality is remapped onto ta..tb.
struct VbrRateRow {
    int rate;
    float qa, qb, ta, tb;
};
constexpr VbrRateRow kVbrRateRows[] = {
    {32000, 6.5f, 8, 5.2f, 6.5f},  {24000, 8, 8.5f, 5.2f, 6},     {22050, 8.5f, 9.01f, 5.2f, 6.5f},
    {16000, 9.01f, 9.4f, 4.9f, 6.5f}, {12000, 9.4f, 9.6f, 4.5f, 6}, {11025, 9.6f, 9.9f, 5.1f, 6.5f},
    {8000, 9.9f, 10, 4.9f, 6.5f},
};

// Output rate chosen by the lowpass frequency: above min_lowpass, rate.
struct LowpassRateStep {
    int min_lowpass;
    int rate;
};
constexpr LowpassRateStep kRateByLowpass[] = {{15250, 44100}, {11220, 32000}, {9970, 24000}, {7230, 22050},
                                              {5420, 16000},  {4510, 12000},  {3970, 11025}};
constexpr int kRateByLowpassFull = 15960;  // above it, the input's own standard rate
constexpr int kRateByLowpassLowest = 8000;

void split_quality(EncoderParams& p, float d) {
    p.vbr_quality = static_cast<int>(d);
    p.vbr_quality_frac = d - static_cast<float>(p.vbr_quality);
}

// The CBR bitrate, from the compression ratio when one applies.
void resolve_cbr_bitrate(EncoderParams& p, EncoderConfig& c) {
    if (c.vbr == kRateCbr && p.abr_mean_kbps != kDefaultAbrKbps && p.cbr_bitrate == 0) {
        p.cbr_bitrate = p.abr_mean_kbps;
    }
    if (c.vbr == kRateVbrOld || c.vbr == kRateAbr) p.free_format = 0;
    c.free_format = p.free_format;

    if (c.vbr == kRateCbr) {
        if (p.cbr_bitrate == 0 && p.compression_ratio == 0.0f) p.compression_ratio = kDefaultCompressionRatio;
        if (p.compression_ratio > 0.0f) {
            if (p.output_rate == 0) {
                p.output_rate = round_up_samplerate(
                    static_cast<int>(kOutputRateFromInputFactor * static_cast<float>(p.input_rate)));
            }
            const float kbps = static_cast<float>(p.output_rate * 16 * c.coded_channels) /
                               (1000.0f * p.compression_ratio);
            p.cbr_bitrate = kbps >= static_cast<float>(kMaxCbrFromRatio) ? kMaxCbrFromRatio : static_cast<int>(kbps);
            c.sample_rate_code = rate_index_of(p.output_rate, c.version);
            if (!c.free_format) p.cbr_bitrate = nearest_bitrate(p.cbr_bitrate, c.version, p.output_rate);
        }
    }
    if (c.free_format) p.cbr_bitrate = std::clamp(p.cbr_bitrate, 0, kFreeFormatMaxKbps);
}

// The ABR target within what the output rate can carry.
void clamp_abr_to_output_rate(EncoderParams& p) {
    if (p.output_rate < kMpeg25Below) {
        p.abr_mean_kbps = std::clamp(p.abr_mean_kbps, 8, 64);
    } else if (p.output_rate < kMpeg2Below) {
        p.abr_mean_kbps = std::clamp(p.abr_mean_kbps, 8, 160);
    } else {
        p.abr_mean_kbps = std::clamp(p.abr_mean_kbps, 32, 320);
    }
}

// New VBR picks a lower output rate for low qualities and remaps the
// quality onto that rate's scale. Returns true when it chose a rate.
bool choose_output_rate_by_vbr_quality(EncoderParams& p) {
    const float level = static_cast<float>(p.vbr_quality) + p.vbr_quality_frac;
    for (const VbrRateRow& row : kVbrRateRows) {
        if (p.input_rate == row.rate && level < row.qa) split_quality(p, level / row.qa * row.ta);
        if (p.input_rate < row.rate) continue;
        if (row.qa <= level && level < row.qb) {
            split_quality(p, row.ta + (row.tb - row.ta) * (level - row.qa) / (row.qb - row.qa));
            p.output_rate = row.rate;
            if (p.lowpass_freq == 0) p.lowpass_freq = -1;
            return true;
        }
    }
    return false;
}

// The automatic lowpass from the bitrate or the VBR quality.
void choose_automatic_lowpass(EncoderParams& p, const EncoderConfig& c) {
    float f = 0.0f;
    if (c.vbr == kRateCbr || c.vbr == kRateAbr) {
        const int kbps = c.vbr == kRateCbr ? p.cbr_bitrate : p.abr_mean_kbps;
        f = static_cast<float>(kLowpassByBitrateClass[nearest_bitrate_class(kbps)]);
        if (p.mode == kModeMono) f *= kMonoLowpassFactor;
    } else {
        const float* table = c.vbr == kRateVbrOld ? kLowpassOldVbr : kLowpassNewVbr;
        const int q = p.vbr_quality;
        f = table[q] + (table[q + 1] - table[q]) * p.vbr_quality_frac;
    }
    p.lowpass_freq = static_cast<int>(f);
}

// Without an output rate the lowpass decides it.
void choose_output_rate_by_lowpass(EncoderParams& p) {
    p.lowpass_freq = std::min(p.lowpass_freq, p.input_rate / 2);
    int candidate = round_down_samplerate(p.input_rate);
    if (candidate == 0) candidate = kFallbackOutputRate;
    if (p.lowpass_freq == -1) {
        p.output_rate = candidate;
        return;
    }
    int rate = kRateByLowpassLowest;
    if (p.lowpass_freq > kRateByLowpassFull) {
        rate = candidate;
    } else {
        for (const LowpassRateStep& step : kRateByLowpass) {
            if (p.lowpass_freq > step.min_lowpass) {
                rate = step.rate;
                break;
            }
        }
    }
    if (p.input_rate < rate) rate = round_up_samplerate(p.input_rate);
    p.output_rate = rate;
}

// Output rate and lowpass; the lowpass never passes Nyquist.
void resolve_output_rate_and_lowpass(EncoderParams& p, const EncoderConfig& c) {
    bool skip_automatic_lowpass = false;
    if (p.output_rate != 0) {
        clamp_abr_to_output_rate(p);
    } else if (is_new_vbr(c.vbr)) {
        skip_automatic_lowpass = choose_output_rate_by_vbr_quality(p);
    }
    if (!skip_automatic_lowpass && p.lowpass_freq == 0) choose_automatic_lowpass(p, c);
    if (p.output_rate == 0) choose_output_rate_by_lowpass(p);
    const int cap = is_new_vbr(c.vbr) ? kLowpassCapNewVbr : kLowpassCapOther;
    p.lowpass_freq = std::min({p.lowpass_freq, cap, p.output_rate / 2});
}

// The compression ratio that the chosen bitrate or quality amounts to.
void set_compression_ratio_in_force(EncoderParams& p, const EncoderConfig& c) {
    const float pcm_bits = static_cast<float>(p.output_rate * 16 * c.coded_channels);
    if (c.vbr == kRateCbr) {
        if (p.cbr_bitrate > 0) p.compression_ratio = pcm_bits / (1000.0f * static_cast<float>(p.cbr_bitrate));
    } else if (c.vbr == kRateAbr) {
        p.compression_ratio = pcm_bits / (1000.0f * static_cast<float>(p.abr_mean_kbps));
    } else {
        p.compression_ratio = kCompressionByVbrQuality[p.vbr_quality];
    }
}

}  // namespace

void resolve_rate_and_lowpass(EncoderParams& p, EncoderConfig& c) {
    resolve_cbr_bitrate(p, c);
    resolve_output_rate_and_lowpass(p, c);
    set_compression_ratio_in_force(p, c);
}

}  // namespace vorn
