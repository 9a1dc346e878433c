#include "quantize/vbr_new_loop.h"

#include <algorithm>
#include <cmath>

#include "bitstream/huffman.h"
#include "bitstream/reservoir.h"
#include "config/messages.h"
#include "quantize/cbr_abr_loop.h"
#include "quantize/channel_fan_out.h"
#include "quantize/quantizer.h"
#include "quantize/vbr_allocation.h"
#include "quantize/vbr_band_steps.h"
#include "quantize/vbr_frame_common.h"
#include "quantize/vbr_out_of_bits.h"

namespace vorn {
namespace {

constexpr int kChannelSlack = 32;   // bits a channel may get above its use
constexpr int kGranuleSlack = 125;  // bits a granule may get above its use

// Per-frame bookkeeping of used bits and ceilings.
struct FrameBits {
    int granules = 0;
    int channels = 0;
    int used[2][2] = {};
    int ceiling[2][2] = {};

    int used_granule(int gr) const { return used[gr][0] + (channels > 1 ? used[gr][1] : 0); }
    int ceiling_granule(int gr) const { return ceiling[gr][0] + (channels > 1 ? ceiling[gr][1] : 0); }
    int used_total() const {
        int t = 0;
        for (int gr = 0; gr < granules; ++gr) t += used_granule(gr);
        return t;
    }
    int ceiling_total() const {
        int t = 0;
        for (int gr = 0; gr < granules; ++gr) t += ceiling_granule(gr);
        return t;
    }
};

// Stores the granule's scalefactors, optionally searches the region split and
// records the bits it uses.
void finish_granule(EncoderState& state, int gr, int ch, FrameBits& fb) {
    GranuleInfo& gi = state.side_info.granule[gr][ch];
    store_best_scalefactors(state, gr, ch, state.side_info);
    if (state.config.huffman_search == 1) best_region_split(state, gi);
    fb.used[gr][ch] = gi.part2_3_length + gi.scalefac_bits;
}

// Moves what one channel gets beyond its use plus slack to the other one.
void exchange_excess(int c[2], const int used[2], int slack, int limit) {
    if (c[0] > used[0] + slack) {
        c[1] += c[0] - (used[0] + slack);
        c[0] = used[0] + slack;
    }
    if (c[1] > used[1] + slack) {
        c[0] += c[1] - (used[1] + slack);
        c[1] = used[1] + slack;
    }
    c[0] = std::min(c[0], limit);
    c[1] = std::min(c[1], limit);
}

// Shares `total` bits among the channels of a granule in proportion to the
// weights; zero weights share nothing.
void share_by_weight(int c[2], const float w[2], int channels, int total) {
    float sum = 0.0f;
    for (int ch = 0; ch < channels; ++ch) sum += w[ch];
    for (int ch = 0; ch < channels; ++ch) {
        c[ch] = sum > 0.0f ? static_cast<int>(static_cast<float>(total) * w[ch] / sum) : 0;
    }
}

// New ceilings after a frame went over its limits: what each granule and
// channel used, squeezed into 4095 per channel, 7680 per granule and the
// frame maximum, with weights that favour the granules that used more.
void ceilings_after_overflow(FrameBits& fb, const int max_bits[2][2], int frame_max) {
    const int nch = fb.channels;
    for (int gr = 0; gr < fb.granules; ++gr) {
        for (int ch = 0; ch < nch; ++ch) fb.ceiling[gr][ch] = std::min(fb.used[gr][ch], kMaxGranuleChannelBits);
        if (fb.ceiling_granule(gr) <= kMaxGranuleBits) continue;
        float w[2] = {};
        for (int ch = 0; ch < nch; ++ch) {
            const int c = fb.ceiling[gr][ch];
            w[ch] = c > 0 ? static_cast<float>(std::sqrt(std::sqrt(double(c)))) : 0.0f;
        }
        share_by_weight(fb.ceiling[gr], w, nch, kMaxGranuleBits);
        if (nch == 2) exchange_excess(fb.ceiling[gr], fb.used[gr], kChannelSlack, kMaxGranuleChannelBits);
    }

    if (fb.ceiling_total() > frame_max) {
        int granule_sum[2] = {};
        float gw[2] = {};
        float gw_sum = 0.0f;
        for (int gr = 0; gr < fb.granules; ++gr) {
            gw[gr] = std::sqrt(static_cast<float>(fb.ceiling_granule(gr)));
            gw_sum += gw[gr];
        }
        for (int gr = 0; gr < fb.granules; ++gr) {
            granule_sum[gr] = gw_sum > 0.0f ? static_cast<int>(static_cast<float>(frame_max) * gw[gr] / gw_sum) : 0;
        }
        if (fb.granules == 2) {
            const int used_gr[2] = {fb.used_granule(0), fb.used_granule(1)};
            exchange_excess(granule_sum, used_gr, kGranuleSlack, kMaxGranuleBits);
        }
        for (int gr = 0; gr < fb.granules; ++gr) {
            float w[2] = {};
            for (int ch = 0; ch < nch; ++ch) w[ch] = std::sqrt(static_cast<float>(fb.ceiling[gr][ch]));
            share_by_weight(fb.ceiling[gr], w, nch, granule_sum[gr]);
            if (nch == 2) exchange_excess(fb.ceiling[gr], fb.used[gr], kChannelSlack, kMaxGranuleChannelBits);
        }
    }

    bool within = fb.ceiling_total() <= frame_max;
    for (int gr = 0; gr < fb.granules; ++gr) {
        within = within && fb.ceiling_granule(gr) <= kMaxGranuleBits;
        for (int ch = 0; ch < nch; ++ch) within = within && fb.ceiling[gr][ch] <= kMaxGranuleChannelBits;
    }
    if (within) return;
    for (int gr = 0; gr < fb.granules; ++gr) {
        for (int ch = 0; ch < nch; ++ch) fb.ceiling[gr][ch] = max_bits[gr][ch];
    }
}

// A granule left without bits in the re-search. Its record still holds the
// first pass's scalefactors, scale options and scalefactor lengths (scfsi
// marks included), while its scalefac_compress has just been cleared: kept as
// they are, the counted scalefactor bits would disagree with what the side
// information tells a decoder. Code it empty and count its scalefactors again;
// they are stored once more by the caller.
void code_empty(EncoderState& state, GranuleInfo& gi) {
    std::fill(std::begin(gi.ix), std::end(gi.ix), 0);
    std::fill(std::begin(gi.scalefac), std::end(gi.scalefac), 0);
    std::fill(std::begin(gi.subblock_gain), std::end(gi.subblock_gain), 0);
    gi.scalefac_scale = 0;
    gi.preflag = 0;
    scalefactor_bits(state, gi);
}

// Scalefactors an allocation could not code are an internal error. The
// channels count them as they go; they are reported here, on the caller's
// thread, once per failed allocation in the order in which the granules and
// channels of a frame are searched.
void report_allocation_failures(EncoderState& state, VbrGranuleContext ctx[2][2], const FrameBits& fb) {
    for (int gr = 0; gr < fb.granules; ++gr) {
        for (int ch = 0; ch < fb.channels; ++ch) {
            for (; ctx[gr][ch].allocation_failures > 0; --ctx[gr][ch].allocation_failures) {
                report_error(state, "INTERNAL ERROR IN VBR NEW CODE (986), please send bug report\n");
                state.encode_failed = 1;
            }
        }
    }
}

bool frame_within_limits(const FrameBits& fb, int frame_max) {
    if (fb.used_total() > frame_max) return false;
    for (int gr = 0; gr < fb.granules; ++gr) {
        if (fb.used_granule(gr) > kMaxGranuleBits) return false;
        for (int ch = 0; ch < fb.channels; ++ch) {
            if (fb.used[gr][ch] > kMaxGranuleChannelBits) return false;
        }
    }
    return true;
}

}  // namespace

int vbr_new_encode_frame(EncoderState& state, const float mag34[2][2][kGranuleLines],
                         const float allowed_dist[2][2][kMaxCodedBands], const int max_bits[2][2]) {
    const EncoderConfig& cfg = state.config;
    FrameBits fb;
    fb.granules = cfg.granules_per_frame;
    fb.channels = cfg.coded_channels;
    Layer3SideInfo& side = state.side_info;

    VbrGranuleContext ctx[2][2];
    int frame_max = 0;
    for (int gr = 0; gr < fb.granules; ++gr) {
        for (int ch = 0; ch < fb.channels; ++ch) {
            VbrGranuleContext& c = ctx[gr][ch];
            c.state = &state;
            c.gi = &side.granule[gr][ch];
            c.mag34 = mag34[gr][ch];
            c.band_step_fn = cfg.exhaustive_gain_search < 0 ? band_step_estimate : state.quantizer.band_step_search;
            c.allocate = c.gi->block_type == kBlockShort ? vbr_allocate_short : vbr_allocate_long;
            frame_max += max_bits[gr][ch];
        }
    }

    // Each channel on its own (side by side with a fan-out): steps from the
    // allowed noise of every band and one allocation, then one quantization
    // and count, granule by granule.
    for_each_coded_channel(state.channel_fan_out, fb.channels, [&](int ch) {
        for (int gr = 0; gr < fb.granules; ++gr) {
            if (max_bits[gr][ch] <= 0) continue;
            VbrGranuleContext& c = ctx[gr][ch];
            const int top = band_min_steps(c, allowed_dist[gr][ch], c.band_step, c.min_step);
            vbr_allocate_and_check(c, c.band_step, top);
        }
        for (int gr = 0; gr < fb.granules; ++gr) {
            GranuleInfo& gi = side.granule[gr][ch];
            if (max_bits[gr][ch] > 0) {
                quantize_with_found_gains(ctx[gr][ch]);
            } else {
                std::fill(std::begin(gi.ix), std::end(gi.ix), 0);
            }
            gi.part2_3_length = count_bits_quantized(state, gi, nullptr);
            finish_granule(state, gr, ch, fb);
        }
    });
    report_allocation_failures(state, ctx, fb);
    if (frame_within_limits(fb, frame_max)) return fb.used_total();

    // Over the limits: search every granule again against a new ceiling.
    ceilings_after_overflow(fb, max_bits, frame_max);
    for (auto& row : side.scfsi) std::fill(std::begin(row), std::end(row), 0);
    for (int gr = 0; gr < fb.granules; ++gr) {
        for (int ch = 0; ch < fb.channels; ++ch) side.granule[gr][ch].scalefac_compress = 0;
    }
    for_each_coded_channel(state.channel_fan_out, fb.channels, [&](int ch) {
        for (int gr = 0; gr < fb.granules; ++gr) {
            GranuleInfo& gi = side.granule[gr][ch];
            if (fb.ceiling[gr][ch] > 0) {
                vbr_fit_to_ceiling(ctx[gr][ch], fb.ceiling[gr][ch]);
            } else {
                code_empty(state, gi);
            }
            gi.part2_3_length = count_bits_quantized(state, gi, nullptr);
            finish_granule(state, gr, ch, fb);
        }
    });
    report_allocation_failures(state, ctx, fb);
    const int total = fb.used_total();
    if (total > frame_max) {
        report_error(state, "INTERNAL ERROR IN VBR NEW CODE (1313), please send bug report\nmaxbits=%d usedbits=%d\n",
                     frame_max, total);
        state.encode_failed = 1;
    }
    return total;
}

void vbr_new_frame_loop(EncoderState& state, float pe[2][2], const float side_energy_share[2],
                        const MaskingRatio ratio[2][2]) {
    (void)side_energy_share;  // new VBR moves no bits between mid and side
    const EncoderConfig& cfg = state.config;
    const int ngr = cfg.granules_per_frame;
    const int nch = cfg.coded_channels;
    Layer3SideInfo& side = state.side_info;

    // Frame budgets at every bitrate the frame may take.
    int frame_bits[16] = {};
    int mean_bits = 0;
    int frame_max = 0;
    int reservoir_max = 0;
    if (cfg.free_format) {
        state.bitrate_index = 0;
        frame_bits[0] = reservoir_frame_begin(state, mean_bits);
        frame_max = frame_bits[0];
        reservoir_max = state.reservoir.reservoir_max;
    } else {
        state.bitrate_index = cfg.vbr_max_index;
        reservoir_frame_begin(state, mean_bits);
        reservoir_max = state.reservoir.reservoir_max;
        for (int i = 1; i <= cfg.vbr_max_index; ++i) {
            state.bitrate_index = i;
            int mean_i = 0;
            frame_bits[i] = reservoir_frame_begin(state, mean_i);
        }
        frame_max = frame_bits[cfg.vbr_max_index];
    }

    // Ceilings from the perceptual entropy and the allowed noise per band.
    float allowed_dist[2][2][kMaxCodedBands];
    int max_bits[2][2] = {};
    bool analog_silence = true;
    int sum = 0;
    for (int gr = 0; gr < ngr; ++gr) {
        // Add-mean flag 0: both granules are planned without the mean bits.
        granule_targets_from_pe(state, pe[gr], max_bits[gr], mean_bits, 0);
        if (state.mode_extension == 2) vbr_mid_side_transform(side, gr);
        for (int ch = 0; ch < nch; ++ch) {
            GranuleInfo& gi = side.granule[gr][ch];
            init_granule(state, gi);
            if (compute_allowed_distortion(state, ratio[gr][ch], gi, allowed_dist[gr][ch]) != 0) {
                analog_silence = false;
            }
            sum += max_bits[gr][ch];
        }
    }
    if (sum > frame_max && sum > 0) {
        for (int gr = 0; gr < ngr; ++gr) {
            for (int ch = 0; ch < nch; ++ch) max_bits[gr][ch] = max_bits[gr][ch] * frame_max / sum;
        }
    }
    const int pad = analog_silence ? 0 : reservoir_max;

    float mag34[2][2][kGranuleLines];
    for (int gr = 0; gr < ngr; ++gr) {
        for (int ch = 0; ch < nch; ++ch) {
            float line_sum = 0.0f;
            if (!prepare_mag34(state, side.granule[gr][ch], mag34[gr][ch], line_sum)) max_bits[gr][ch] = 0;
        }
    }

    const int used = vbr_new_encode_frame(state, mag34, allowed_dist, max_bits);

    // Bitrate: the lowest that holds the frame, or with a reservoir to fill,
    // the highest whose spare bits the reservoir can still take.
    if (cfg.free_format) {
        state.bitrate_index = 0;
    } else {
        const int start = analog_silence && !cfg.vbr_strict_min ? 1 : cfg.vbr_min_index;
        const int lo = vbr_lowest_fitting_index(frame_bits, start, cfg.vbr_max_index, used);
        int hi = cfg.vbr_max_index;
        if (pad > 0) {
            while (hi > lo && frame_bits[hi] - used > pad) --hi;
        } else {
            hi = lo;
        }
        state.bitrate_index = hi;
    }
    if (frame_bits[state.bitrate_index] < used) {
        report_error(state, "INTERNAL ERROR IN VBR NEW CODE, please send bug report\n");
        state.encode_failed = 1;
        return;
    }

    reservoir_frame_begin(state, mean_bits);
    for (int gr = 0; gr < ngr; ++gr) {
        for (int ch = 0; ch < nch; ++ch) reservoir_adjust(state, side.granule[gr][ch]);
    }
    reservoir_frame_end(state, mean_bits);
}

}  // namespace vorn
