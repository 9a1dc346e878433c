// FLAC input through libFLAC's stream decoder, native or in an Ogg stream:
// recognition by content, the stream facts of STREAMINFO, the tags and
// pictures of the metadata, and sequential decoding that stops at the first
// damage of the stream and names the sample where it begins.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "frontend/audio_input.h"

namespace vorn {

enum class FlacContainer { kNone, kNative, kOgg };

// Decides, after the first four bytes of the input were read as `magic`
// (big-endian), whether a FLAC stream starts there; an ID3v2 tag in front of
// "fLaC" is skipped. `prefix` receives the bytes read that the decoder must
// still see. kNone when the input is something else.
FlacContainer recognise_flac(FILE* stream, uint32_t magic, std::vector<unsigned char>& prefix, int silent);

// What STREAMINFO declares.
struct FlacStreamInfo {
    int channels = 0;
    int sample_rate = 0;
    int bits_per_sample = 0;
    uint64_t total_samples = 0;  // per channel; 0 when unknown
};

// Starts libFLAC on the reader's stream (after `prefix`) and reads the
// metadata: the stream facts into `info`, and, with `want_tags`, comments and
// pictures into reader.source_tags. `name` is used in messages. False when
// no usable stream was found.
bool open_flac(AudioReader& reader, FlacContainer container, std::vector<unsigned char> prefix, const char* name,
               bool want_tags, FlacStreamInfo& info);

// Up to `wanted` samples per channel, the sample in the top bits of each
// element (floats at full scale 1.0), mono with a zero right channel.
// Returns the count; 0 at the end of the stream, or at its first damage,
// which is then reported once and sets reader.damaged; -1 on a read error.
int read_flac(AudioReader& reader, int wanted, int32_t* left, int32_t* right);
int read_flac(AudioReader& reader, int wanted, int16_t* left, int16_t* right);
int read_flac(AudioReader& reader, int wanted, float* left, float* right);

}  // namespace vorn
