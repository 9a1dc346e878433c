// The console layer's life cycle and the encoding banner lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/console.h"
#include "frontend/progress.h"

namespace vorn {
namespace {

// Print calls made before console_setup or after console_restore are dropped and return 0. Between
// the two, each call returns the number of characters it wrote. A second console_setup must leave
// the console usable.
TEST(ConsoleTest, PrintsOnlyBetweenSetupAndRestore) {
    EXPECT_EQ(console_printf("dropped %d\n", 1), 0);
    EXPECT_EQ(error_printf("dropped\n"), 0);
    console_setup();
    console_setup();  // a second call changes nothing
    // An empty result also returns 0 while the console is set up, so a zero return alone does not
    // show that output was dropped.
    EXPECT_EQ(console_printf("%s", ""), 0);
    EXPECT_EQ(console_printf("%d", 12345), 5);
    EXPECT_EQ(error_printf("%s", "abc"), 3);
    // The width reads 80 both while the console is set up and after console_restore.
    EXPECT_EQ(console_width(), 80);
    console_restore();
    EXPECT_EQ(console_printf("dropped\n"), 0);
    EXPECT_EQ(error_printf("dropped\n"), 0);
    EXPECT_EQ(console_width(), 80);
}

// "-" is shown as <stdin> or <stdout>. With two 40-character names, "Encoding " plus " to " plus
// both names would take 93 columns, more than the 80 passed, so the expected text breaks before an
// indented "to".
TEST(ProgressBannerTest, NamesAreShownForStandardStreamsAndLongNamesWrap) {
    EncoderParams* handle = encoder_create();
    ASSERT_NE(handle, nullptr);
    const struct {
        std::string in;
        std::string out;
        std::string first_line;
    } cases[] = {
        {"-", "-", "Encoding <stdin> to <stdout>\n"},
        {"a.wav", "a.mp3", "Encoding a.wav to a.mp3\n"},
        {std::string(40, 'i'), std::string(40, 'o'),
         "Encoding " + std::string(40, 'i') + "\n      to " + std::string(40, 'o') + "\n"},
    };
    for (const auto& c : cases) {
        const std::string text = encoding_banner(handle, c.in.c_str(), c.out.c_str(), 80);
        EXPECT_EQ(text.substr(0, c.first_line.size()), c.first_line);
        // Whatever the names, a later line of the banner starts with "Encoding as ".
        EXPECT_NE(text.find("\nEncoding as "), std::string::npos);
    }
    encoder_close(handle);
}

// With interval 0, lines follow the frame count. A multiple of 100 is due even when repeated, as
// the two steps at 100 show. 230 is due because it passed 200, and 150 is not. With a 5 s
// interval, 6.4 s is not due and 6.5 s is. A clock that goes back (6.0 after 6.5) makes a line
// due. 10.9 s stays short of 6.0 + 5.
TEST(ProgressRefreshTest, LineIsDueByFrameCountOrByInterval) {
    struct Step {
        int frames;
        double now;
        bool due;
    };
    const struct {
        const char* name;
        float interval;
        std::vector<Step> steps;
    } cases[] = {
        {"every 100 frames",
         0.0f,
         {{0, 0, true}, {1, 0, false}, {99, 0, false}, {100, 0, true}, {100, 0, true}, {150, 0, false},
          {230, 0, true}, {299, 0, false}, {300, 0, true}}},
        {"every 5 seconds",
         5.0f,
         {{0, 0.0, true}, {1, 1.0, false}, {9, 1.5, true}, {10, 4.0, false}, {11, 6.4, false}, {12, 6.5, true},
          {13, 6.0, true}, {14, 10.9, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressState state;
        for (const Step& step : c.steps) {
            EXPECT_EQ(progress_due(state, step.frames, c.interval, step.now), step.due)
                << "frames " << step.frames << " at " << step.now << " s";
        }
    }
}

}  // namespace
}  // namespace vorn
