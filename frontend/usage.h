// The program's fixed texts: banner, short usage, help pages, preset help,
// version and licence.
#pragma once

#include <cstdio>
#include <string>

#include "encoder/encoder.h"

namespace vorn {

std::string banner_text();
std::string short_usage_text(const char* program);
std::string general_help_text(EncoderParams* handle, const char* program);
std::string id3_help_text();
std::string dev_help_text();
std::string preset_help_text();
std::string version_and_licence_text();
// "auto, none" and the vector set names, as many as fit in 128 bytes.
std::string vector_set_list();
// The legal sample rates and bitrates of the three MPEG versions.
std::string bitrate_tables_text();
// The long help, page by page; with `pause` it waits for a key between pages.
void print_long_help(EncoderParams* handle, FILE* stream, const char* program, bool pause);

}  // namespace vorn
