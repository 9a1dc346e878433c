// Fuzzes the ID3 interface: the input is a list of setter calls (an
// operation byte followed by NUL-terminated arguments) on a fresh handle;
// afterwards both tags are rendered and read back. Whatever was set, the
// ID3v2 tag must have the size it announced, a header size that matches,
// frames that fill it exactly up to zero padding and, in version 2.3, no
// UTF-8 encoding byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/encoder.h"

namespace {

constexpr size_t kMaxOperations = 64;
constexpr int kOperationCount = 25;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t byte() { return done() ? 0 : data[at++]; }
    // Bytes up to the next NUL (consumed) or the end.
    std::string text() {
        std::string s;
        while (!done() && data[at] != 0) s.push_back(static_cast<char>(data[at++]));
        if (!done()) ++at;
        return s;
    }
};

std::vector<uint16_t> units_of(const std::string& s) {
    std::vector<uint16_t> u;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        const auto unit = static_cast<uint16_t>(static_cast<uint8_t>(s[i]) | (static_cast<uint8_t>(s[i + 1]) << 8));
        if (unit == 0) break;
        u.push_back(unit);
    }
    u.push_back(0);
    return u;
}

void check(bool condition) {
    if (!condition) std::abort();
}

uint32_t synchsafe(const unsigned char* p) { return (p[0] << 21) | (p[1] << 14) | (p[2] << 7) | p[3]; }
uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void check_v2(const std::vector<unsigned char>& tag) {
    check(tag.size() >= 10 && std::memcmp(tag.data(), "ID3", 3) == 0);
    const int version = tag[3];
    check(version == 3 || version == 4);
    check(synchsafe(&tag[6]) + 10 == tag.size());
    size_t at = 10;
    while (at + 10 <= tag.size() && tag[at] != 0) {
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = tag[at + i];
            check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        }
        const uint32_t size = version == 4 ? synchsafe(&tag[at + 4]) : be32(&tag[at + 4]);
        check(size > 0 && at + 10 + size <= tag.size());
        // Version 2.3 has no UTF-8 encoding byte. URL frames may start with
        // their URL instead of an encoding byte, so they are not checked.
        if (version == 3 && tag[at] != 'W') check(tag[at + 10] != 3);
        at += 10 + size;
    }
    for (; at < tag.size(); ++at) check(tag[at] == 0);
}

void apply(EncoderParams* h, Reader& in) {
    const int op = in.byte() % kOperationCount;
    const std::string a = in.text();
    switch (op) {
        case 0: encoder_id3_reset(h); break;
        case 1: encoder_id3_force_v2(h); break;
        case 2: encoder_id3_force_v2_utf8(h); break;
        case 3: encoder_id3_only_v1(h); break;
        case 4: encoder_id3_only_v2(h); break;
        case 5: encoder_id3_pad_v1_spaces(h); break;
        case 6: encoder_id3_pad_v2_default(h); break;
        case 7: encoder_id3_set_padding(h, std::strtoul(a.c_str(), nullptr, 10)); break;
        case 8: encoder_id3_set_title(h, a.c_str()); break;
        case 9: encoder_id3_set_artist(h, a.c_str()); break;
        case 10: encoder_id3_set_album(h, a.c_str()); break;
        case 11: encoder_id3_set_year(h, a.c_str()); break;
        case 12: encoder_id3_set_comment(h, a.c_str()); break;
        case 13: encoder_id3_set_track(h, a.c_str()); break;
        case 14: encoder_id3_set_genre(h, a.c_str()); break;
        case 15: encoder_id3_set_frame_text(h, a.c_str()); break;
        case 16: encoder_id3_set_frame_text_utf8(h, a.c_str()); break;
        case 17: encoder_id3_set_frame_text_utf16(h, units_of(a).data()); break;
        case 18: encoder_id3_set_text_utf8(h, a.c_str(), in.text().c_str()); break;
        case 19: encoder_id3_set_text_utf16(h, a.c_str(), units_of(in.text()).data()); break;
        case 20: {
            const std::string description = in.text();
            encoder_id3_set_comment_u8(h, a.c_str(), description.c_str(), in.text().c_str());
            break;
        }
        case 21: {
            const std::vector<uint16_t> description = units_of(in.text());
            encoder_id3_set_comment_u16(h, a.c_str(), description.data(), units_of(in.text()).data());
            break;
        }
        case 22: encoder_id3_set_album_art(h, a.data(), a.size()); break;
        case 23: encoder_id3_set_album_art(h, nullptr, 0); break;
        default: encoder_set_expected_samples(h, static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 10))); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EncoderParams* h = encoder_create();
    if (h == nullptr) return 0;
    encoder_set_error_callback(h, nullptr);
    Reader in{data, size};
    for (size_t n = 0; n < kMaxOperations && !in.done(); ++n) apply(h, in);

    unsigned char v1[128];
    const size_t v1_size = encoder_render_id3v1(h, v1, sizeof v1);
    check(v1_size == 0 || (v1_size == 128 && std::memcmp(v1, "TAG", 3) == 0));

    const size_t v2_size = encoder_render_id3v2(h, nullptr, 0);
    if (v2_size > 0) {
        std::vector<unsigned char> tag(v2_size);
        check(encoder_render_id3v2(h, tag.data(), tag.size()) == v2_size);
        check_v2(tag);
    }
    encoder_close(h);
    return 0;
}
