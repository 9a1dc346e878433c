// ID3 tags: the 128-byte ID3v1 trailer byte by byte, the ID3v2 header and
// frames in their encodings, genres, album art, padding, and tagged streams
// that a player (libmpg123) still decodes to the exact length and reads the
// tags of.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "support/mp3_decode.h"
#include "support/player_tags.h"
#include "support/signals.h"
#include "support/subprocess.h"
#include "support/wav_writer.h"
#include "support/encoder_handle.h"

namespace vorn {
namespace {

using Bytes = std::vector<unsigned char>;

using vorn::test::Handle;

// Creates an encoder handle and clears its ID3 state, so every test starts with no fields set. A
// handle in this state renders no ID3v1 tag and no ID3v2 tag, even though it still carries the
// software frame.
Handle new_tagged_handle() {
    Handle h(encoder_create());
    encoder_id3_reset(h.get());
    return h;
}

// Renders into a 128-byte buffer and shrinks the vector to the byte count returned. When nothing
// is due the call returns 0, so the result is empty; otherwise it holds the full 128-byte trailer.
Bytes render_v1(EncoderParams* h) {
    Bytes tag(128);
    tag.resize(encoder_render_id3v1(h, tag.data(), tag.size()));
    return tag;
}

// Renders in two calls. The first call, with no buffer, only reports the size the tag needs; the
// second renders into a buffer of exactly that size and must report the same count. A size of 0
// means no ID3v2 tag is due, so the second call is skipped and the result is empty.
Bytes render_v2(EncoderParams* h) {
    const size_t size = encoder_render_id3v2(h, nullptr, 0);
    Bytes tag(size);
    if (size > 0) {
        EXPECT_EQ(encoder_render_id3v2(h, tag.data(), tag.size()), size);
    }
    return tag;
}

// Copies n bytes starting at offset at; the caller must keep at + n within b.
std::string text_at(const Bytes& b, size_t at, size_t n) { return std::string(b.begin() + at, b.begin() + at + n); }
// Pads s up to n bytes with fill; s must not be longer than n.
std::string padded(const std::string& s, size_t n, char fill = '\0') { return s + std::string(n - s.size(), fill); }

// Reads a synchsafe integer: four bytes of 7 bits each, most significant first, giving a 28-bit
// value. For example, 00 00 01 49 is 1*128 + 0x49 = 201.
uint32_t synchsafe(const unsigned char* p) { return (p[0] << 21) | (p[1] << 14) | (p[2] << 7) | p[3]; }
// Reads a plain big-endian 32-bit value, so 00 00 00 C9 is 201. The first byte is widened to
// uint32_t before its shift by 24.
uint32_t be32(const unsigned char* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// An ID3v2 tag read back the way a tag reader does.
struct Frame {
    // id holds the four frame ID characters. size_field keeps the four size bytes exactly as
    // written, so a test can check whether they are synchsafe. payload holds the bytes after the
    // 10-byte frame header.
    std::string id;
    Bytes size_field;
    Bytes payload;
    std::string payload_text() const { return std::string(payload.begin(), payload.end()); }
};
// Holds the result of parse_v2. version is the major version byte (3 or 4), total is the header
// and body length taken from the synchsafe size, and padding counts the bytes after the last
// frame.
struct ParsedTag {
    int version = 0;
    size_t total = 0;  // header and body
    std::vector<Frame> frames;
    size_t padding = 0;
    bool padding_is_zero = true;
    // Returns the first frame with this ID, or null. The pointer points into frames and is valid
    // only while this ParsedTag lives.
    const Frame* find(const std::string& id) const {
        for (const Frame& f : frames) {
            if (f.id == id) return &f;
        }
        return nullptr;
    }
    size_t count(const std::string& id) const {
        size_t n = 0;
        for (const Frame& f : frames) n += f.id == id;
        return n;
    }
};

// Checks the 10-byte header: the "ID3" mark, the version byte, zero revision and flag bytes, and
// size bytes that each carry 7 bits. It then walks the frames one after another until the padding
// starts. Any mismatch is reported through gtest and the fields read so far are returned, so
// callers see a partial tag rather than a crash.
ParsedTag parse_v2(const Bytes& tag) {
    ParsedTag t;
    if (tag.size() < 10 || text_at(tag, 0, 3) != "ID3") {
        ADD_FAILURE() << "no ID3v2 header";
        return t;
    }
    t.version = tag[3];
    EXPECT_EQ(tag[4], 0);
    EXPECT_EQ(tag[5], 0);
    for (int i = 6; i < 10; ++i) EXPECT_EQ(tag[i] & 0x80, 0) << "size bytes carry 7 bits each";
    // The header's size excludes the 10-byte header itself, and the whole rendered buffer must be
    // exactly this long.
    t.total = 10 + synchsafe(&tag[6]);
    EXPECT_EQ(t.total, tag.size());
    size_t at = 10;
    // Reading stops when a full 10-byte frame header no longer fits, or at a zero byte, because a
    // frame ID never starts with 0 and padding is all zeros.
    while (at + 10 <= t.total && tag[at] != 0) {
        Frame f;
        f.id = text_at(tag, at, 4);
        f.size_field.assign(tag.begin() + at + 4, tag.begin() + at + 8);
        // Version 2.4 writes frame sizes as synchsafe integers, while 2.3 writes them as plain
        // 32-bit values. Reading a size in the wrong form misplaces every later frame, which makes
        // the overrun check below fail.
        const uint32_t size = t.version == 4 ? synchsafe(&tag[at + 4]) : be32(&tag[at + 4]);
        EXPECT_EQ(tag[at + 8], 0);
        EXPECT_EQ(tag[at + 9], 0);
        // A frame that claims more bytes than the tag holds ends the parse with a failure, before
        // its payload would be copied out of range.
        if (at + 10 + size > t.total) {
            ADD_FAILURE() << "frame " << f.id << " runs past the tag";
            return t;
        }
        f.payload.assign(tag.begin() + at + 10, tag.begin() + at + 10 + size);
        t.frames.push_back(f);
        at += 10 + size;
    }
    // Everything from the end of the last frame to total counts as padding, and every one of those
    // bytes must be 0.
    t.padding = t.total - at;
    for (size_t i = at; i < t.total; ++i) t.padding_is_zero = t.padding_is_zero && tag[i] == 0;
    return t;
}

// A frame of the handle's rendered ID3v2 tag, if it is there.
std::optional<Frame> rendered_frame(EncoderParams* h, const std::string& id) {
    // Renders and parses anew on each call, so the result reflects the handle's current settings.
    // The frame is returned by copy because the ParsedTag is local and the pointer from find would
    // dangle.
    const ParsedTag tag = parse_v2(render_v2(h));
    const Frame* f = tag.find(id);
    return f == nullptr ? std::nullopt : std::optional<Frame>(*f);
}

// Each int is cut to one byte, which lets hex values and character literals be mixed in one list.
Bytes bytes_of(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back(static_cast<unsigned char>(v));
    return b;
}

// Concatenates byte vectors. The left operand is taken by value and extended.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the string's bytes without a terminating zero, as text frames store them.
Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- ID3v1 ----

TEST(Id3v1, FieldsSitAtTheirOffsetsCutAndPadded) {
    // The ID3v1 layout is checked byte by byte: "TAG" at 0, title at 3, artist at 33, album at 63
    // (30 bytes each), year at 93 (4 bytes), comment at 97 and genre at 127. With an ID3v1.1
    // track, the comment shrinks to 28 bytes, byte 125 is 0 and byte 126 holds the track.
    struct Case {
        const char* name;
        bool spaces;
        const char* track;
        char fill;
    };
    // The three cases vary the filler byte for unused field space and whether a track is set,
    // which decides between the 30-byte and 28-byte comment.
    const Case cases[] = {{"zero filler, ID3v1.1 track", false, "7", '\0'},
                          {"blank filler, ID3v1.1 track", true, "7", ' '},
                          {"no track: 30-byte comment", false, nullptr, '\0'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = new_tagged_handle();
        if (c.spaces) encoder_id3_pad_v1_spaces(h.get());
        // The title is 40 bytes, so only its first 30 fit into the field.
        encoder_id3_set_title(h.get(), "A title that is longer than thirty bytes");
        encoder_id3_set_artist(h.get(), "Artist");
        encoder_id3_set_album(h.get(), "Album");
        encoder_id3_set_year(h.get(), "1999");
        // The comment text is 30 bytes long. It fills the whole field when no track is set and is
        // cut to 28 bytes when one is.
        encoder_id3_set_comment(h.get(), "Comment of exactly twenty-nine");
        if (c.track != nullptr) {
            EXPECT_EQ(encoder_id3_set_track(h.get(), c.track), 0);
        }
        EXPECT_EQ(encoder_id3_set_genre(h.get(), "Rock"), 0);

        const Bytes tag = render_v1(h.get());
        ASSERT_EQ(tag.size(), 128u);
        EXPECT_EQ(text_at(tag, 0, 3), "TAG");
        EXPECT_EQ(text_at(tag, 3, 30), "A title that is longer than th");
        EXPECT_EQ(text_at(tag, 33, 30), padded("Artist", 30, c.fill));
        EXPECT_EQ(text_at(tag, 63, 30), padded("Album", 30, c.fill));
        EXPECT_EQ(text_at(tag, 93, 4), "1999");
        if (c.track != nullptr) {
            EXPECT_EQ(text_at(tag, 97, 28), "Comment of exactly twenty-ni");
            EXPECT_EQ(tag[125], 0) << "the ID3v1.1 marker is a 0 byte even with blank filler";
            EXPECT_EQ(tag[126], 7);
        } else {
            EXPECT_EQ(text_at(tag, 97, 30), "Comment of exactly twenty-nine");
        }
        // "Rock" is genre 17 in the ID3v1 list.
        EXPECT_EQ(tag[127], 17);
    }
}

// With space filler, the 94 bytes after the title (artist 30 + album 30 + year 4 + comment 30) are
// all spaces, and the genre byte stays 255 until a genre is set.
TEST(Id3v1, EmptyFieldsAreAllFillerAndTheGenreIsNoneUntilSet) {
    Handle h = new_tagged_handle();
    encoder_id3_pad_v1_spaces(h.get());
    encoder_id3_set_title(h.get(), "T");
    const Bytes tag = render_v1(h.get());
    ASSERT_EQ(tag.size(), 128u);
    EXPECT_EQ(text_at(tag, 33, 94), std::string(94, ' ')) << "artist, album, year and comment";
    EXPECT_EQ(tag[127], 255);

    // A five-digit year does not fit the 4-byte field and comes out as "9999".
    encoder_id3_set_year(h.get(), "20000");  // beyond 9999
    EXPECT_EQ(text_at(render_v1(h.get()), 93, 4), "9999");
}

// A size query with a buffer under 128 bytes still returns 128. A null buffer returns 0 even when
// 128 bytes are claimed. The v2-only choice and a reset each make the ID3v1 render empty.
TEST(Id3v1, RenderedOnlyWhenSomethingWasSetAndNotForV2Only) {
    Handle h = new_tagged_handle();
    EXPECT_TRUE(render_v1(h.get()).empty()) << "the software frame alone makes no tag";
    unsigned char small[16];
    EXPECT_EQ(encoder_render_id3v1(h.get(), small, sizeof small), 128u) << "a small buffer learns the size";

    encoder_id3_set_artist(h.get(), "Someone");
    EXPECT_EQ(render_v1(h.get()).size(), 128u);
    EXPECT_EQ(encoder_render_id3v1(h.get(), nullptr, 128), 0u);
    encoder_id3_only_v2(h.get());
    EXPECT_TRUE(render_v1(h.get()).empty());

    encoder_id3_reset(h.get());
    EXPECT_TRUE(render_v1(h.get()).empty()) << "reset forgets the fields";
    EXPECT_TRUE(render_v2(h.get()).empty());
}

// ---- when an ID3v2 tag is due ----

TEST(Id3v2, IsDueOnlyForWhatIdv1CannotHold) {
    // Each case configures a fresh handle; an ID3v2 tag counts as due when render_v2 returns any
    // bytes.
    struct Case {
        const char* name;
        void (*setup)(EncoderParams*);
        bool v2_due;
    };
    const Case cases[] = {
        {"title of 30 bytes", [](EncoderParams* h) { encoder_id3_set_title(h, std::string(30, 'x').c_str()); },
         false},
        {"title of 31 bytes", [](EncoderParams* h) { encoder_id3_set_title(h, std::string(31, 'x').c_str()); },
         true},
        {"comment of 29 bytes alone",
         [](EncoderParams* h) { encoder_id3_set_comment(h, std::string(29, 'c').c_str()); }, false},
        {"comment of 29 bytes beside a track",
         [](EncoderParams* h) {
             // A 29-byte comment fits the 30-byte field alone, but a track cuts the field to 28
             // bytes, so the comment needs ID3v2.
             encoder_id3_set_comment(h, std::string(29, 'c').c_str());
             encoder_id3_set_track(h, "2");
         },
         true},
        {"track with a total", [](EncoderParams* h) { encoder_id3_set_track(h, "3/12"); }, true},
        {"track 300", [](EncoderParams* h) { encoder_id3_set_track(h, "300"); }, true},
        {"genre outside the list", [](EncoderParams* h) { encoder_id3_set_genre(h, "Neo Soul"); }, true},
        {"genre in the list", [](EncoderParams* h) { encoder_id3_set_genre(h, "Jazz"); }, false},
        {"forced", [](EncoderParams* h) { encoder_id3_force_v2(h); }, true},
        {"v2 only", [](EncoderParams* h) { encoder_id3_only_v2(h); }, true},
        {"v1 only beats a long title",
         [](EncoderParams* h) {
             encoder_id3_set_title(h, std::string(40, 'x').c_str());
             encoder_id3_only_v1(h);
         },
         false},
        {"a frame given as ID=value", [](EncoderParams* h) { encoder_id3_set_frame_text(h, "TCOM=Bach"); }, true},
        // A frame by ID: one that ID3v1 has no field for needs ID3v2; the
        // ID3v1 fields' own frames do not (the front end sets both copies).
        {"UTF-8 frame ID3v1 cannot hold", [](EncoderParams* h) { encoder_id3_set_text_utf8(h, "TPE2", "Band"); },
         true},
        {"UTF-16 frame ID3v1 cannot hold",
         [](EncoderParams* h) {
             // The text starts with the byte-order mark FEFF and ends with a 0 unit.
             static constexpr uint16_t band[] = {0xFEFF, 'B', 'a', 'n', 'd', 0};
             encoder_id3_set_text_utf16(h, "TPE2", band);
         },
         true},
        {"UTF-8 frame of an ID3v1 field", [](EncoderParams* h) { encoder_id3_set_text_utf8(h, "TIT2", "Title"); },
         false},
    };
    for (const Case& c : cases) {
        Handle h = new_tagged_handle();
        c.setup(h.get());
        EXPECT_EQ(!render_v2(h.get()).empty(), c.v2_due) << c.name;
    }
}

// The 31-byte title goes whole into TIT2 (encoding byte 0, then the text with no terminator),
// while ID3v1 keeps its first 30 bytes.
TEST(Id3v2, LongTitleGoesWholeIntoTit2AndCutIntoIdv1) {
    Handle h = new_tagged_handle();
    const std::string title(31, 'x');
    encoder_id3_set_title(h.get(), title.c_str());
    const ParsedTag tag = parse_v2(render_v2(h.get()));
    const Frame* tit2 = tag.find("TIT2");
    ASSERT_NE(tit2, nullptr);
    EXPECT_EQ(tit2->payload, bytes_of({0}) + ascii(title));
    EXPECT_EQ(text_at(render_v1(h.get()), 3, 30), std::string(30, 'x'));
}

// Result 0 means the text was accepted for ID3v1, and -1 means it is outside 1..255. Either way
// the handle still renders a 128-byte ID3v1 tag.
TEST(Id3v2, TrackNumbers) {
    struct Case {
        const char* text;
        int result;
        int v1_track;  // 0: no ID3v1.1 track
    };
    const Case cases[] = {{"3/12", 0, 3}, {"300", -1, 0}, {"0", -1, 0}, {"255", 0, 255}};
    for (const Case& c : cases) {
        Handle h = new_tagged_handle();
        EXPECT_EQ(encoder_id3_set_track(h.get(), c.text), c.result) << c.text;
        const Bytes v1 = render_v1(h.get());
        ASSERT_EQ(v1.size(), 128u) << c.text;
        // The track is read only when byte 125 is 0, as the ID3v1.1 form requires; otherwise it
        // counts as 0.
        EXPECT_EQ(v1[125] == 0 ? v1[126] : 0, c.v1_track) << c.text;
        // ID3v2 is forced so that TRCK appears even for tracks ID3v1 can hold, such as "255".
        encoder_id3_force_v2(h.get());
        const std::optional<Frame> trck = rendered_frame(h.get(), "TRCK");
        ASSERT_TRUE(trck) << c.text;
        // substr(1) drops the encoding byte. TRCK keeps the text as given, including "3/12", "300"
        // and "0".
        EXPECT_EQ(trck->payload_text().substr(1), c.text) << "TRCK keeps the text as given";
    }
}

// ---- genres ----

TEST(Id3Genres, ByNumberNameAndAbbreviation) {
    // The cases cover names matched without regard to case, abbreviations ("alt. rock" becomes
    // "Alternative Rock"), numbers 0..147 and names outside the list. The lookup results show -1
    // for number 148 and -2 for an unlisted name. An unlisted name is stored as 12 in ID3v1 and
    // kept as text in TCON.
    struct Case {
        const char* given;
        int result;
        int v1_genre;
        const char* tcon;  // null: no TCON frame
        int lookup;        // encoder_id3_lookup_genre
    };
    const Case cases[] = {
        {"alt. rock", 0, 40, "Alternative Rock", 40},
        {"polka", 0, 75, "Polka", 75},
        {"POLKA", 0, 75, "Polka", 75},
        {"a. punk", 0, 73, "Acid Punk", 73},
        {"Drum & Bass", 0, 127, "Drum & Bass", 127},
        {"17", 0, 17, "Rock", 17},
        {"147", 0, 147, "SynthPop", 147},
        {"148", -1, 255, nullptr, -1},
        {"Neo Soul", 0, 12, "Neo Soul", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        Handle h = new_tagged_handle();
        // The title ensures an ID3v1 tag renders even when setting the genre fails, so byte 127
        // can be read; it stays 255 in that case.
        encoder_id3_set_title(h.get(), "t");
        encoder_id3_force_v2(h.get());
        EXPECT_EQ(encoder_id3_set_genre(h.get(), c.given), c.result);
        EXPECT_EQ(encoder_id3_lookup_genre(c.given), c.lookup);
        EXPECT_EQ(render_v1(h.get())[127], c.v1_genre);
        const std::optional<Frame> tcon = rendered_frame(h.get(), "TCON");
        if (c.tcon == nullptr) {
            EXPECT_FALSE(tcon);
        } else {
            ASSERT_TRUE(tcon);
            EXPECT_EQ(tcon->payload_text(), std::string(1, '\0') + c.tcon);
        }
    }
}

TEST(Id3Genres, ListHasAllNamesInAlphabeticalOrder) {
    std::vector<std::pair<int, std::string>> listed;
    // The callback receives each genre's number and name along with the user pointer, through
    // which it fills the vector.
    encoder_id3_list_genres(
        [](int number, const char* name, void* user) {
            static_cast<std::vector<std::pair<int, std::string>>*>(user)->emplace_back(number, name);
        },
        &listed);
    // The list has 148 entries. seen checks that each number 0..147 appears once, and the
    // comparison of neighbours checks that the names rise strictly, ignoring case.
    ASSERT_EQ(listed.size(), 148u);
    std::vector<bool> seen(148, false);
    for (size_t i = 0; i < listed.size(); ++i) {
        ASSERT_GE(listed[i].first, 0);
        ASSERT_LT(listed[i].first, 148);
        EXPECT_FALSE(seen[listed[i].first]) << listed[i].second;
        seen[listed[i].first] = true;
        if (i > 0) {
            EXPECT_LT(strcasecmp(listed[i - 1].second.c_str(), listed[i].second.c_str()), 0);
        }
    }
    EXPECT_EQ(listed.front(), std::make_pair(123, std::string("A Cappella")));
    EXPECT_EQ(listed.back(), std::make_pair(28, std::string("Vocal")));
}

// ---- ID3v2 header, frame sizes and text encodings ----

TEST(Id3v2, HeaderVersionAndFrameSizeFormFollowTheTextEncoding) {
    // A payload above 127 bytes shows whether a size is synchsafe.
    const std::string title(200, 't');
    // Latin-1 text gives a 2.3 tag with plain frame sizes, while the UTF-8 choice gives 2.4 with
    // synchsafe sizes. The 201-byte TIT2 payload (encoding byte + 200) is 00 00 00 C9 in plain
    // form and 00 00 01 49 in synchsafe form.
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "2.4" : "2.3");
        Handle h = new_tagged_handle();
        if (utf8) encoder_id3_force_v2_utf8(h.get());
        encoder_id3_set_title(h.get(), title.c_str());
        const ParsedTag tag = parse_v2(render_v2(h.get()));
        EXPECT_EQ(tag.version, utf8 ? 4 : 3);
        const Frame* tit2 = tag.find("TIT2");
        ASSERT_NE(tit2, nullptr);
        EXPECT_EQ(tit2->payload.size(), 201u);
        EXPECT_EQ(tit2->size_field, utf8 ? bytes_of({0, 0, 1, 0x49}) : bytes_of({0, 0, 0, 0xC9}));
        // Encoding byte 0 means ISO-8859-1 and 3 means UTF-8.
        EXPECT_EQ(tit2->payload[0], utf8 ? 3 : 0) << "encoding byte";
        EXPECT_EQ(tag.frames.front().id, "TSSE") << "the software frame comes first";
        EXPECT_EQ(tag.frames.front().payload_text(),
                  std::string(1, '\0') + "VORN 64bits version 4.1 (" + encoder_home_text() + ")");
    }
}

// Any UTF-8 text raises the tag to 2.4, whether it comes in a text frame, a user text frame, a
// comment or the UTF-8 choice. Latin-1 and UTF-16 text stays at 2.3.
TEST(Id3v2, AUtf8StringMakesTheTagVersion24EvenWithoutTheUtf8Choice) {
    // 2.3 has no UTF-8 encoding byte; a long value shows the frame size form.
    static const std::string long_text(200, 'u');
    static const uint16_t utf16_title[] = {0xFEFF, 'H', 0};
    struct Case {
        const char* name;
        void (*setup)(EncoderParams*);
        int version;
    };
    const Case cases[] = {
        {"latin-1 only", [](EncoderParams* h) { encoder_id3_set_title(h, long_text.c_str()); }, 3},
        {"UTF-16 only", [](EncoderParams* h) { encoder_id3_set_text_utf16(h, "TIT2", utf16_title); }, 3},
        {"UTF-8 text frame", [](EncoderParams* h) { encoder_id3_set_text_utf8(h, "TPE1", long_text.c_str()); }, 4},
        {"UTF-8 user text",
         [](EncoderParams* h) { encoder_id3_set_frame_text_utf8(h, ("TXXX=d=" + long_text).c_str()); }, 4},
        {"UTF-8 comment", [](EncoderParams* h) { encoder_id3_set_comment_u8(h, "eng", "", long_text.c_str()); }, 4},
        {"UTF-8 choice", [](EncoderParams* h) { encoder_id3_force_v2_utf8(h); }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = new_tagged_handle();
        // ID3v2 is forced so that even a case whose text alone would not call for a tag still
        // renders one.
        encoder_id3_force_v2(h.get());
        c.setup(h.get());
        const ParsedTag tag = parse_v2(render_v2(h.get()));
        EXPECT_EQ(tag.version, c.version);
        // parse_v2 reads the sizes in the form of the header's version: every
        // frame read back whole, and the padding all zeros, means they agree.
        EXPECT_TRUE(tag.padding_is_zero);
        // No padding was asked for, so none may follow the frames.
        EXPECT_EQ(tag.padding, 0u);
    }
}

TEST(Id3v2, TextsAreWrittenInTheirEncodings) {
    // 0x4800 and 0xE900 are 'H' and 'é' with their bytes swapped behind the mark FFFE; the
    // renderer writes them as FF FE followed by little-endian units.
    static constexpr uint16_t swapped_title[] = {0xFFFE, 0x4800, 0xE900, 0};  // "Hé" with a swapped mark
    static constexpr uint16_t plain_title[] = {'H', 0x20AC, 0};                // "H€" without a mark
    static constexpr uint16_t comment[] = {0xFEFF, 'o', 'k', 0};
    static constexpr uint16_t terms_of_use[] = {'U', 'S', 'E', 'R', '=', 'f', 0};
    struct Case {
        const char* name;
        void (*setup)(EncoderParams*);
        const char* frame;
        Bytes payload;
    };
    // Each case gives the full expected payload. Text frames start with the encoding byte. COMM
    // holds the language ("eng" when none is given), a terminated description and then the text.
    // URL frames hold the bare URL, with no encoding byte. USER holds the language and then the
    // terminated value.
    const Case cases[] = {
        {"latin-1 in 2.3", [](EncoderParams* h) { encoder_id3_set_title(h, "H\xE9"); }, "TIT2",
         bytes_of({0, 'H', 0xE9})},
        {"latin-1 field in 2.4 becomes UTF-8",
         [](EncoderParams* h) {
             encoder_id3_force_v2_utf8(h);
             encoder_id3_set_title(h, "H\xE9");
         },
         "TIT2", bytes_of({3, 'H', 0xC3, 0xA9})},
        {"UTF-8", [](EncoderParams* h) { encoder_id3_set_text_utf8(h, "TPE1", "H\xC3\xA9"); }, "TPE1",
         bytes_of({3, 'H', 0xC3, 0xA9})},
        {"UTF-16 with a swapped mark is written FF FE little-endian",
         [](EncoderParams* h) { encoder_id3_set_text_utf16(h, "TIT2", swapped_title); }, "TIT2",
         bytes_of({1, 0xFF, 0xFE, 'H', 0, 0xE9, 0})},
        {"UTF-16 without a mark gets one",
         [](EncoderParams* h) { encoder_id3_set_text_utf16(h, "TALB", plain_title); }, "TALB",
         bytes_of({1, 0xFF, 0xFE, 'H', 0, 0xAC, 0x20})},
        {"UTF-16 comment: language, empty description with mark and terminator",
         [](EncoderParams* h) { encoder_id3_set_comment_u16(h, nullptr, nullptr, comment); }, "COMM",
         bytes_of({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'o', 0, 'k', 0})},
        {"latin-1 comment", [](EncoderParams* h) { encoder_id3_set_comment(h, "ok"); }, "COMM",
         bytes_of({0, 'e', 'n', 'g', 0, 'o', 'k'})},
        {"UTF-8 comment with language and description",
         [](EncoderParams* h) { encoder_id3_set_comment_u8(h, "deu", "d", "ok"); }, "COMM",
         bytes_of({3, 'd', 'e', 'u', 'd', 0, 'o', 'k'})},
        {"URL frame: bytes alone", [](EncoderParams* h) { encoder_id3_set_frame_text(h, "WOAR=http://a.b"); },
         "WOAR", ascii("http://a.b")},
        {"user URL: description, terminator, URL",
         [](EncoderParams* h) { encoder_id3_set_frame_text(h, "WXXX=site=http://a.b"); }, "WXXX",
         bytes_of({0, 's', 'i', 't', 'e', 0}) + ascii("http://a.b")},
        {"user text with an empty description keeps its terminator",
         [](EncoderParams* h) { encoder_id3_set_frame_text(h, "TXXX==v"); }, "TXXX", bytes_of({0, 0, 'v'})},
        {"terms of use: language and the value as description",
         [](EncoderParams* h) { encoder_id3_set_frame_text(h, "USER=free"); }, "USER",
         bytes_of({0, 'e', 'n', 'g', 'f', 'r', 'e', 'e', 0})},
        {"UTF-16 terms of use end with their terminator, no stray mark",
         [](EncoderParams* h) { encoder_id3_set_frame_text_utf16(h, terms_of_use); }, "USER",
         bytes_of({1, 'e', 'n', 'g', 0xFF, 0xFE, 'f', 0, 0, 0})},
    };
    // ID3v2 is forced so that every case renders its frame, including those ID3v1 could hold.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = new_tagged_handle();
        encoder_id3_force_v2(h.get());
        c.setup(h.get());
        const std::optional<Frame> frame = rendered_frame(h.get(), c.frame);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->payload, c.payload);
    }
}

// Results: 0 stores the frame. -1 covers input with no '=', a lower-case or three-character ID,
// and TCON number 200. -7 covers TXXX, COMM and WXXX whose value has no second '='. -255 covers
// APIC and MCDI.
TEST(Id3v2, FrameTextSettersCheckTheirInput) {
    const uint16_t utf16_user_text[] = {0xFEFF, 'T', 'X', 'X', 'X', '=', 'k', '=', 'v', 0};
    const uint16_t utf16_bad_id[] = {0xFEFF, 'T', 'i', 't', '2', '=', 'v', 0};
    struct Case {
        const char* text;
        int result;
    };
    const Case cases[] = {
        {"TIT2=x", 0},   {"TIT2", -1},       {"TIT2x", -1},     {"Tit2=x", -1},       {"TIT=xx", -1},
        {"TXXX=v", -7},  {"COMM=v", -7},     {"WXXX=v", -7},    {"APIC=x", -255},     {"MCDI=x", -255},
        {"PCST=1", 0},   {"WFED=http", 0},   {"TCON=200", -1},  {"TCON=Blues", 0},
    };
    for (const Case& c : cases) {
        Handle h = new_tagged_handle();
        EXPECT_EQ(encoder_id3_set_frame_text(h.get(), c.text), c.result) << c.text;
        // The UTF-8 setter must give the same result as the Latin-1 one for every input.
        EXPECT_EQ(encoder_id3_set_frame_text_utf8(h.get(), c.text), c.result) << c.text;
        // A tag renders only when a frame was stored, so a refused frame leaves the handle with
        // nothing due.
        EXPECT_EQ(!render_v2(h.get()).empty(), c.result == 0) << c.text << ": only a stored frame calls for a tag";
    }
    Handle h = new_tagged_handle();
    EXPECT_EQ(encoder_id3_set_frame_text_utf16(h.get(), utf16_user_text), 0);
    EXPECT_EQ(encoder_id3_set_frame_text_utf16(h.get(), utf16_bad_id), -1);
    const std::optional<Frame> txxx = rendered_frame(h.get(), "TXXX");
    ASSERT_TRUE(txxx);
    // The UTF-16 user text holds encoding 1, then the description with a mark and a two-byte
    // terminator, then the value with its own mark.
    EXPECT_EQ(txxx->payload, bytes_of({1, 0xFF, 0xFE, 'k', 0, 0, 0, 0xFF, 0xFE, 'v', 0}));
}

// TXXX frames with the same description replace each other in place; a different description adds
// a frame. A second TIT2 replaces the first.
TEST(Id3v2, UserTextWithTheSameDescriptionIsReplacedOthersAreAdded) {
    Handle h = new_tagged_handle();
    ASSERT_EQ(encoder_id3_set_frame_text(h.get(), "TXXX=REPLAYGAIN_TRACK_GAIN=0.00 dB"), 0);
    ASSERT_EQ(encoder_id3_set_frame_text(h.get(), "TXXX=REPLAYGAIN_TRACK_PEAK=0.000000"), 0);
    ASSERT_EQ(encoder_id3_set_frame_text(h.get(), "TXXX=REPLAYGAIN_TRACK_GAIN=-3.25 dB"), 0);
    ASSERT_EQ(encoder_id3_set_frame_text(h.get(), "TIT2=first"), 0);
    ASSERT_EQ(encoder_id3_set_frame_text(h.get(), "TIT2=second"), 0);
    const ParsedTag tag = parse_v2(render_v2(h.get()));
    ASSERT_EQ(tag.count("TXXX"), 2u);
    // find returns the first TXXX, which is the gain frame holding its replaced value.
    EXPECT_EQ(tag.find("TXXX")->payload_text(), std::string(1, '\0') + "REPLAYGAIN_TRACK_GAIN" + '\0' + "-3.25 dB");
    EXPECT_EQ(tag.count("TIT2"), 1u);
    EXPECT_EQ(tag.find("TIT2")->payload_text(), std::string(1, '\0') + "second");
    // The order is the order of first setting: the replaced gain stays first.
    std::vector<std::string> ids;
    for (const Frame& f : tag.frames) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"TSSE", "TXXX", "TXXX", "TIT2"}));
}

