#include "frontend/wave_info.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/input_stream.h"
#include "frontend/text_convert.h"

namespace vorn {
namespace {

// INFO texts and the fields they are filed under.
struct InfoField {
    char id[5];
    const char* field;
};
constexpr InfoField kInfoFields[] = {
    {"INAM", "TITLE"},       {"IART", "ARTIST"}, {"IPRD", "ALBUM"},   {"ICRD", "DATE"},      {"ITRK", "TRACKNUMBER"},
    {"IPRT", "TRACKNUMBER"}, {"IGNR", "GENRE"},  {"ICMT", "COMMENT"}, {"ICOP", "COPYRIGHT"},
};

// A text longer than this is no tag but something else: it is skipped.
constexpr uint32_t kMaxInfoText = 65536;
// Chunks after the sample data that are looked at, at most.
constexpr int kMaxTrailingChunks = 20;

constexpr uint64_t pad(uint64_t size) { return size + (size & 1u); }

const char* field_of(uint32_t id) {
    for (const InfoField& f : kInfoFields) {
        if (fourcc(f.id) == id) return f.field;
    }
    return nullptr;
}

// INFO texts are meant to be plain text in the writer's code page: most
// programs write UTF-8 today, older ones ISO-8859-1. Text up to the first 0
// byte, without trailing blanks.
std::string info_text(const std::vector<char>& bytes) {
    size_t n = 0;
    while (n < bytes.size() && bytes[n] != 0) ++n;
    while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == '\n' || bytes[n - 1] == '\r')) --n;
    const std::string_view text(bytes.data(), n);
    return is_utf8(text) ? std::string(text) : latin1_to_utf8(text);
}

// The sub-chunks of an INFO list, `size` bytes.
bool read_info_list(FILE* stream, uint64_t size, SourceTags& tags, int silent) {
    while (size >= 8) {
        uint32_t id = 0;
        uint32_t length = 0;
        if (!read_u32_be(stream, id) || !read_u32_le(stream, length)) return false;
        size -= 8;
        const uint64_t padded = std::min<uint64_t>(pad(length), size);
        const char* field = field_of(id);
        if (field != nullptr && length <= kMaxInfoText && length <= size) {
            std::vector<char> text(length);
            if (!read_exact(stream, text.data(), length)) return false;
            add_source_field(tags, field, info_text(text));
            if (!skip_bytes(stream, int64_t(padded - length), silent)) return false;
        } else if (!skip_bytes(stream, int64_t(padded), silent)) {
            return false;
        }
        size -= padded;
    }
    return skip_bytes(stream, int64_t(size), silent);
}

}  // namespace

bool read_wave_list_chunk(FILE* stream, uint64_t size, SourceTags& tags, int silent) {
    uint32_t type = 0;
    if (size < 4) return skip_bytes(stream, int64_t(size), silent);
    if (!read_u32_be(stream, type)) return false;
    if (type != fourcc("INFO")) return skip_bytes(stream, int64_t(size - 4), silent);
    return read_info_list(stream, size - 4, tags, silent);
}

bool read_wave_info_after_data(uint64_t data_bytes, const FrontendOptions& options, AudioReader& reader) {
    FILE* stream = reader.stream;
    const int silent = reader.silent;
    SourceTags& tags = reader.source_tags;
    if (options.tags.no_source_tags || options.ignore_length || reader.total_samples < 0 || stream_is_pipe(stream)) {
        return true;
    }
    const off_t start = ftello(stream);
    if (start < 0 || fseeko(stream, off_t(pad(data_bytes)), SEEK_CUR) != 0) return true;
    for (int chunk = 0; chunk < kMaxTrailingChunks; ++chunk) {
        uint32_t id = 0;
        uint32_t size = 0;
        if (!read_u32_be(stream, id) || !read_u32_le(stream, size)) break;
        if (id == fourcc("LIST")) {
            if (!read_wave_list_chunk(stream, pad(size), tags, silent)) break;
        } else if (fseeko(stream, off_t(pad(size)), SEEK_CUR) != 0) {
            break;
        }
    }
    clearerr(stream);
    return fseeko(stream, start, SEEK_SET) == 0;
}

}  // namespace vorn
