// ReplayGain frames in the ID3v2 tag. The result is known only after the
// last sample, but the tag stands before the audio: the frames are reserved
// with placeholder values and the tag is rewritten at the end with exactly
// the same size.
#pragma once

#include <cstdio>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "frontend/frontend_options.h"
#include "frontend/output_file.h"

namespace vorn {

// Most padding bytes an ID3v2 tag may carry.
constexpr int kMaxId3v2Padding = 128000;
// Spare bytes that absorb the values growing from their placeholders.
constexpr int kReplayGainSpareBytes = 3;

// Reserves the frames before the first file, or clears
// options.replaygain_id3v2 with a warning saying why it cannot be done.
void prepare_replaygain_placeholder(EncoderParams* handle, FrontendOptions& options, const AudioReader* reader,
                                    const OutputFile& output);

// Reserves the frames (with placeholder values) on a tag description that
// was set up again; false when they could not be set.
bool reserve_replaygain_frames(EncoderParams* handle, const FrontendOptions& options);

// Writes the final values over the tag at the start of the output, whose
// size was `tag_offset`. Failures are reported and leave the file as it is.
void patch_replaygain_tag(EncoderParams* handle, const FrontendOptions& options, const OutputFile& output,
                          size_t tag_offset);

}  // namespace vorn
