/*
 * Validates and converts UTF-8 text for tag writing. One private decoder, next_code_point, walks a
 * string one character at a time, and every public routine except latin1_to_utf8 loops over it.
 * The decoder rejects overlong forms, encoded surrogates and values past U+10FFFF. The validating
 * routines and the Latin-1 converter therefore fail on such text, while the UTF-16 converter turns
 * each rejected byte into U+FFFD and carries on.
 */
#include "frontend/text_convert.h"

namespace vorn {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kByteOrderMark = 0xFEFF;
constexpr char32_t kLastCodePoint = 0x10FFFF;

// Decodes the character at `pos` and advances past it. Returns false for an
// invalid sequence (then `pos` moves past its first byte only).
bool next_code_point(const std::string& text, size_t& pos, char32_t& cp) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    int extra = 0;
    char32_t min_value = 0;
    if (lead < 0x80) {
        cp = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
        min_value = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
        min_value = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
        min_value = 0x10000;
    } else {
        ++pos;
        return false;
    }
    // Every continuation byte must lie inside the text. With a two-byte lead at pos 0, a text of
    // size 1 gives 0 + 1 >= 1 and fails, while size 2 passes.
    if (pos + size_t(extra) >= text.size()) {
        ++pos;
        return false;
    }
    for (int i = 1; i <= extra; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[pos + size_t(i)]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return false;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    // min_value rejects overlong forms: C0 80 builds cp 0, which is below 0x80, so it fails. Leads
    // F5 to F7 pass the lead mask but build values above U+10FFFF, which this check catches.
    if (cp < min_value || cp > kLastCodePoint || surrogate) {
        ++pos;
        return false;
    }
    pos += size_t(extra) + 1;
    return true;
}

}  // namespace

// Converts into a local string and assigns only on success, so a failure leaves the output cleared
// rather than half-written.
bool utf8_to_latin1(const std::string& text, std::string& latin1) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        if (!next_code_point(text, pos, cp)) {
            latin1.clear();
            return false;
        }
        out.push_back(cp <= 0xFF ? char(static_cast<unsigned char>(cp)) : kLatin1Default);
    }
    latin1 = out;
    return true;
}

bool utf8_fits_latin1(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        if (!next_code_point(text, pos, cp) || cp > 0xFF) return false;
    }
    return true;
}

bool is_utf8(std::string_view bytes) {
    const std::string text(bytes);
    size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        if (!next_code_point(text, pos, cp)) return false;
    }
    return true;
}

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out.push_back(c);
        } else {
            // Bytes 0x80 to 0xFF take two UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
            // 0xA9.
            out.push_back(char(0xC0 | (u >> 6)));
            out.push_back(char(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

std::vector<uint16_t> utf8_to_utf16_with_bom(const std::string& text) {
    std::vector<uint16_t> units = {uint16_t(kByteOrderMark)};
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        if (!next_code_point(text, pos, cp)) cp = kReplacement;
        // Values past U+FFFF split into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose
        // top ten bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(uint16_t(0xD800 + (cp >> 10)));
            units.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(uint16_t(cp));
        }
    }
    units.push_back(0);
    return units;
}

}  // namespace vorn
