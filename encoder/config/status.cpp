// Result-code texts, version texts and the public view of the bitrate table.
#include "config/standard_tables.h"
#include "encoder/encoder.h"

#ifndef VORN_HOME_URL
#define VORN_HOME_URL ""
#endif

namespace {

constexpr int kBitrateRows = 3;
// The encoder tag's version field holds 8 characters.
constexpr char kTagVersion[] = "VORN" VORN_VERSION_STRING " ";
// sizeof counts the terminator, so 9 bytes means 8 characters; with version "4.1" the tag reads
// "VORN4.1 ".
static_assert(sizeof kTagVersion == 9, "the tag version must be 8 characters");
constexpr int kBitrateIndexes = 16;

}  // namespace

extern "C" {

// Any code not listed, including positive values, falls back to the generic text.
const char* encoder_status_text(int status) {
    switch (status) {
        case ENCODER_STATUS_BUFFER_TOO_SMALL: return "the output buffer is too small";
        case ENCODER_STATUS_OUT_OF_MEMORY: return "the encoder is out of memory";
        case ENCODER_STATUS_NOT_SET_UP: return "the encoder is not set up";
        case ENCODER_STATUS_PSY_FAILED: return "the psychoacoustic model failed";
        case ENCODER_STATUS_REPLAYGAIN_FAILED: return "the ReplayGain analysis of the resampled input failed";
        case ENCODER_STATUS_FRAME_DOES_NOT_FIT: return "the encoder could not fit a frame into its bits";
        case ENCODER_STATUS_BAD_SAMPLE:
            return "the input holds a sample that is not a number, is infinite, or is more than 4096 times full "
                   "scale";
        default: return "the encoder failed";
    }
}

// The version texts come straight from VORN_VERSION_STRING, so they always match the interface
// macros in the header.
const char* encoder_version_text(void) { return VORN_VERSION_STRING; }
const char* encoder_version_short_text(void) { return VORN_VERSION_STRING; }
const char* encoder_tag_version_text(void) { return kTagVersion; }
const char* encoder_home_text(void) { return VORN_HOME_URL; }

const char* encoder_build_width_text(void) {
    static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "unexpected pointer width");
    // The static_assert above rules out every width but these two, so the ternary covers all
    // builds.
    return sizeof(void*) == 8 ? "64bits" : "32bits";
}

int encoder_get_bitrate_table_entry(int row, int index) {
    // Negative arguments are refused too: they would read outside the table.
    if (row < 0 || row >= kBitrateRows || index < 0 || index >= kBitrateIndexes) return -1;
    return vorn::kBitrateTableKbps[row][index];
}

}  // extern "C"
