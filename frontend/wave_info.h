// The LIST chunk of type INFO in a WAVE file: the texts (title, artist,
// album, date, track, genre, comment, copyright) that recording and
// tagging programs store there, filed as source tags.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frontend/audio_input.h"
#include "frontend/frontend_options.h"
#include "frontend/source_tags.h"

namespace vorn {

// Reads a LIST chunk of `size` bytes (its pad byte included) whose header was
// just read; an INFO list is filed into `tags`, any other list is skipped.
// False when the stream ends first.
bool read_wave_list_chunk(FILE* stream, uint64_t size, SourceTags& tags, int silent);

// Looks for LIST chunks after the sample data, which most programs write at
// the end of the file, and files them into reader.source_tags: only when the
// tags are wanted, the data length is known and trusted, and the stream can
// be positioned; from the first sample (where the stream stands) past
// `data_bytes` to the end, and back. False only when the stream cannot be
// put back at the first sample.
bool read_wave_info_after_data(uint64_t data_bytes, const FrontendOptions& options, AudioReader& reader);

}  // namespace vorn
