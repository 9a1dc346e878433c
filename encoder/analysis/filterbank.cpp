#include "analysis/filterbank.h"

#include <algorithm>

#include "analysis/mdct.h"
#include "analysis/polyphase.h"
#include "config/encoder_state.h"

namespace vorn {

namespace {

constexpr int kSlotSamples = 32;       // input samples per time slot
constexpr double kSilentGain = 1e-12;  // below this a subband is dropped without a transform

using SubbandBlock = float[kSlotsPerGranule][kPolyphaseSubbands];

// Polyphase analysis of one granule into `block`. The subbands of a
// critically sampled cosine-modulated bank alternate in spectral orientation:
// the odd subbands come out frequency-inverted, and negating their odd time
// slots turns them upright before the MDCT (the decoder undoes this after its
// IMDCT).
void analyse_granule(const FilterbankTables& tables, const float* samples, SubbandBlock& block) {
    for (int t = 0; t < kSlotsPerGranule; ++t) {
        polyphase_analysis(tables, samples + kSlotSamples * t, block[t]);
        if (t % 2 == 1) {
            for (int k = 1; k < kPolyphaseSubbands; k += 2) block[t][k] = -block[t][k];
        }
    }
}

// Alias reduction between subband sb and the one below it.
void alias_butterflies(const FilterbankTables& tables, float* xr, int sb) {
    float* upper = xr + kSlotsPerGranule * sb;
    for (int i = 0; i < kAliasButterflies; ++i) {
        const float lo = upper[-1 - i];
        const float hi = upper[i];
        upper[-1 - i] = hi * tables.alias_ca[i] + lo * tables.alias_cs[i];
        upper[i] = hi * tables.alias_cs[i] - lo * tables.alias_ca[i];
    }
}

// Subband gains, MDCTs and alias reduction of one granule and channel.
void transform_granule(const FilterbankTables& tables, const float* subband_gain, int block_type,
                       const SubbandBlock& previous, SubbandBlock& current, float* xr) {
    const bool short_blocks = block_type == kBlockShort;
    const int window_type = (block_type == kBlockStart || block_type == kBlockStop) ? block_type : kBlockNormal;
    for (int sb = 0; sb < kPolyphaseSubbands; ++sb) {
        float* lines = xr + kSlotsPerGranule * sb;
        const float gain = subband_gain[sb];
        if (static_cast<double>(gain) < kSilentGain) {
            std::fill(lines, lines + kSlotsPerGranule, 0.0f);
        } else {
            // The scaled samples stay in the history: the next granule's
            // transform sees them as its previous half.
            if (gain < 1.0f) {
                for (int t = 0; t < kSlotsPerGranule; ++t) current[t][sb] *= gain;
            }
            float z[kLongMdctInputs];
            for (int t = 0; t < kSlotsPerGranule; ++t) {
                z[t] = previous[t][sb];
                z[kSlotsPerGranule + t] = current[t][sb];
            }
            if (short_blocks) {
                mdct_short(tables, z, lines);
            } else {
                mdct_long(tables, window_type, z, lines);
            }
        }
        if (!short_blocks && sb > 0) alias_butterflies(tables, xr, sb);
    }
}

}  // namespace

void filterbank_init(FilterbankState& filterbank) {
    if (filterbank.tables_ready) return;
    build_filterbank_tables(filterbank.tables);
    filterbank.tables_ready = 1;
}

void filterbank_mdct(EncoderState& state, const float* left, const float* right, FrameSpectrum& spectrum) {
    FilterbankState& filterbank = state.filterbank;
    filterbank_init(filterbank);
    const FilterbankTables& tables = filterbank.tables;
    const int granules = state.config.granules_per_frame;
    const int channels = state.config.coded_channels;

    for (int ch = 0; ch < channels; ++ch) {
        const float* samples = ch == 0 ? left : right;
        auto& history = filterbank.subband_history[ch];
        for (int gr = 0; gr < granules; ++gr) {
            // Block 1 - gr receives this granule; block gr holds the one before.
            SubbandBlock& current = history[1 - gr];
            const SubbandBlock& previous = history[gr];
            analyse_granule(tables, samples + kGranuleLines * gr, current);
            transform_granule(tables, state.subband_gain, spectrum.block_type[gr][ch], previous, current,
                              spectrum.xr[gr][ch]);
        }
        // With one granule per frame the next frame expects its predecessor in block 0.
        if (granules == 1) {
            std::copy(&history[1][0][0], &history[1][0][0] + kSlotsPerGranule * kPolyphaseSubbands, &history[0][0][0]);
        }
    }
}

}  // namespace vorn
