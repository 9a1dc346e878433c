// Tags carried from the input into the MP3, as a player reads them back:
// FLAC and Ogg FLAC comments and pictures, WAVE INFO chunks and the ID3v1
// tag of an MP3 input; the command line winning frame by frame; and
// --no-source-tags carrying nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/flac_writer.h"
#include "support/player_tags.h"
#include "support/subprocess.h"
#include "support/vorn_program.h"
#include "support/wav_writer.h"

namespace vorn {
namespace {

using test::Bytes;
using test::FlacSpec;
using test::PlayerTags;
using test::ProcessResult;

using test::run_vorn;

std::vector<unsigned char> file_bytes(const std::string& path) {
    const std::string text = test::read_file(path);
    return {text.begin(), text.end()};
}

PlayerTags tags_of(const std::string& path) { return test::read_player_tags(file_bytes(path)); }

// "Ну, погоди!" in UTF-8: no character but the punctuation is in ISO-8859-1.
const std::string kCyrillicTitle = "\xD0\x9D\xD1\x83, \xD0\xBF\xD0\xBE\xD0\xB3\xD0\xBE\xD0\xB4\xD0\xB8!";

FlacSpec tagged_layout() {
    FlacSpec layout;
    layout.comments = {
        "title=" + kCyrillicTitle,
        "ARTIST=Anna",
        "Artist=Ben",
        "ARTIST=Anna",
        "ALBUM=Caf\xC3\xA9 Songs",
        "ALBUMARTIST=Various",
        "DATE=2019-05-03",
        "TRACKNUMBER=3",
        "TRACKTOTAL=12",
        "DISCNUMBER=1",
        "TOTALDISCS=2",
        "GENRE=Rock",
        "COMMENT=Recorded live",
        "COMPOSER=J. S. Bach",
        "MUSICBRAINZ_ALBUMID=9e4a0a2c-4e5b-4a6f-8d0c-5b7c8c1e2f3a",
        "mood=calm",
    };
    layout.pictures = {{4, "image/jpeg", test::tiny_jpeg()}, {3, "image/png", test::tiny_png()}};
    return layout;
}

class SourceTagsTest : public ::testing::Test {
protected:
    std::string write_flac(const FlacSpec& layout, const std::string& name = "in.flac") {
        const std::string path = dir_.file(name);
        test::write_file(path, test::flac_file(layout, test::flac_test_samples(11025, layout.channels, 16, 44100)));
        return path;
    }
    test::TempDir dir_;
};

TEST_F(SourceTagsTest, FlacCommentsAndFrontCoverReachTheId3Tags) {
    for (const bool ogg : {false, true}) {
        SCOPED_TRACE(ogg ? "Ogg FLAC" : "FLAC");
        FlacSpec layout = tagged_layout();
        layout.ogg = ogg;
        const std::string output = dir_.file("out.mp3");
        const ProcessResult r = run_vorn({"--nohist", write_flac(layout), output});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("holds 2 pictures; only the front cover is carried"), std::string::npos) << r.err;
        const PlayerTags tags = tags_of(output);
        ASSERT_TRUE(tags.has_v2);
        EXPECT_EQ(tags.v2_version, 3);
        EXPECT_EQ(tags.text("TIT2"), kCyrillicTitle);
        EXPECT_EQ(tags.text("TPE1"), "Anna/Ben") << "repeated values joined, each once";
        EXPECT_EQ(tags.text("TALB"), "Caf\xC3\xA9 Songs");
        EXPECT_EQ(tags.text("TPE2"), "Various");
        EXPECT_EQ(tags.text("TYER"), "2019");
        EXPECT_EQ(tags.text("TDAT"), "0305");
        EXPECT_EQ(tags.text("TRCK"), "3/12");
        EXPECT_EQ(tags.text("TPOS"), "1/2");
        EXPECT_EQ(tags.text("TCON"), "Rock");
        EXPECT_EQ(tags.text("TCOM"), "J. S. Bach");
        EXPECT_EQ(tags.comments.at(""), "Recorded live");
        EXPECT_EQ(tags.user_text("MusicBrainz Album Id"), "9e4a0a2c-4e5b-4a6f-8d0c-5b7c8c1e2f3a");
        EXPECT_EQ(tags.user_text("MOOD"), "calm");
        EXPECT_EQ(tags.user_texts.size(), 2u) << "nothing else goes into TXXX frames";
        ASSERT_EQ(tags.pictures.size(), 1u);
        EXPECT_EQ(tags.pictures[0].type, 3);
        EXPECT_EQ(tags.pictures[0].mime, "image/png");
        EXPECT_EQ(tags.pictures[0].data, test::tiny_png());
        // The ID3v1 tag gets what ISO-8859-1 and its fields hold.
        ASSERT_TRUE(tags.has_v1);
        EXPECT_EQ(tags.v1_title, "??, ??????" "!");  // apart: "??!" is a trigraph
        EXPECT_EQ(tags.v1_album, "Caf\xE9 Songs");
        EXPECT_EQ(tags.v1_year, "2019");
        EXPECT_EQ(tags.v1_track, 3);
        EXPECT_EQ(tags.v1_genre, 17);
    }
}

TEST_F(SourceTagsTest, PictureTypeAndTextsSurviveUtf8TagsAndTheReplayGainRewrite) {
    FlacSpec layout;
    layout.comments = {"TITLE=" + kCyrillicTitle};
    layout.pictures = {{4, "image/jpeg", test::tiny_jpeg()}};
    const std::string input = write_flac(layout);
    const struct {
        std::vector<std::string> options;
        int version;
    } cases[] = {
        {{"--id3v2-utf8"}, 4},
        {{"--replaygain-id3v2"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--quiet", input, dir_.file("out.mp3")});
        ASSERT_EQ(run_vorn(args).exit_code, 0);
        const PlayerTags tags = tags_of(dir_.file("out.mp3"));
        EXPECT_EQ(tags.v2_version, c.version);
        EXPECT_EQ(tags.text("TIT2"), kCyrillicTitle);
        ASSERT_EQ(tags.pictures.size(), 1u);
        EXPECT_EQ(tags.pictures[0].type, 4) << "a back cover stays a back cover";
        EXPECT_EQ(tags.pictures[0].data, test::tiny_jpeg());
    }
}

TEST_F(SourceTagsTest, CommandLineWinsFieldByFieldAndNoSourceTagsCarriesNothing) {
    const std::string input = write_flac(tagged_layout());
    const std::string cover = dir_.file("cover.jpg");
    test::write_file(cover, test::tiny_jpeg());
    ASSERT_EQ(run_vorn({"--quiet", "--tt", "Mine", "--tn", "7", "--tv", "TXXX=MusicBrainz Album Id=mine", "--ti", cover,
                        "--tc", "My comment", input, dir_.file("over.mp3")})
                  .exit_code,
              0);
    const PlayerTags tags = tags_of(dir_.file("over.mp3"));
    EXPECT_EQ(tags.text("TIT2"), "Mine");
    EXPECT_EQ(tags.text("TRCK"), "7");
    EXPECT_EQ(tags.user_text("MusicBrainz Album Id"), "mine");
    EXPECT_EQ(tags.comments.at(""), "My comment");
    ASSERT_EQ(tags.pictures.size(), 1u);
    EXPECT_EQ(tags.pictures[0].data, test::tiny_jpeg());
    EXPECT_EQ(tags.text("TPE1"), "Anna/Ben") << "what the command line leaves is still carried";
    EXPECT_EQ(tags.text("TALB"), "Caf\xC3\xA9 Songs");
    EXPECT_EQ(tags.v1_title, "Mine");

    // Without carrying, the tagged FLAC gives the same bytes as an untagged one.
    ASSERT_EQ(run_vorn({"--quiet", "--no-source-tags", input, dir_.file("none.mp3")}).exit_code, 0);
    const std::string plain = write_flac(FlacSpec{}, "plain.flac");
    ASSERT_EQ(run_vorn({"--quiet", plain, dir_.file("plain.mp3")}).exit_code, 0);
    const PlayerTags none = tags_of(dir_.file("none.mp3"));
    EXPECT_FALSE(none.has_v1);
    EXPECT_FALSE(none.has_v2);
    EXPECT_EQ(test::read_file(dir_.file("none.mp3")), test::read_file(dir_.file("plain.mp3")));
}

// In a gapless chain every file gets its own input's tags, and nothing of
// the file before it; the command line's tags and the ReplayGain frames go
// to each.
TEST_F(SourceTagsTest, EachFileOfAChainCarriesOnlyItsOwnInputsTags) {
    FlacSpec first;
    first.comments = {"TITLE=First", "COMMENT=only the first", "MOOD=calm"};
    first.pictures = {{3, "image/png", test::tiny_png()}};
    FlacSpec second;
    second.comments = {"TITLE=Second"};
    const std::string a = write_flac(first, "a.flac");
    const std::string b = write_flac(second, "b.flac");
    const ProcessResult r = run_vorn({"--quiet", "--ta", "Given", "--replaygain-id3v2", "--nogap", a, b});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const PlayerTags tags_a = tags_of(dir_.file("a.mp3"));
    const PlayerTags tags_b = tags_of(dir_.file("b.mp3"));
    EXPECT_EQ(tags_a.text("TIT2"), "First");
    EXPECT_EQ(tags_a.comments.count(""), 1u);
    EXPECT_EQ(tags_a.user_text("MOOD"), "calm");
    EXPECT_EQ(tags_a.pictures.size(), 1u);
    EXPECT_EQ(tags_b.text("TIT2"), "Second");
    EXPECT_EQ(tags_b.comments.count(""), 0u);
    EXPECT_EQ(tags_b.user_text("MOOD"), "");
    EXPECT_EQ(tags_b.pictures.size(), 0u);
    for (const PlayerTags* tags : {&tags_a, &tags_b}) {
        EXPECT_EQ(tags->text("TPE1"), "Given");
        EXPECT_NE(tags->user_text("REPLAYGAIN_TRACK_GAIN"), "");
        EXPECT_NE(tags->user_text("REPLAYGAIN_TRACK_GAIN"), "0.00 dB") << "the final value, not the placeholder";
    }
}

// A WAVE file's INFO list, before or after the samples, and the ID3v1 tag of
// an MP3 input, which the re-encoded MP3 gets back.
TEST_F(SourceTagsTest, WaveInfoAndMp3Id3v1AreCarried) {
    Bytes info = {'I', 'N', 'F', 'O'};
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"INAM", "Wave title"}, {"IART", "Wave artist"}, {"IPRD", "Wave album"}, {"ICRD", "1999"},
        {"ITRK", "4"},          {"IGNR", "Jazz"},        {"ICMT", "odd"}};
    for (const auto& [id, text] : texts) {
        info.insert(info.end(), id.begin(), id.end());
        test::append_u32_le(info, uint32_t(text.size() + 1));
        info.insert(info.end(), text.begin(), text.end());
        info.push_back(0);
        if ((text.size() + 1) % 2 != 0) info.push_back(0);
    }
    std::vector<int16_t> pcm(2 * 8000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(6000.0 * std::sin(0.03 * double(i)));
    test::WaveSpec before;
    before.extra_chunks = {{"LIST", info}};
    const Bytes wave_before = test::wave_file(before, test::pcm16(pcm));
    Bytes wave_after = test::wave_file({}, test::pcm16(pcm));
    wave_after.insert(wave_after.end(), {'L', 'I', 'S', 'T'});
    test::append_u32_le(wave_after, uint32_t(info.size()));
    wave_after.insert(wave_after.end(), info.begin(), info.end());
    const uint32_t riff_size = uint32_t(wave_after.size() - 8);
    for (int b = 0; b < 4; ++b) wave_after[4 + size_t(b)] = uint8_t(riff_size >> (8 * b));

    for (const Bytes* wave : std::initializer_list<const Bytes*>{&wave_before, &wave_after}) {
        SCOPED_TRACE(wave == &wave_before ? "INFO before the samples" : "INFO after the samples");
        test::write_file(dir_.file("in.wav"), *wave);
        ASSERT_EQ(run_vorn({"--quiet", dir_.file("in.wav"), dir_.file("wave.mp3")}).exit_code, 0);
        const PlayerTags tags = tags_of(dir_.file("wave.mp3"));
        ASSERT_TRUE(tags.has_v1);
        EXPECT_EQ(tags.v1_title, "Wave title");
        EXPECT_EQ(tags.v1_artist, "Wave artist");
        EXPECT_EQ(tags.v1_album, "Wave album");
        EXPECT_EQ(tags.v1_year, "1999");
        EXPECT_EQ(tags.v1_comment, "odd");
        EXPECT_EQ(tags.v1_track, 4);
        EXPECT_EQ(tags.v1_genre, 8);
    }

    // Re-encoding an MP3 that has only an ID3v1 tag keeps its fields.
    ASSERT_EQ(run_vorn({"--quiet", "--id3v1-only", "--tt", "Old title", "--ta", "Old artist", "--tn", "9", "--tg",
                        "Blues", dir_.file("in.wav"), dir_.file("first.mp3")})
                  .exit_code,
              0);
    ASSERT_EQ(run_vorn({"--quiet", dir_.file("first.mp3"), dir_.file("second.mp3")}).exit_code, 0);
    const PlayerTags again = tags_of(dir_.file("second.mp3"));
    EXPECT_EQ(again.v1_title, "Old title");
    EXPECT_EQ(again.v1_artist, "Old artist");
    EXPECT_EQ(again.v1_track, 9);
    EXPECT_EQ(again.v1_genre, 0);
}

}  // namespace
}  // namespace vorn
