/*
 * Turns the caller's lowpass and highpass frequencies into edges normalised to Nyquist (twice the
 * frequency divided by the output rate). It snaps those edges to the 32 polyphase subband
 * positions b/31. Each subband gain is the product of a raised-cosine highpass factor and lowpass
 * factor, and the snapped edges go back into config. The lowpass is snapped first. The highpass is
 * then dropped with a warning when it ends too low, and otherwise snapped. Only after that are the
 * gains computed from the final edges.
 */
#include "config/filter_edges.h"

#include <algorithm>
#include <cmath>

#include "config/encoder_state.h"
#include "config/messages.h"

namespace vorn {

namespace {

constexpr int kSubbands = 32;
// For example, subband 31 sits at 1.0, which is Nyquist.
constexpr float kSubbandSpan = 31.0f;  // subband b sits at b / 31 of Nyquist
// A highpass ending below 0.675 of the first subband cannot be realised.
constexpr float kLowestHighpassEnd = 0.675f / kSubbandSpan;
// Half a subband's transition below and above a snapped band edge.
constexpr float kEdgeTransition = 0.75f;
constexpr int kNoBand = 999;
constexpr float kPi = 3.14159265358979323846f;

float subband_position(int b) { return static_cast<float>(b) / kSubbandSpan; }

// lpband is the first subband at or above end, or 32 if there is none. minband is the first
// subband strictly between start and end. For start 0.5 and end 0.6, lpband is 19 and minband is
// 16, which gives start (16-0.75)/31 ≈ 0.492 and end 19/31 ≈ 0.613.
void snap_lowpass(float& start, float& end) {
    int lpband = kSubbands;
    int minband = kNoBand;
    for (int b = 0; b < kSubbands; ++b) {
        const float f = subband_position(b);
        if (f >= end) {
            lpband = std::min(lpband, b);
        } else if (f > start) {
            minband = std::min(minband, b);
        }
    }
    const int first = minband == kNoBand ? lpband : minband;
    start = (static_cast<float>(first) - kEdgeTransition) / kSubbandSpan;
    end = static_cast<float>(lpband) / kSubbandSpan;
}

// This mirrors snap_lowpass. hpband is the last subband at or below start, maxband is the last one
// strictly inside the band, and end is set 0.75 of a subband above the last.
void snap_highpass(float& start, float& end) {
    int hpband = -1;
    int maxband = -1;
    for (int b = 0; b < kSubbands; ++b) {
        const float f = subband_position(b);
        if (f <= start) {
            hpband = std::max(hpband, b);
        } else if (f < end) {
            maxband = std::max(maxband, b);
        }
    }
    start = static_cast<float>(hpband) / kSubbandSpan;
    const int last = maxband == -1 ? hpband : maxband;
    end = (static_cast<float>(last) + kEdgeTransition) / kSubbandSpan;
}

// Raised-cosine factor: 1 for x <= 0, 0 for x > 1.
float transition_factor(float x) {
    if (x > 1.0f) return 0.0f;
    if (x <= 0.0f) return 1.0f;
    return std::cos(x * kPi / 2.0f);
}

}  // namespace

// A negative width makes start equal end before snapping, which then spreads the edge over part of
// a subband.
void set_filter_edges(EncoderState& state, int lowpass_width, int highpass_width) {
    EncoderConfig& c = state.config;
    const float rate = static_cast<float>(c.output_rate);

    float hp_start = 0.0f;
    float hp_end = 0.0f;
    if (c.highpass_freq > 0) {
        hp_start = 2.0f * static_cast<float>(c.highpass_freq);
        // Summed as floats: the caller may give any width, and an int sum could wrap.
        hp_end = highpass_width >= 0
                     ? 2.0f * (static_cast<float>(c.highpass_freq) + static_cast<float>(highpass_width))
                     : hp_start;
        hp_start /= rate;
        hp_end /= rate;
    }

    float lp_start = 0.0f;
    float lp_end = 0.0f;
    // A lowpass at or above Nyquist leaves both edges 0, which means no lowpass.
    if (c.lowpass_freq > 0 && c.lowpass_freq < c.output_rate / 2) {
        lp_end = 2.0f * static_cast<float>(c.lowpass_freq);
        // The start is clamped at 0. A start of 0 skips snapping below.
        lp_start = lowpass_width >= 0 ? std::max(0.0f, 2.0f * static_cast<float>(c.lowpass_freq - lowpass_width))
                                      : lp_end;
        lp_start /= rate;
        lp_end /= rate;
    }

    if (lp_start > 0.0f) snap_lowpass(lp_start, lp_end);

    // For example, a 100 Hz highpass at 44100 Hz ends near 0.0045, below 0.675/31 ≈ 0.0218, so it
    // is disabled.
    if (hp_end > 0.0f && hp_end < kLowestHighpassEnd) {
        report_message(state, "Warning: highpass filter disabled.  highpass frequency too small\n");
        hp_start = 0.0f;
        hp_end = 0.0f;
    }
    if (hp_end > 0.0f) snap_highpass(hp_start, hp_end);

    for (int b = 0; b < kSubbands; ++b) {
        const float fc = subband_position(b);
        float highpass = 1.0f;
        // Subbands at or above hp_end pass with factor 1, and those at or below hp_start get 0 or
        // almost 0.
        if (hp_end > hp_start) highpass = transition_factor((hp_end - fc) / (hp_end - hp_start + 1e-20f));
        float lowpass = 1.0f;
        if (lp_end > lp_start) lowpass = transition_factor((fc - lp_start) / (lp_end - lp_start + 1e-20f));
        state.subband_gain[b] = highpass * lowpass;
    }

    // These are stored normalised. config_report multiplies them by half the output rate to show
    // them in Hz.
    c.highpass_start = hp_start;
    c.highpass_end = hp_end;
    c.lowpass_start = lp_start;
    c.lowpass_end = lp_end;
}

}  // namespace vorn
