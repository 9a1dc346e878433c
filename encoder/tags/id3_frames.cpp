// ID3v2 frame strings, the storage rule of the frame list and the frame
// classes.
#include "tags/id3_frames.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "tags/id3_genres.h"

namespace vorn {
namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;
// A mark in reversed byte order; utf16_text then swaps every unit after it.
constexpr char16_t kSwappedByteOrderMark = 0xFFFE;
// Used when neither the caller nor the tag gives a language.
constexpr char kDefaultLanguage[kId3LanguageBytes] = {'e', 'n', 'g'};

constexpr uint32_t kComm = id3_frame_id("COMM");
constexpr uint32_t kTxxx = id3_frame_id("TXXX");
constexpr uint32_t kWxxx = id3_frame_id("WXXX");
constexpr uint32_t kTcon = id3_frame_id("TCON");
constexpr uint32_t kUser = id3_frame_id("USER");
constexpr uint32_t kWfed = id3_frame_id("WFED");
constexpr uint32_t kPcst = id3_frame_id("PCST");

// Frames of which a tag may hold several, told apart by language and description.
constexpr uint32_t kMultiInstanceIds[] = {
    id3_frame_id("AENC"), id3_frame_id("APIC"), id3_frame_id("COMM"), id3_frame_id("ENCR"),
    id3_frame_id("GEOB"), id3_frame_id("GRID"), id3_frame_id("LINK"), id3_frame_id("PCNT"),
    id3_frame_id("PRIV"), id3_frame_id("SYLT"), id3_frame_id("TXXX"), id3_frame_id("WXXX")};

bool is_multi_instance(uint32_t frame_id) {
    return std::find(std::begin(kMultiInstanceIds), std::end(kMultiInstanceIds), frame_id) !=
           std::end(kMultiInstanceIds);
}

char16_t swap_bytes(char16_t unit) { return static_cast<char16_t>((unit >> 8) | (unit << 8)); }

// Languages compare without case, with control characters and blanks alike.
char language_key(char c) {
    const auto u = static_cast<unsigned char>(c);
    // So "ENG" matches "eng", and a zero byte matches a blank.
    return u <= ' ' ? ' ' : static_cast<char>(std::tolower(u));
}

bool same_language(const char* a, const char* b) {
    for (int i = 0; i < kId3LanguageBytes; ++i) {
        if (language_key(a[i]) != language_key(b[i])) return false;
    }
    return true;
}

// The characters of a string as code values, so that descriptions given in
// different encodings compare by what they say.
std::u32string characters_of(const Id3Text& text) {
    std::u32string out;
    // UTF-16 units after the mark are taken one by one, so a surrogate pair stays two values.
    if (text.is_utf16()) {
        for (size_t i = 1; i < text.units.size(); ++i) out.push_back(text.units[i]);
        return out;
    }
    const std::string& b = text.bytes;
    for (size_t i = 0; i < b.size();) {
        const auto lead = static_cast<unsigned char>(b[i]);
        int extra = 0;
        if (text.encoding == Id3Encoding::kUtf8) extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // Latin-1 bytes, ASCII bytes and a UTF-8 sequence that would run past the end are each
        // taken as the byte's own value.
        if (extra == 0 || i + static_cast<size_t>(extra) >= b.size()) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // The lead byte keeps 5, 4 or 3 payload bits for 1, 2 or 3 extra bytes: C3 A9 gives (3 <<
        // 6) | 0x29 = 0xE9, the same value as the Latin-1 byte E9.
        char32_t c = lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3F);
        out.push_back(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

void effective_language(const Id3Tag& tag, const char* given, char* out) {
    const char* source = given != nullptr ? given : tag.language;
    // An empty tag language falls back to the default; only its first byte is tested.
    if (source[0] == '\0') source = kDefaultLanguage;
    for (int i = 0; i < kId3LanguageBytes; ++i) out[i] = source[i];
}

Id3Frame* find_frame(Id3Tag& tag, uint32_t frame_id, const char* language, const Id3Text& description) {
    // Single-instance frames match on ID alone, whatever their language or description;
    // multi-instance frames also need the same language and the same description characters.
    const bool multi = is_multi_instance(frame_id);
    const std::u32string key = multi ? characters_of(description) : std::u32string();
    for (Id3Frame& frame : tag.frames) {
        if (frame.frame_id != frame_id) continue;
        if (!multi) return &frame;
        if (same_language(frame.language, language) && characters_of(frame.description) == key) return &frame;
    }
    return nullptr;
}

// Splits "description=text" at its first "="; false when there is none.
bool split_at_equals(const Id3Text& value, Id3Text& description, Id3Text& text) {
    description = empty_text(value.encoding);
    text = empty_text(value.encoding);
    if (value.is_utf16()) {
        // The search starts after the mark, and each half is appended behind its own mark, so
        // mark, "a", "=", "b" splits into mark "a" and mark "b".
        const size_t at = value.units.find(u'=', 1);
        if (at == std::u16string::npos) return false;
        description.units.append(value.units, 1, at - 1);
        text.units.append(value.units, at + 1);
        return true;
    }
    const size_t at = value.bytes.find('=');
    // Only the first "=" splits: "desc=a=b" gives "desc" and "a=b".
    if (at == std::string::npos) return false;
    description.bytes = value.bytes.substr(0, at);
    text.bytes = value.bytes.substr(at + 1);
    return true;
}

}  // namespace

Id3Text latin1_text(std::string_view bytes) {
    Id3Text t;
    t.encoding = Id3Encoding::kLatin1;
    t.bytes.assign(bytes);
    return t;
}

Id3Text utf8_text(std::string_view bytes) {
    Id3Text t;
    t.encoding = Id3Encoding::kUtf8;
    t.bytes.assign(bytes);
    return t;
}

Id3Text utf16_text(const uint16_t* units) {
    Id3Text t = empty_text(Id3Encoding::kUtf16);
    if (units == nullptr) return t;
    size_t n = 0;
    while (units[n] != 0) ++n;
    size_t first = 0;
    bool swapped = false;
    if (n > 0 && (units[0] == kByteOrderMark || units[0] == kSwappedByteOrderMark)) {
        swapped = units[0] == kSwappedByteOrderMark;
        first = 1;
    }
    // Room for the units after any mark, plus the leading kByteOrderMark that every result
    // carries.
    t.units.reserve(n + 1 - first);
    for (size_t i = first; i < n; ++i) {
        const auto unit = static_cast<char16_t>(units[i]);
        t.units.push_back(swapped ? swap_bytes(unit) : unit);
    }
    return t;
}

Id3Text empty_text(Id3Encoding encoding) {
    Id3Text t;
    t.encoding = encoding;
    // UTF-16 text always starts with a native mark, which the readers in this file skip at
    // units[0].
    if (encoding == Id3Encoding::kUtf16) t.units.assign(1, kByteOrderMark);
    return t;
}

Id3Text field_text(const Id3Tag& tag, std::string_view latin1) {
    // Without kId3Utf8V2 the bytes are kept as Latin-1.
    if ((tag.tag_flags & kId3Utf8V2) == 0) return latin1_text(latin1);
    // ISO-8859-1 is the first block of Unicode: two bytes for the upper half.
    Id3Text t = utf8_text({});
    for (char c : latin1) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            t.bytes.push_back(c);
        } else {
            // Bytes 0x80 and above become two UTF-8 bytes: 0xE9 gives C3 A9.
            t.bytes.push_back(static_cast<char>(0xC0 | (u >> 6)));
            t.bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return t;
}

bool text_as_single_bytes(const Id3Text& text, std::string& out) {
    if (!text.is_utf16()) {
        out = text.bytes;
        return true;
    }
    out.clear();
    for (size_t i = 1; i < text.units.size(); ++i) {
        // A unit above 0xFF has no single-byte form, so set_genre_value then treats the text as an
        // unknown genre name.
        if (text.units[i] > 0xFF) return false;
        out.push_back(static_cast<char>(text.units[i]));
    }
    return true;
}

uint32_t parse_frame_id(std::string_view id) {
    if (id.size() != 4) return 0;
    uint32_t value = 0;
    for (char c : id) {
        // Only digits and upper-case letters pass, so "tit2" or "TIT" gives 0; the first character
        // ends up in the top byte, which set_frame_by_class reads with frame_id >> 24.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return 0;
        value = (value << 8) | static_cast<uint8_t>(c);
    }
    return value;
}

void store_frame(Id3Tag& tag, uint32_t frame_id, const char* language, bool has_description,
                 const Id3Text& description, const Id3Text& text) {
    char lang[kId3LanguageBytes];
    effective_language(tag, language, lang);
    // A matching frame keeps its language and its place in the list; otherwise a new frame is
    // appended at the end.
    if (Id3Frame* frame = find_frame(tag, frame_id, lang, description)) {
        // Copies are made before any field changes, so a failed copy leaves the frame as it was,
        // and a description or text taken from this same frame is read before it is overwritten.
        Id3Text new_description = description;
        Id3Text new_text = text;
        frame->has_description = has_description;
        frame->description = std::move(new_description);
        frame->text = std::move(new_text);
        return;
    }
    Id3Frame frame;
    frame.frame_id = frame_id;
    std::memcpy(frame.language, lang, sizeof lang);
    frame.has_description = has_description;
    frame.description = description;
    frame.text = text;
    tag.frames.push_back(std::move(frame));
}

int set_genre_value(Id3Tag& tag, const Id3Text& value) {
    std::string name;
    // A name that cannot be read as single bytes counts as unknown and takes the custom branch
    // below.
    const int genre = text_as_single_bytes(value, name) ? lookup_genre(name) : kGenreNameUnknown;
    // A number beyond the genre list is rejected without storing anything.
    if (genre == kGenreNumberBeyondList) return kId3Malformed;
    if (genre >= 0) {
        // A listed genre is stored under its list name in the tag's encoding, not as the text
        // given.
        store_frame(tag, kTcon, nullptr, false, Id3Text{}, field_text(tag, genre_name(genre)));
        tag.genre = genre;
        tag.tag_flags |= kId3Changed;
        return 0;
    }
    // Only ID3v2 can carry a genre outside the list.
    store_frame(tag, kTcon, nullptr, false, Id3Text{}, value);
    tag.genre = kId3GenreOther;
    tag.tag_flags |= kId3Changed | kId3AddV2;
    return 0;
}

int set_frame_by_class(Id3Tag& tag, uint32_t frame_id, const Id3Text& value) {
    if (frame_id == kComm || frame_id == kTxxx || frame_id == kWxxx) {
        Id3Text description;
        Id3Text text;
        // These frames need "description=text"; without an "=" nothing is stored.
        if (!split_at_equals(value, description, text)) return kId3NoDescription;
        store_frame(tag, frame_id, nullptr, true, description, text);
        return 0;
    }
    if (frame_id == kTcon) return set_genre_value(tag, value);
    if (frame_id == kUser || frame_id == kWfed) {
        Id3Text text = empty_text(value.encoding);
        // The terms of use end the USER frame: a UTF-16 mark there would be
        // read as part of them. WFED keeps the mark its URL length counts on.
        if (frame_id == kUser) text.units.clear();
        // USER and WFED take the whole value as their description, with an empty text after it.
        store_frame(tag, frame_id, nullptr, true, value, text);
        return 0;
    }
    const char first = static_cast<char>(frame_id >> 24);
    // PCST and any other ID starting with T or W store the value as plain text; every other ID is
    // unsupported.
    if (frame_id == kPcst || first == 'T' || first == 'W') {
        store_frame(tag, frame_id, nullptr, false, Id3Text{}, value);
        return 0;
    }
    return kId3UnsupportedFrame;
}

}  // namespace vorn
