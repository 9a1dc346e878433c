// Resetting the tag description and choosing the tag versions and padding.
#include <algorithm>
#include <cstdio>

#include "encoder/encoder.h"
#include "tags/id3_frames.h"
#include "tags/id3_handle.h"

namespace vorn {
namespace {

constexpr size_t kSoftwareTextBytes = 600;  // room for the widest formatted TSSE text

void set_flags(EncoderParams* handle, uint32_t clear, uint32_t set) {
    if (Id3Tag* tag = tag_of(handle)) tag->tag_flags = (tag->tag_flags & ~clear) | set;
}

// The encoder's own TSSE frame, present in every ID3v2 tag.
void add_software_frame(Id3Tag& tag) {
    char text[kSoftwareTextBytes];
    const char* width = encoder_build_width_text();
    if (width != nullptr && width[0] != '\0') {
        std::snprintf(text, sizeof text, "VORN %.8s version %.256s (%.256s)", width, encoder_version_text(),
                      encoder_home_text());
    } else {
        std::snprintf(text, sizeof text, "VORN version %.256s (%.256s)", encoder_version_text(),
                      encoder_home_text());
    }
    store_frame(tag, id3_frame_id("TSSE"), nullptr, false, Id3Text{}, latin1_text(text));
}

void set_padding(EncoderParams* handle, size_t bytes) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return;
    tag->tag_flags = (tag->tag_flags & ~kId3V1Only) | kId3PadV2 | kId3AddV2;
    tag->padding_size = std::min(bytes, kId3MaxPadding);
}

}  // namespace
}  // namespace vorn

using namespace vorn;

extern "C" {

void encoder_id3_reset(EncoderParams* handle) {
    Id3Tag* tag = tag_of(handle);
    if (tag == nullptr) return;
    // The flags stay 0: the TSSE frame alone does not call for a tag.
    *tag = Id3Tag{};
    (void)guard_allocation([&] {
        add_software_frame(*tag);
        return 0;
    });
}

void encoder_id3_force_v2(EncoderParams* handle) { set_flags(handle, kId3V1Only, kId3AddV2); }

void encoder_id3_force_v2_utf8(EncoderParams* handle) { set_flags(handle, kId3V1Only, kId3AddV2 | kId3Utf8V2); }

void encoder_id3_only_v1(EncoderParams* handle) { set_flags(handle, kId3AddV2 | kId3V2Only, kId3V1Only); }

void encoder_id3_only_v2(EncoderParams* handle) { set_flags(handle, kId3V1Only, kId3V2Only); }

void encoder_id3_pad_v1_spaces(EncoderParams* handle) { set_flags(handle, kId3V2Only, kId3SpaceV1); }

void encoder_id3_pad_v2_default(EncoderParams* handle) { set_padding(handle, kId3DefaultPadding); }

void encoder_id3_set_padding(EncoderParams* handle, size_t bytes) { set_padding(handle, bytes); }

}  // extern "C"
