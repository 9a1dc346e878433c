// The ID3v1 genre list and its lookup by number, name or abbreviation.
#include "tags/id3_genres.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <numeric>

#include "encoder/encoder.h"
#include "tags/id3_tag.h"

namespace vorn {
namespace {

// The names by their ID3v1 index.
constexpr std::array<const char*, kId3GenreCount> kGenreNames = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative",
    "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk",
    "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
    "Alternative Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native US",
    "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk",
    "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk",
    "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata",
    "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo",
    "A Cappella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror",
    "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta", "Heavy Metal", "Black Metal",
    "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime",
    "JPop", "SynthPop",
};

// Going through unsigned char keeps std::tolower defined for bytes above 127, which would be
// negative as plain char.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The sizes are compared first, so std::equal never reads past the end of b.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

// Letter by letter, ignoring case; a "." after a letter of the given text
// skips the rest of the name's current word with its blank (and the blanks
// after the "." in the given text).
bool abbreviation_matches(std::string_view given, std::string_view name) {
    // Worked case, "Alt. Rock" against "Alternative Rock": A, l and t match; the "." then moves j
    // over "ernative" and its blank, and moves i over the "." and the blank; "Rock" matches
    // "Rock", and j ends at the name's end.
    size_t i = 0;
    size_t j = 0;
    while (i < given.size()) {
        // The given text is longer than the name or a letter differs; the match fails.
        if (j >= name.size() || lower(given[i]) != lower(name[j])) return false;
        ++i;
        ++j;
        // A "." counts only right after a matched letter, so a leading "." is compared as an
        // ordinary character.
        if (i < given.size() && given[i] == '.') {
            while (j < name.size() && name[j] != ' ') ++j;
            if (j < name.size()) ++j;
            ++i;
            while (i < given.size() && given[i] == ' ') ++i;
        }
    }
    // The whole name must be used up, so a bare prefix such as "Alt" fails: j stops at 3 of 16.
    return j == name.size();
}

// The index given as a number, kGenreNumberBeyondList above the list, or
// kGenreNameUnknown when the text is not made of digits only.
int genre_by_number(std::string_view text) {
    // Empty text is not a number, and it matches no name either, so "" ends as kGenreNameUnknown.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return kGenreNameUnknown;
    }
    int value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        // The check runs after each digit, so a long digit string stops before int can overflow.
        // "0099" gives 99, and "148" gives kGenreNumberBeyondList.
        if (value >= kId3GenreCount) return kGenreNumberBeyondList;
    }
    return value;
}

}  // namespace

const char* genre_name(int index) { return kGenreNames[static_cast<size_t>(index)]; }

int lookup_genre(std::string_view text) {
    const int number = genre_by_number(text);
    if (number != kGenreNameUnknown) return number;
    // The exact pass runs over all names before any abbreviation is tried, so an exact name always
    // beats an abbreviation match at a lower index.
    for (int i = 0; i < kId3GenreCount; ++i) {
        if (equal_ignoring_case(text, kGenreNames[static_cast<size_t>(i)])) return i;
    }
    for (int i = 0; i < kId3GenreCount; ++i) {
        if (abbreviation_matches(text, kGenreNames[static_cast<size_t>(i)])) return i;
    }
    return kGenreNameUnknown;
}

}  // namespace vorn

extern "C" void encoder_id3_list_genres(EncoderGenreCallback callback, void* user) {
    if (callback == nullptr) return;
    // The callback gets the genres by name, so a list of indexes is sorted instead of the names
    // themselves.
    std::array<int, vorn::kId3GenreCount> order;
    std::iota(order.begin(), order.end(), 0);
    // Alphabetical as a reader expects it: letters compared without case.
    std::stable_sort(order.begin(), order.end(), [](int a, int b) {
        const std::string_view x = vorn::genre_name(a);
        const std::string_view y = vorn::genre_name(b);
        // Letters are compared case-folded and then by length, so "Bass" comes before "BritPop"
        // and "Rock" before "Rock & Roll".
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                            [](char p, char q) { return vorn::lower(p) < vorn::lower(q); });
    });
    // Each callback receives the ID3v1 index, not the position in the sorted order.
    for (int index : order) callback(index, vorn::genre_name(index), user);
}

extern "C" int encoder_id3_lookup_genre(const char* text) {
    // A null text is reported the same way as an unknown name.
    if (text == nullptr) return vorn::kGenreNameUnknown;
    return vorn::lookup_genre(text);
}