// There is no TLEN until the length is known. 96047 samples at 48000 Hz are 2000.98 ms, and the
// frame holds "2000", so partial milliseconds are dropped rather than rounded.
TEST(Id3v2, LengthFrameFromTheExpectedSamples) {
    Handle h = new_tagged_handle();
    encoder_id3_force_v2(h.get());
    EXPECT_FALSE(rendered_frame(h.get(), "TLEN")) << "unknown length";
    encoder_set_input_rate(h.get(), 48000);
    encoder_set_expected_samples(h.get(), 96000 + 47);
    const std::optional<Frame> tlen = rendered_frame(h.get(), "TLEN");
    ASSERT_TRUE(tlen);
    EXPECT_EQ(tlen->payload_text(), std::string(1, '\0') + "2000");
}

// ---- padding ----

TEST(Id3v2, PaddingIsZerosAndLimited) {
    // Forcing ID3v2 adds no padding. The default pad is 128 bytes, a chosen pad is kept, and
    // 200000 is cut to 128000. Asking for padding after the v1-only choice brings ID3v2 back.
    struct Case {
        const char* name;
        void (*setup)(EncoderParams*);
        size_t padding;
    };
    const Case cases[] = {
        {"forced tag, no padding", [](EncoderParams* h) { encoder_id3_force_v2(h); }, 0},
        {"default padding", [](EncoderParams* h) { encoder_id3_pad_v2_default(h); }, 128},
        {"chosen padding", [](EncoderParams* h) { encoder_id3_set_padding(h, 1000); }, 1000},
        {"padding beyond the limit", [](EncoderParams* h) { encoder_id3_set_padding(h, 200000); }, 128000},
        {"padding after v1 only brings back v2",
         [](EncoderParams* h) {
             encoder_id3_only_v1(h);
             encoder_id3_set_padding(h, 5);
         },
         5},
    };
    for (const Case& c : cases) {
        Handle h = new_tagged_handle();
        c.setup(h.get());
        const ParsedTag tag = parse_v2(render_v2(h.get()));
        EXPECT_EQ(tag.padding, c.padding) << c.name;
        EXPECT_TRUE(tag.padding_is_zero) << c.name;
    }
}

