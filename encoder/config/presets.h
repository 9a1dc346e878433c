// Presets: numbered bundles of tuning values for the VBR quality levels
// (410..500), ABR bitrates (8..320) and a few shortcuts (1000..1007).
#pragma once

#include "config/encoder_params.h"

namespace vorn {

// True for 1000..1007, for 410..500 on a step of 10, and for 8..320.
bool preset_number_valid(int number);

// Applies a preset to params. enforce 1 overwrites every value the preset
// carries; enforce 0 fills only values still at their "not set" value.
// Returns the number (the kbps for ABR presets, 320 for the CBR shortcut).
int use_preset(EncoderParams& params, int number, bool enforce);

// Applies the ABR preset of the bitrate class nearest to kbps; returns kbps.
int use_abr_preset(EncoderParams& params, int kbps, bool enforce);

}  // namespace vorn
