/*
 * Reads an MP3 stream's ID3 tags the way a player does, through a libmpg123 handle in feed mode.
 * read_player_tags feeds the whole stream, decodes until the decoder stops, then copies whatever
 * ID3v1 and ID3v2 data it parsed into a PlayerTags through read_v1 and read_v2.
 */
#include "support/player_tags.h"

#include <mpg123.h>

#include <cstring>

namespace vorn::test {
namespace {

// fill counts the bytes in use, including the terminating zero. strnlen stops at the first zero in
// that range, and an unfilled string gives "".
std::string text_of(const mpg123_string& s) { return s.fill > 0 ? std::string(s.p, strnlen(s.p, s.fill)) : ""; }

std::string v1_field(const char* p, size_t n) {
    // ID3v1 fields are fixed width and need not end in a zero. So "Song\0\0" and "Song   " both
    // come out as "Song".
    std::string s(p, strnlen(p, n));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void read_v1(const mpg123_id3v1& v1, PlayerTags& out) {
    out.has_v1 = true;
    out.v1_title = v1_field(v1.title, sizeof v1.title);
    out.v1_artist = v1_field(v1.artist, sizeof v1.artist);
    out.v1_album = v1_field(v1.album, sizeof v1.album);
    out.v1_year = v1_field(v1.year, sizeof v1.year);
    // ID3v1.1: a 0 byte before the last comment byte makes that byte the track.
    const bool v11 = v1.comment[28] == 0 && v1.comment[29] != 0;
    // For example, comment[28] == 0 and comment[29] == 7 give track 7 and at most 28 comment
    // bytes. Otherwise all 30 bytes are comment text and the track stays 0.
    out.v1_comment = v1_field(v1.comment, v11 ? 28 : 30);
    out.v1_track = v11 ? static_cast<unsigned char>(v1.comment[29]) : 0;
    out.v1_genre = v1.genre;
}

void read_v2(const mpg123_id3v2& v2, PlayerTags& out) {
    out.has_v2 = true;
    out.v2_version = v2.version;
    // A later frame with the same ID, or the same description in the maps below, overwrites the
    // earlier entry.
    for (size_t i = 0; i < v2.texts; ++i) out.texts[std::string(v2.text[i].id, 4)] = text_of(v2.text[i].text);
    for (size_t i = 0; i < v2.extras; ++i) out.user_texts[text_of(v2.extra[i].description)] = text_of(v2.extra[i].text);
    for (size_t i = 0; i < v2.comments; ++i) {
        out.comments[text_of(v2.comment_list[i].description)] = text_of(v2.comment_list[i].text);
    }
    for (size_t i = 0; i < v2.pictures; ++i) {
        const mpg123_picture& p = v2.picture[i];
        out.pictures.push_back({static_cast<unsigned char>(p.type), text_of(p.mime_type),
                                std::vector<unsigned char>(p.data, p.data + p.size)});
    }
}

}  // namespace

std::string PlayerTags::text(const std::string& id) const {
    const auto it = texts.find(id);
    return it == texts.end() ? "" : it->second;
}

std::string PlayerTags::user_text(const std::string& description) const {
    const auto it = user_texts.find(description);
    return it == user_texts.end() ? "" : it->second;
}

PlayerTags read_player_tags(std::span<const unsigned char> stream) {
    PlayerTags out;
    mpg123_init();
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (h == nullptr) return out;
    // MPG123_PICTURE makes the ID3 parser keep picture frames; MPG123_QUIET keeps the decoder from
    // printing.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_PICTURE | MPG123_QUIET, 0.0);
    mpg123_open_feed(h);
    mpg123_feed(h, stream.data(), stream.size());
    off_t num = 0;
    unsigned char* audio = nullptr;
    size_t size = 0;
    // Decoding runs until the first result other than OK or NEW_FORMAT, so the tag parser has seen
    // as much of the stream as the decoder reaches.
    for (int rc = MPG123_OK; rc == MPG123_OK || rc == MPG123_NEW_FORMAT;) {
        rc = mpg123_decode_frame(h, &num, &audio, &size);
    }
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if ((mpg123_meta_check(h) & MPG123_ID3) != 0 && mpg123_id3(h, &v1, &v2) == MPG123_OK) {
        if (v1 != nullptr) read_v1(*v1, out);
        if (v2 != nullptr) read_v2(*v2, out);
    }
    mpg123_delete(h);
    return out;
}

}  // namespace vorn::test