// A buffer one byte short gets the needed size returned. The 0xAA fill proves that none of its
// bytes were written.
TEST(Id3v2, RenderReportsTheSizeToASmallBuffer) {
    Handle h = new_tagged_handle();
    encoder_id3_set_padding(h.get(), 50);
    const size_t size = encoder_render_id3v2(h.get(), nullptr, 0);
    ASSERT_GT(size, 50u);
    Bytes small(size - 1, 0xAA);
    EXPECT_EQ(encoder_render_id3v2(h.get(), small.data(), small.size()), size);
    EXPECT_EQ(small, Bytes(size - 1, 0xAA)) << "nothing written into a buffer that is too small";
}

// ---- album art ----

TEST(Id3AlbumArt, JpegPngAndGifAreRecognisedOthersRefused) {
    // Only the listed signatures are accepted. The two-byte JPEG and the four-byte PNG starts are
    // refused, as are BMP and plain text.
    struct Case {
        const char* name;
        Bytes data;
        const char* mime;  // null: refused
    };
    const Case cases[] = {
        {"JPEG", bytes_of({0xFF, 0xD8, 0xFF, 0xE0}), "image/jpeg"},
        {"shortest JPEG", bytes_of({0xFF, 0xD8, 0xFF}), "image/jpeg"},
        {"PNG", bytes_of({0x89, 'P', 'N', 'G', 0x0D, 0x0A}), "image/png"},
        {"GIF", ascii("GIF89a"), "image/gif"},
        {"JPEG of two bytes", bytes_of({0xFF, 0xD8}), nullptr},
        {"PNG of four bytes", bytes_of({0x89, 'P', 'N', 'G'}), nullptr},
        {"BMP", ascii("BM\x10\0\0\0"), nullptr},
        {"text", ascii("hello world"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = new_tagged_handle();
        // The v1-only choice is set first, so a tag that renders must be due to the accepted
        // picture alone.
        encoder_id3_only_v1(h.get());
        const int result = encoder_id3_set_album_art(h.get(), c.data.data(), c.data.size());
        const Bytes tag = render_v2(h.get());
        if (c.mime == nullptr) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(tag.empty()) << "a refused picture changes nothing";
            continue;
        }
        EXPECT_EQ(result, 0);
        const ParsedTag parsed = parse_v2(tag);
        ASSERT_FALSE(parsed.frames.empty());
        const Frame& apic = parsed.frames.back();
        EXPECT_EQ(apic.id, "APIC");
        // The APIC payload is encoding 0, the MIME type and its terminator, picture type 0, an
        // empty description's terminator, and then the image bytes unchanged.
        const Bytes expected = bytes_of({0}) + ascii(c.mime) + bytes_of({0, 0, 0}) + c.data;
        EXPECT_EQ(apic.payload, expected);
    }
}

// A second picture replaces the first, and APIC stays the last frame even when a field is set
// after it. A refused picture keeps the previous one, and a null picture of size 0 removes it.
TEST(Id3AlbumArt, PictureComesLastAndIsReplacedOrRemoved) {
    const Bytes jpeg = bytes_of({0xFF, 0xD8, 0xFF, 1, 2});
    const Bytes gif = ascii("GIF87a..");
    Handle h = new_tagged_handle();
    ASSERT_EQ(encoder_id3_set_album_art(h.get(), jpeg.data(), jpeg.size()), 0);
    ASSERT_EQ(encoder_id3_set_album_art(h.get(), gif.data(), gif.size()), 0);
    encoder_id3_set_title(h.get(), "after the picture");
    ParsedTag tag = parse_v2(render_v2(h.get()));
    ASSERT_EQ(tag.count("APIC"), 1u);
    EXPECT_EQ(tag.frames.back().id, "APIC");
    EXPECT_EQ(tag.frames.back().payload, bytes_of({0}) + ascii("image/gif") + bytes_of({0, 0, 0}) + gif);

    const Bytes refused = ascii("not a picture");
    EXPECT_EQ(encoder_id3_set_album_art(h.get(), refused.data(), refused.size()), -1);
    EXPECT_EQ(parse_v2(render_v2(h.get())).count("APIC"), 1u) << "a refused picture keeps the one before";
    EXPECT_EQ(encoder_id3_set_album_art(h.get(), nullptr, 0), 0);
    EXPECT_EQ(parse_v2(render_v2(h.get())).count("APIC"), 0u);
}

// The picture type byte of the APIC frame says what the picture shows;
// values outside 0..20 are refused and leave the type as it was.
TEST(Id3AlbumArt, PictureTypeIsWrittenAndChecked) {
    // The payload is checked in full for each type: head, type byte, description terminator and
    // image. A refused type (21 or -1) must leave the byte at 3 from the case before it.
    const Bytes png = bytes_of({0x89, 'P', 'N', 'G', 0x0D, 0x0A});
    const Bytes apic_head = bytes_of({0}) + ascii("image/png") + bytes_of({0});
    Handle h = new_tagged_handle();
    ASSERT_EQ(encoder_id3_set_album_art(h.get(), png.data(), png.size()), 0);
    struct Case {
        int type;
        int result;
        uint8_t written;
    };
    const Case cases[] = {{3, 0, 3}, {21, -1, 3}, {-1, -1, 3}, {20, 0, 20}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(encoder_id3_set_album_art_type(h.get(), c.type), c.result);
        const ParsedTag tag = parse_v2(render_v2(h.get()));
        ASSERT_EQ(tag.count("APIC"), 1u);
        EXPECT_EQ(tag.frames.back().payload, apic_head + bytes_of({c.written, 0}) + png);
    }
    EXPECT_EQ(encoder_id3_set_album_art_type(nullptr, 3), -1);
}

// Setters return -1 on a null handle, renderers return 0, and the void calls return without
// effect.
TEST(Id3Handle, InvalidHandlesAreIgnored) {
    EXPECT_EQ(encoder_id3_set_title(nullptr, "x"), -1);
    EXPECT_EQ(encoder_id3_set_frame_text(nullptr, "TIT2=x"), -1);
    EXPECT_EQ(encoder_render_id3v2(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(encoder_render_id3v1(nullptr, nullptr, 128), 0u);
    encoder_id3_reset(nullptr);
    encoder_id3_force_v2(nullptr);
}

// ---- tagged streams as a player sees them ----

size_t tag_offset(const Bytes& stream) {
    // Returns where the audio starts: 0 without a leading ID3v2 header, otherwise the 10 header
    // bytes plus the synchsafe body size.
    if (stream.size() < 10 || std::memcmp(stream.data(), "ID3", 3) != 0) return 0;
    return 10 + synchsafe(&stream[6]);
}

constexpr int kRate = 44100;
// 11025 samples are a quarter second at 44100 Hz.
constexpr int kSamples = 11025;

// Encodes a short tone through the library with auto_tags and writes the
// finished Xing/Info frame over its placeholder, as a caller does. The
// encoding call gets out_size bytes of room (0: no limit).
Bytes encode_with_auto_tags(EncoderParams* h, int out_size = 147456) {
    // The two channels get different tones.
    const std::vector<float> left = test::sine(kSamples, 440.0, kRate);
    const std::vector<float> right = test::sine(kSamples, 660.0, kRate);
    Bytes stream;
    Bytes buffer(147456);
    // With out_size 0 the library gets no limit, so the buffer is grown by the tag size to hold a
    // tag larger than 147456 bytes together with the audio.
    if (out_size == 0) buffer.resize(encoder_get_id3v2_tag_size(h) + buffer.size());
    const int n = encoder_encode_buffer_float(h, left.data(), right.data(), kSamples, buffer.data(), out_size);
    EXPECT_GE(n, 0);
    // std::max keeps a negative error result from appending anything.
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + std::max(n, 0));
    const int flushed = encoder_flush(h, buffer.data(), static_cast<int>(buffer.size()));
    EXPECT_GE(flushed, 0);
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + std::max(flushed, 0));
    // The finished Xing/Info frame is copied over the first frame after the ID3v2 tag, which is
    // where the placeholder sits. The copy is skipped when no frame is returned or when it would
    // not fit the stream.
    const size_t frame = encoder_get_vbr_tag_frame(h, buffer.data(), buffer.size());
    const size_t at = tag_offset(stream);
    if (frame > 0 && at + frame <= stream.size()) std::memcpy(stream.data() + at, buffer.data(), frame);
    return stream;
}

// The default padding makes the offset larger than 128. The exact decoded length shows that the
// player read the delay and padding from the Info frame written over the placeholder.
TEST(Id3Stream, LibraryPutsTheTagsAroundTheAudioAndAPlayerReadsThem) {
    Handle h = new_tagged_handle();
    encoder_set_quality(h.get(), 7);
    encoder_id3_set_title(h.get(), "Stream title");
    encoder_id3_set_artist(h.get(), "Stream artist");
    encoder_id3_pad_v2_default(h.get());
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    const Bytes stream = encode_with_auto_tags(h.get());

    const size_t offset = tag_offset(stream);
    ASSERT_GT(offset, 128u) << "an ID3v2 tag with its padding leads the stream";
    ASSERT_GT(stream.size(), offset + 4 + 128);
    EXPECT_EQ(stream[offset], 0xFF) << "the Xing/Info frame follows the tag directly";
    const std::string first_frame(stream.begin() + offset, stream.begin() + offset + 200);
    // The Xing or Info mark is searched for within the first 200 bytes of the first frame.
    EXPECT_TRUE(first_frame.find("Info") != std::string::npos || first_frame.find("Xing") != std::string::npos);
    EXPECT_EQ(text_at(stream, stream.size() - 128, 3), "TAG") << "the ID3v1 tag ends the stream";

    const test::DecodedStream decoded = test::decode_mp3(stream);
    EXPECT_TRUE(decoded.clean()) << (decoded.messages.empty() ? "" : decoded.messages.front());
    EXPECT_EQ(decoded.samples_per_channel(), static_cast<size_t>(kSamples)) << "delay and padding trimmed exactly";

    const test::PlayerTags tags = test::read_player_tags(stream);
    EXPECT_TRUE(tags.has_v2);
    EXPECT_EQ(tags.text("TIT2"), "Stream title");
    EXPECT_EQ(tags.text("TPE1"), "Stream artist");
}

// After a gapless flush and restart_stream, the next encode again begins with "ID3". A handle with
// v1-only, despite its 40-byte title, starts straight with an MPEG frame and ends with "TAG".
TEST(Id3Stream, EveryStreamOfAGaplessChainStartsWithTheTagAndV1OnlyWritesNone) {
    Handle h = new_tagged_handle();
    encoder_id3_set_title(h.get(), "Chain");
    encoder_id3_force_v2(h.get());
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    const std::vector<float> tone = test::sine(4608, 440.0, kRate);
    Bytes buffer(147456);
    // At least 10 bytes are required so that a full ID3v2 header can be present at the start.
    ASSERT_GE(encoder_encode_buffer_float(h.get(), tone.data(), tone.data(), 4608, buffer.data(), 147456), 10);
    EXPECT_EQ(text_at(buffer, 0, 3), "ID3");
    ASSERT_GE(encoder_flush_gapless(h.get(), buffer.data(), 147456), 0);
    ASSERT_EQ(encoder_restart_stream(h.get()), 0);
    ASSERT_GE(encoder_encode_buffer_float(h.get(), tone.data(), tone.data(), 4608, buffer.data(), 147456), 10);
    EXPECT_EQ(text_at(buffer, 0, 3), "ID3") << "the second file has its own tag";

    Handle v1_only = new_tagged_handle();
    encoder_id3_set_title(v1_only.get(), std::string(40, 'x').c_str());
    encoder_id3_only_v1(v1_only.get());
    ASSERT_EQ(encoder_init_params(v1_only.get()), 0);
    const Bytes stream = encode_with_auto_tags(v1_only.get());
    ASSERT_GT(stream.size(), 128u);
    EXPECT_EQ(stream[0], 0xFF) << "no ID3v2 tag";
    EXPECT_EQ(text_at(stream, stream.size() - 128, 3), "TAG");
}

// With auto_tags 0 the stream neither begins with a tag nor ends with "TAG", even though ID3v2 is
// forced.
TEST(Id3Stream, WithoutAutoTagsTheLibraryWritesNoTags) {
    Handle h = new_tagged_handle();
    encoder_id3_set_title(h.get(), "x");
    encoder_id3_force_v2(h.get());
    encoder_set_auto_tags(h.get(), 0);
    ASSERT_EQ(encoder_init_params(h.get()), 0);
    const Bytes stream = encode_with_auto_tags(h.get());
    ASSERT_GT(stream.size(), 128u);
    EXPECT_EQ(stream[0], 0xFF);
    EXPECT_NE(text_at(stream, stream.size() - 128, 3), "TAG");
}

// A 300 kB cover makes a tag twice as large as the encoder's whole stream
// buffer: it still leads the stream whole, the getter names its size (where
// the Xing/Info frame goes), and the audio after it is exactly the stream
// the same settings give without tags.
TEST(Id3Stream, ATagLargerThanTheStreamBufferLeadsTheStreamWhole) {
    // The 300000-byte picture starts with FF D8 and must be accepted as JPEG.
    Bytes picture(300000, 0x55);
    picture[0] = 0xFF;
    picture[1] = 0xD8;
    // Both handles are built the same way except for auto_tags, so their audio can be compared.
    const auto tagged_handle = [&](int auto_tags) {
        Handle h = new_tagged_handle();
        encoder_id3_set_title(h.get(), "Large cover");
        EXPECT_EQ(encoder_id3_set_album_art(h.get(), picture.data(), picture.size()), 0);
        encoder_set_auto_tags(h.get(), auto_tags);
        EXPECT_EQ(encoder_init_params(h.get()), 0);
        return h;
    };
    Handle h = tagged_handle(1);
    const Bytes rendered = render_v2(h.get());
    ASSERT_GT(rendered.size(), picture.size());
    // The getter's size equals the rendered tag, which is where the Xing/Info frame goes.
    ASSERT_EQ(encoder_get_id3v2_tag_size(h.get()), rendered.size());
    const Bytes stream = encode_with_auto_tags(h.get(), 0);
    ASSERT_GT(stream.size(), rendered.size() + 128);
    EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), stream.begin())) << "the whole tag leads the stream";
    EXPECT_EQ(tag_offset(stream), rendered.size());

    const test::DecodedStream decoded = test::decode_mp3(stream);
    EXPECT_TRUE(decoded.clean()) << (decoded.messages.empty() ? "" : decoded.messages.front());
    EXPECT_EQ(decoded.samples_per_channel(), static_cast<size_t>(kSamples));
    EXPECT_EQ(test::read_player_tags(stream).text("TIT2"), "Large cover");

    Handle untagged = tagged_handle(0);
    EXPECT_EQ(encoder_get_id3v2_tag_size(untagged.get()), 0u);
    const Bytes audio = encode_with_auto_tags(untagged.get(), 0);
    // The bytes between the ID3v2 tag and the 128-byte ID3v1 trailer must equal the untagged
    // stream, Info frame included.
    EXPECT_TRUE(Bytes(stream.begin() + rendered.size(), stream.end() - 128) == audio)
        << "the tag changed the audio frames";
}

