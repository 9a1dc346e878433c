// The year in an ID3v2 tag: TYER in version 2.3; version 2.4 has no TYER
// and carries the year as the recording time TDRC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "support/encoder_handle.h"

namespace vorn {
namespace {

using vorn::test::Handle;

// Asks the renderer for the tag size first by passing no buffer, then renders into a buffer of
// exactly that size. The second call must report the same size. An empty result skips the second
// call and comes back as an empty string.
std::string render_v2(EncoderParams* h) {
    std::string tag(encoder_render_id3v2(h, nullptr, 0), '\0');
    if (!tag.empty()) {
        EXPECT_EQ(encoder_render_id3v2(h, reinterpret_cast<unsigned char*>(tag.data()), tag.size()), tag.size());
    }
    return tag;
}

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    // Restarts the search one byte past each hit, so overlapping matches count too: "aaa" holds
    // "aa" twice.
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(Id3YearTest, YearFrameFollowsTheTagVersion) {
    const struct {
        const char* name;
        void (*setup)(EncoderParams*);
        char version;
        const char* year_frame;
    } cases[] = {
        {"version 2.3", [](EncoderParams* h) { encoder_id3_force_v2(h); }, 3, "TYER"},
        {"version 2.4 for UTF-8 texts", [](EncoderParams* h) { encoder_id3_force_v2_utf8(h); }, 4, "TDRC"},
        {"version 2.4 for one UTF-8 frame",
         [](EncoderParams* h) {
             encoder_id3_force_v2(h);
             // The value has a non-ASCII character. The case expects this one UTF-8 frame to lift
             // the tag to version 4, even though version 2 was only forced plainly.
             encoder_id3_set_text_utf8(h, "TIT2", "Caf\xC3\xA9");
         },
         4, "TDRC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h(encoder_create());
        // Clears any tag state left in the handle before the case's own setup runs.
        encoder_id3_reset(h.get());
        c.setup(h.get());
        encoder_id3_set_year(h.get(), "1999");
        const std::string tag = render_v2(h.get());
        ASSERT_GT(tag.size(), 10u);
        // Byte 3 of an ID3v2 header is the major version.
        EXPECT_EQ(tag[3], c.version);
        const size_t frame = tag.find(c.year_frame);
        ASSERT_NE(frame, std::string::npos);
        // The year text starts 11 bytes after the frame ID. The 10-byte frame header comes first,
        // then one text-encoding byte.
        EXPECT_EQ(tag.substr(frame + 11, 4), "1999");
        // Exactly one year frame of either kind is written, never both.
        EXPECT_EQ(count(tag, "TYER") + count(tag, "TDRC"), 1u);
    }
}

TEST(Id3YearTest, RecordingTimeSetByTheCallerIsTheOnlyYearFrameInVersion24) {
    Handle h(encoder_create());
    encoder_id3_reset(h.get());
    encoder_id3_force_v2_utf8(h.get());
    encoder_id3_set_year(h.get(), "1999");
    // A return of 0 means the frame was accepted. The full date must then replace the year-derived
    // TDRC rather than add a second one.
    ASSERT_EQ(encoder_id3_set_frame_text_utf8(h.get(), "TDRC=1999-05-01"), 0);
    const std::string tag = render_v2(h.get());
    EXPECT_EQ(count(tag, "TDRC"), 1u);
    EXPECT_EQ(count(tag, "TYER"), 0u);
    EXPECT_NE(tag.find("1999-05-01"), std::string::npos);
}

}  // namespace
}  // namespace vorn
