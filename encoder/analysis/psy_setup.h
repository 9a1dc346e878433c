// Construction of the psychoacoustic model's constant tables and initial
// memory for one encoder.
#pragma once

#include "config/encoder_config.h"
#include "config/encoder_params.h"

namespace vorn {

struct EncoderState;

// Builds PsyConstants, the ATH per partition, equal-loudness weights and the
// initial PsyState, replacing whatever an earlier (failed) initialisation
// left. Returns 0, or a negative value on failure.
int psy_init(const EncoderParams& params, EncoderState& state);

// Absolute threshold of hearing in dB at freq_hz, shaped by the configured
// ATH type and curve (the ATH shift is applied by its users).
float ath_formula(const EncoderConfig& config, float freq_hz);

// Critical-band rate in Bark of a frequency in Hz.
float freq_to_bark(float freq_hz);

// Masking lowering in dB for a VBR quality level and its fraction; the
// fraction moves the value away from the next level's.
float mask_lowering_db(int vbr_quality, float fraction);

}  // namespace vorn