// ---- the vorn program ----

class Id3CliTest : public ::testing::Test {
protected:
    // Writes a stereo 16-bit WAV of kSamples frames, interleaving two sines of different
    // frequencies.
    void SetUp() override {
        std::vector<int16_t> pcm;
        for (int i = 0; i < kSamples; ++i) {
            pcm.push_back(int16_t(8000.0 * std::sin(i * 0.05)));
            pcm.push_back(int16_t(6000.0 * std::sin(i * 0.031)));
        }
        input_ = dir_.file("in.wav");
        test::write_file(input_, test::wave_file({}, test::pcm16(pcm)));
    }

    // Puts the program path first, as the argument list run_process expects.
    test::ProcessResult run_vorn(std::vector<std::string> args) {
        args.insert(args.begin(), VORN_BINARY);
        return test::run_process(args);
    }

    Bytes read_output(const std::string& path) {
        const std::string s = test::read_file(path);
        return Bytes(s.begin(), s.end());
    }

    test::TempDir dir_;
    std::string input_;
};

// The 300000-byte PNG must come back whole through the player. The title is given in UTF-8 and is
// expected as UTF-16 in a 2.3 tag and as ISO-8859-1 in ID3v1. The options --pad-id3v2 and "4/9"
// show up as 128 bytes of padding and ID3v1 track 4.
TEST_F(Id3CliTest, TaggedFileDecodesCleanlyToTheInputLengthWithItsTags) {
    Bytes png = bytes_of({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    png.resize(300000, 0x42);  // larger than the encoder's own output buffer
    test::write_file(dir_.file("cover.png"), std::vector<uint8_t>(png.begin(), png.end()));
    const std::string output = dir_.file("tagged.mp3");
    const test::ProcessResult r =
        run_vorn({"--quiet", "--tt", "Gr\xC3\xBC\xC3\x9F" "e", "--ta", "Artist", "--tl", "Album", "--ty", "2001",
                  "--tc", "note", "--tn", "4/9", "--tg", "alt. rock", "--ti", dir_.file("cover.png"),
                  "--pad-id3v2", input_, output});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes stream = read_output(output);

    const ParsedTag tag = parse_v2(Bytes(stream.begin(), stream.begin() + tag_offset(stream)));
    EXPECT_EQ(tag.version, 3);
    EXPECT_EQ(tag.padding, 128u);
    ASSERT_NE(tag.find("TIT2"), nullptr);
    EXPECT_EQ(tag.find("TIT2")->payload, bytes_of({1, 0xFF, 0xFE, 'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0, 'e', 0}))
        << "UTF-16 is the program's default text encoding";
    ASSERT_NE(tag.find("TCON"), nullptr);
    EXPECT_EQ(tag.find("TCON")->payload_text(), std::string(1, '\0') + "Alternative Rock");

    const Bytes v1(stream.end() - 128, stream.end());
    EXPECT_EQ(text_at(v1, 0, 3), "TAG");
    EXPECT_EQ(text_at(v1, 3, 5), "Gr\xFC\xDF" "e") << "ISO-8859-1 in ID3v1";
    EXPECT_EQ(v1[126], 4);
    // "alt. rock" is genre 40 in ID3v1.
    EXPECT_EQ(v1[127], 40);

    const test::DecodedStream decoded = test::decode_mp3(stream);
    EXPECT_TRUE(decoded.clean()) << (decoded.messages.empty() ? "" : decoded.messages.front());
    EXPECT_EQ(decoded.samples_per_channel(), static_cast<size_t>(kSamples));
    const test::PlayerTags tags = test::read_player_tags(stream);
    EXPECT_EQ(tags.text("TIT2"), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(tags.text("TPE1"), "Artist");
    ASSERT_EQ(tags.pictures.size(), 1u);
    EXPECT_EQ(tags.pictures[0].data.size(), png.size());
}

// Each case gives the options, the expected exit code and the standard error text. It also says
// whether each tag must be present, text that must not appear, and the ID3v1 genre byte.
TEST_F(Id3CliTest, TagOptionsAndTheirErrors) {
    test::write_file(dir_.file("notes.txt"), test::Bytes{'h', 'i', '!', '!', '!', '!'});
    struct Case {
        std::vector<std::string> options;
        int exit_code;
        const char* message;  // expected on standard error; null: no error text
        bool v1;
        bool v2;
        const char* absent = nullptr;  // must not appear on standard error
        int v1_genre = -1;             // the ID3v1 genre byte; -1: not checked
    };
    constexpr const char* kUnknownGenre = "Unknown ID3v1 genre";
    const Case cases[] = {
        {{"--tt", "short"}, 0, nullptr, true, false},
        {{"--id3v2-latin1", "--tt", "short"}, 0, nullptr, true, true},
        {{"--tt", "short", "--id3v1-only", "--add-id3v2"}, 0, nullptr, true, true},
        {{"--tt", std::string(40, 'x'), "--id3v1-only"}, 0, nullptr, true, false},
        {{"--tt", "short", "--id3v2-only"}, 0, nullptr, false, true},
        {{"--tg", "200"}, 1, "Unknown ID3v1 genre number: '200'.", false, false},
        // Track numbers are checked where they are stored as ISO-8859-1 text.
        {{"--id3v2-latin1", "--id3v1-only", "--tn", "300"}, 1,
         "The track number has to be between 1 and 255 for ID3v1.", false, false},
        {{"--id3v2-latin1", "--tn", "300"}, 0,
         "The track number has to be between 1 and 255 for ID3v1, ignored for ID3v1.", true, true},
        // ... and reported whichever encoding the ID3v2 frame is written in.
        {{"--tn", "300"}, 0, "The track number has to be between 1 and 255 for ID3v1, ignored for ID3v1.", true,
         true},
        {{"--id3v2-utf8", "--tn", "300"}, 0,
         "The track number has to be between 1 and 255 for ID3v1, ignored for ID3v1.", true, true},
        {{"--id3v1-only", "--tn", "300"}, 1, "The track number has to be between 1 and 255 for ID3v1.", false, false},
        {{"--id3v2-only", "--tn", "300"}, 0, nullptr, false, true, "The track number"},
        // A genre name not in the list becomes "Other" in ID3v1, and the user is told.
        {{"--tg", "Foo"}, 0, "Unknown ID3v1 genre: 'Foo'.  Setting ID3v1 genre to 'Other'", true, true, nullptr, 12},
        {{"--id3v2-utf8", "--tg", "Foo"}, 0, "Unknown ID3v1 genre: 'Foo'.  Setting ID3v1 genre to 'Other'", true,
         true, nullptr, 12},
        {{"--id3v2-latin1", "--tg", "Foo"}, 0, "Unknown ID3v1 genre: 'Foo'.  Setting ID3v1 genre to 'Other'", true,
         true, nullptr, 12},
        {{"--id3v1-only", "--tg", "Foo"}, 1, "Unknown ID3v1 genre: 'Foo'.\n", false, false},
        {{"--id3v2-only", "--tg", "Foo"}, 0, nullptr, false, true, kUnknownGenre},
        {{"--ignore-tag-errors", "--tg", "Foo"}, 0, nullptr, true, true, kUnknownGenre, 12},
        {{"--tg", "alt. rock"}, 0, nullptr, true, false, kUnknownGenre, 40},
        {{"--tg", "Other"}, 0, nullptr, true, false, kUnknownGenre, 12},
        {{"--tg", "147"}, 0, nullptr, true, false, kUnknownGenre, 147},
        {{"--tv", "TXXX"}, 0, "Invalid field value: 'TXXX'. Ignored", false, false},
        {{"--ti", dir_.file("notes.txt")}, 1, "Unsupported image:", false, false},
        {{"--ti", dir_.file("missing.png")}, 1, "Could not find:", false, false},
    };
    for (const Case& c : cases) {
        std::string name;
        // Each option is cut to 12 characters, so long titles and paths keep the trace short.
        for (const std::string& o : c.options) name += o.substr(0, 12) + " ";
        SCOPED_TRACE(name);
        const std::string output = dir_.file("out.mp3");
        // Removing the output ensures a file left by an earlier case is never read back as this
        // case's result.
        std::remove(output.c_str());
        std::vector<std::string> args = c.options;
        args.push_back(input_);
        args.push_back(output);
        const test::ProcessResult r = run_vorn(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.message != nullptr) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
        if (c.absent != nullptr) {
            EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
        }
        // A failing run writes no stream to check.
        if (c.exit_code != 0) continue;
        const Bytes stream = read_output(output);
        ASSERT_GT(stream.size(), 128u);
        EXPECT_EQ(tag_offset(stream) > 0, c.v2);
        EXPECT_EQ(text_at(stream, stream.size() - 128, 3) == "TAG", c.v1);
        if (c.v1_genre >= 0) {
            // The last byte of the stream is the ID3v1 genre byte.
            EXPECT_EQ(stream.back(), c.v1_genre);
        }
        const test::DecodedStream decoded = test::decode_mp3(stream);
        EXPECT_TRUE(decoded.clean());
        EXPECT_EQ(decoded.samples_per_channel(), static_cast<size_t>(kSamples));
    }
}

// Takes standard error if it has any text, otherwise standard output. Text after the last newline
// is not counted as a line.
TEST_F(Id3CliTest, GenreListPrintsEveryGenreAlphabetically) {
    const test::ProcessResult r = run_vorn({"--genre-list"});
    EXPECT_EQ(r.exit_code, 0);
    const std::string& text = r.err.empty() ? r.out : r.err;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 148u) << text;
    // Each line is the number right-aligned in three columns, a space and the name, so 0 is
    // written "  0".
    EXPECT_EQ(lines.front(), "123 A Cappella");
    EXPECT_EQ(lines[1], " 34 Acid");
    EXPECT_NE(std::find(lines.begin(), lines.end(), " 40 Alternative Rock"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  0 Blues"), lines.end());
    EXPECT_EQ(lines.back(), " 28 Vocal");
}

}  // namespace
}  // namespace vorn
