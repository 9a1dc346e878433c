// The ID3v1 genre list: names by index, and the lookup of a genre given as
// a number or as a (possibly abbreviated) name.
#pragma once

#include <string_view>

namespace vorn {

constexpr int kGenreNumberBeyondList = -1;
constexpr int kGenreNameUnknown = -2;

// The canonical name of genre `index` (0..147).
const char* genre_name(int index);

// A text made only of digits selects that index (kGenreNumberBeyondList
// above the list). A name is matched first exactly, ignoring case, then as an
// abbreviation ("Alt. Rock" for "Alternative Rock"); the lowest matching
// index wins. kGenreNameUnknown when nothing matches.
int lookup_genre(std::string_view text);

}  // namespace vorn
