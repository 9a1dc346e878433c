// Test helper: the ID3 tags of an MP3 stream as a player reads them, through
// libmpg123's ID3 parser (texts come out in UTF-8 whatever their encoding).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vorn::test {

struct PlayerPicture {
    int type = 0;
    std::string mime;
    std::vector<unsigned char> data;
};

struct PlayerTags {
    bool has_v1 = false;
    bool has_v2 = false;
    int v2_version = 0;  // 3 or 4
    // ID3v2 text frames by ID ("TIT2", "TRCK", ...), TXXX frames by
    // description, comments by description ("" for the plain comment).
    std::map<std::string, std::string> texts;
    std::map<std::string, std::string> user_texts;
    std::map<std::string, std::string> comments;
    std::vector<PlayerPicture> pictures;
    // ID3v1 fields (ISO-8859-1, blanks and zeros cut off).
    std::string v1_title;
    std::string v1_artist;
    std::string v1_album;
    std::string v1_year;
    std::string v1_comment;
    int v1_track = 0;
    int v1_genre = 255;

    // The text of a frame, "" when absent.
    std::string text(const std::string& id) const;
    std::string user_text(const std::string& description) const;
};

PlayerTags read_player_tags(std::span<const unsigned char> stream);

}  // namespace vorn::test
