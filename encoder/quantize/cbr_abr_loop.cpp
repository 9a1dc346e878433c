// Frame loops of the constant- and average-bitrate modes.
#include <algorithm>
#include <cmath>

#include "bitstream/huffman.h"
#include "bitstream/reservoir.h"
#include "config/rate_tables.h"
#include "quantize/cbr_abr_loop.h"
#include "quantize/channel_fan_out.h"
#include "quantize/mid_side.h"
#include "quantize/outer_loop.h"
#include "quantize/quantizer.h"

namespace vorn {
namespace {

// Turns each granule's perceptual entropy into per-channel bit targets and codes the granules
// against them. The CBR loop sets targets granule by granule from the reservoir's mean and extra
// bits, shifting bits from side to mid under mid/side coding. code_channels then prepares,
// searches and stores each channel before reservoir_adjust books its bits. The ABR loop first
// builds all targets of the frame from the configured mean bitrate and scales them to fit the
// largest frame. After coding, it picks the smallest bitrate index the reservoir accepts.
constexpr float kNeutralPe = 700.0f;
constexpr int kMinSideBits = 125;
constexpr int kMidSide = 2;

// Codes one granule and channel; target_of(bands above their ATH) gives its
// target. A silent granule keeps ix at zero and runs no search. Touches only
// what belongs to this channel, so both channels may run at once; the
// reservoir account is settled afterwards (code_channels).
template <typename TargetFn>
void code_granule(EncoderState& state, int gr, int ch, const MaskingRatio& ratio, TargetFn target_of) {
    GranuleInfo& gi = state.side_info.granule[gr][ch];
    init_granule(state, gi);
    float mag34[kGranuleLines];
    float allowed[kMaxCodedBands];
    float sum = 0.0f;
    if (prepare_mag34(state, gi, mag34, sum)) {
        const int above_ath = compute_allowed_distortion(state, ratio, gi, allowed);
        gain_search_loop(state, gi, allowed, mag34, ch, target_of(above_ath));
    }
    // Runs for silent granules too, storing their reset scalefactors.
    store_best_scalefactors(state, gr, ch, state.side_info);
    if (state.config.huffman_search == 1) best_region_split(state, gi);
}

// Codes both channels of a granule (side by side when the state has a
// fan-out), then books their bits in the reservoir in channel order.
template <typename TargetFn>
void code_channels(EncoderState& state, int gr, const MaskingRatio ratio[2], TargetFn target_of) {
    const int channels = state.config.coded_channels;
    // Captures by reference; with a fan-out both channels run in here at once, so target_of may
    // only read.
    for_each_coded_channel(state.channel_fan_out, channels, [&](int ch) {
        code_granule(state, gr, ch, ratio[ch], [&](int above_ath) { return target_of(ch, above_ath); });
    });
    for (int ch = 0; ch < channels; ++ch) reservoir_adjust(state, state.side_info.granule[gr][ch]);
}

// Scales targets down so that they sum to at most `limit`.
void limit_sum(int* targ, int n, int limit) {
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += targ[i];
    if (sum <= limit) return;
    // Integer scaling rounds down, so the new sum stays within limit. For example, 4000 and 4000
    // against 7680 become 3840 each.
    for (int i = 0; i < n; ++i) targ[i] = targ[i] * limit / sum;
}

}  // namespace

int granule_targets_from_pe(EncoderState& state, const float pe[2], int targ[2], int mean_bits, int gr) {
    const int channels = state.config.coded_channels;
    int extra = 0;
    // extra receives the bits the reservoir can add on top of the granule target.
    const int target = reservoir_granule_bits(state, mean_bits, gr, extra);
    int add[2] = {0, 0};
    int add_sum = 0;
    const int add_limit = 3 * mean_bits / 4;
    for (int ch = 0; ch < channels; ++ch) {
        targ[ch] = std::min(target / channels, kMaxGranuleChannelBits);
        const float product = static_cast<float>(targ[ch]) * pe[ch];
        // The addition grows with entropy above 700. For example, targ 1000 and pe 1050 want
        // 1000*1050/700 - 1000 = 500, and pe at or below 700 wants none.
        const float wanted = static_cast<float>(static_cast<double>(product) / 700.0 - targ[ch]);
        if (wanted >= static_cast<float>(add_limit)) {
            add[ch] = add_limit;
        } else if (wanted > 0.0f) {
            add[ch] = static_cast<int>(wanted);
        }
        if (targ[ch] + add[ch] > kMaxGranuleChannelBits) add[ch] = std::max(0, kMaxGranuleChannelBits - targ[ch]);
        add_sum += add[ch];
    }
    if (add_sum > extra && add_sum > 0) {
        // Additions beyond extra shrink in proportion, so 500 and 100 with extra 300 become 250
        // and 50.
        for (int ch = 0; ch < channels; ++ch) add[ch] = extra * add[ch] / add_sum;
    }
    for (int ch = 0; ch < channels; ++ch) targ[ch] += add[ch];
    limit_sum(targ, channels, kMaxGranuleBits);
    return std::min(target + extra, kMaxGranuleBits);
}

void split_mid_side_bits(int targ[2], float side_energy_share, int mean_bits, int max_bits) {
    // Share 0.1 gives 0.66*0.4 = 0.264, while a share of 0.5 or more moves nothing.
    float f = static_cast<float>(0.33 * 2.0 * (0.5 - static_cast<double>(side_energy_share)));
    f = std::clamp(f, 0.0f, 0.5f);
    // For example, targets 2000 and 1000 with f 0.264 move 396, limited so mid stays within 4095.
    int move = static_cast<int>(f * 0.5f * static_cast<float>(targ[0] + targ[1]));
    move = std::min(move, kMaxGranuleChannelBits - targ[0]);
    move = std::max(move, 0);
    if (targ[1] >= kMinSideBits) {
        if (targ[1] - move > kMinSideBits) {
            // The side always gives up the bits, but mid takes them only while it is below
            // mean_bits.
            if (targ[0] < mean_bits) targ[0] += move;
            targ[1] -= move;
        } else {
            // Instead of pushing the side under 125, mid gets everything above 125.
            targ[0] += targ[1] - kMinSideBits;
            targ[1] = kMinSideBits;
        }
    }
    limit_sum(targ, 2, max_bits);
}

void cbr_frame_loop(EncoderState& state, float pe[2][2], const float side_energy_share[2],
                    const MaskingRatio ratio[2][2]) {
    const EncoderConfig& config = state.config;
    int mean_bits = 0;
    reservoir_frame_begin(state, mean_bits);
    for (int gr = 0; gr < config.granules_per_frame; ++gr) {
        int targ[2] = {0, 0};
        const int max_bits = granule_targets_from_pe(state, pe[gr], targ, mean_bits, gr);
        if (state.mode_extension == kMidSide) {
            // Both channels' lines become mid and side before either is coded.
            to_mid_side(state.side_info.granule[gr][0], state.side_info.granule[gr][1]);
            split_mid_side_bits(targ, side_energy_share[gr], mean_bits, max_bits);
        }
        code_channels(state, gr, ratio[gr], [&](int ch, int) { return targ[ch]; });
    }
    reservoir_frame_end(state, mean_bits);
}

namespace {

// The ABR clamp of the target addition: hi at or above it, truncated between, lo below.
int clamp_add(float x, int lo, int hi) {
    if (x >= static_cast<float>(hi)) return hi;
    if (x > static_cast<float>(lo)) return static_cast<int>(x);
    return lo;
}

// Per-granule, per-channel targets of an ABR frame from the mean bits and
// the perceptual entropy.
void abr_targets(const EncoderState& state, float pe[2][2], int mean, float res, int targ[2][2]) {
    const EncoderConfig& config = state.config;
    for (int gr = 0; gr < config.granules_per_frame; ++gr) {
        for (int ch = 0; ch < config.coded_channels; ++ch) {
            const bool is_short = state.side_info.granule[gr][ch].block_type == kBlockShort;
            targ[gr][ch] = abr_granule_target(mean, res, pe[gr][ch], is_short);
        }
        limit_sum(targ[gr], config.coded_channels, kMaxGranuleBits);
    }
}

}  // namespace

int abr_granule_target(int mean_bits, float res, float pe, bool short_block) {
    const int add_max = 3 * mean_bits / 2;
    int t = static_cast<int>(static_cast<float>(mean_bits) * res);
    if (pe > kNeutralPe) {
        // Entropy above 700 adds (pe - 700)/1.4 bits, at most 1.5 times mean_bits, so pe 1400 adds
        // 500.
        int add = clamp_add(static_cast<float>((pe - kNeutralPe) / 1.4), 0, add_max);
        // For short blocks, pe 750 would add 35 but gets mean_bits/2 instead.
        if (short_block) add = std::max(add, mean_bits / 2);
        add = add > add_max ? add_max : std::max(add, 0);
        t += add;
    }
    return std::min(t, kMaxGranuleChannelBits);
}

void abr_frame_loop(EncoderState& state, float pe[2][2], const float side_energy_share[2],
                    const MaskingRatio ratio[2][2]) {
    const EncoderConfig& config = state.config;
    const int granules = config.granules_per_frame;
    const int channels = config.coded_channels;
    int mean_bits = 0;

    // At the largest index the reservoir reports the most bits a frame may use.
    state.bitrate_index = config.vbr_max_index;
    const int max_frame = reservoir_frame_begin(state, mean_bits);
    state.bitrate_index = 1;
    // The smallest frame's bits less side information, per granule and channel, start the silence
    // target.
    int silence_bits = (current_frame_bits(state) - 8 * config.side_info_bytes) / (granules * channels);

    // For example, 128 kbps, 2 granules and 44100 Hz give 128000*1152/44100 = 3343 bits before
    // side information.
    int mean = config.abr_mean_kbps * 1000 * kGranuleLines * granules;
    if (state.substep_mode & kSubstepTruncateSmall) mean = static_cast<int>(mean * 1.09);
    mean = mean / config.output_rate;
    mean -= 8 * config.side_info_bytes;
    mean /= granules * channels;

    // Compression ratio 11 gives 0.93 and 5.5 gives 1.0; higher ratios fall to 0.9.
    float res = static_cast<float>(0.93 + 0.07 * (11.0 - config.compression_ratio) / 5.5);
    res = std::clamp(res, 0.9f, 1.0f);

    int targ[2][2] = {};
    abr_targets(state, pe, mean, res, targ);
    if (state.mode_extension == kMidSide) {
        for (int gr = 0; gr < granules; ++gr) {
            split_mid_side_bits(targ[gr], side_energy_share[gr], mean * channels, kMaxGranuleBits);
        }
    }
    int total = 0;
    for (int gr = 0; gr < granules; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            targ[gr][ch] = std::min(targ[gr][ch], kMaxGranuleChannelBits);
            total += targ[gr][ch];
        }
    }
    // Targets over the largest frame all shrink by one ratio, rounding down.
    if (total > max_frame && max_frame > 0) {
        for (int gr = 0; gr < granules; ++gr) {
            for (int ch = 0; ch < channels; ++ch) targ[gr][ch] = targ[gr][ch] * max_frame / total;
        }
    }
    for (int gr = 0; gr < granules; ++gr) {
        // The silence target never exceeds any coded target.
        for (int ch = 0; ch < channels; ++ch) silence_bits = std::min(silence_bits, targ[gr][ch]);
    }

    for (int gr = 0; gr < granules; ++gr) {
        if (state.mode_extension == kMidSide) {
            to_mid_side(state.side_info.granule[gr][0], state.side_info.granule[gr][1]);
        }
        code_channels(state, gr, ratio[gr],
                      [&](int ch, int above_ath) { return above_ath == 0 ? silence_bits : targ[gr][ch]; });
    }

    // The smallest bitrate whose frame holds what the granules used; the
    // largest allowed when none does.
    for (state.bitrate_index = config.vbr_min_index; state.bitrate_index <= config.vbr_max_index;
         ++state.bitrate_index) {
        if (reservoir_frame_begin(state, mean_bits) >= 0) break;
    }
    if (state.bitrate_index > config.vbr_max_index) state.bitrate_index = config.vbr_max_index;
    reservoir_frame_end(state, mean_bits);
}

}  // namespace vorn
