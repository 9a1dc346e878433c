// Tags put into the encoder's own output.
#include "tags/id3_stream.h"

#include <new>
#include <span>
#include <vector>

#include "bitstream/bitstream.h"
#include "config/messages.h"
#include "tags/id3_render.h"

namespace vorn {
namespace {

// The Xing/Info placeholder (at most this long) follows the tag in the same
// buffer before anything is copied out.
constexpr size_t kRoomForFirstFrame = 2880;

// Appends bytes, one call per run of equal bytes (the padding is one run).
void add_bytes(EncoderState& state, std::span<const unsigned char> bytes) {
    for (size_t i = 0; i < bytes.size();) {
        size_t run = 1;
        while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
        add_stream_bytes(state, bytes[i], static_cast<int>(run));
        i += run;
    }
}

size_t free_bytes(const BitstreamBuffer& b) {
    const long used = long{b.byte_index} + 1;
    return b.buf_size > used ? static_cast<size_t>(b.buf_size - used) : 0;
}

}  // namespace

void put_id3v2_into_stream(const EncoderParams& params, EncoderState& state) {
    Id3Tag& tag = state.id3;
    if ((tag.tag_flags & kId3V1Only) != 0 || (tag.tag_flags & kId3Changed) == 0) return;
    try {
        const size_t size = render_id3v2(tag, params, nullptr, 0);
        if (size == 0) return;
        if (size + kRoomForFirstFrame > free_bytes(state.bitstream)) {
            report_error(state,
                         "Error: the ID3v2 tag (%zu bytes) does not fit into the output buffer; it is left out\n",
                         size);
            return;
        }
        std::vector<unsigned char> bytes(size);
        if (render_id3v2(tag, params, bytes.data(), bytes.size()) != size) return;
        add_bytes(state, bytes);
    } catch (const std::bad_alloc&) {
        report_error(state, "Error: no memory for the ID3v2 tag; it is left out\n");
    }
}

void put_id3v1_into_stream(EncoderState& state) {
    unsigned char bytes[kId3v1Bytes];
    if (render_id3v1(state.id3, bytes, sizeof bytes) != kId3v1Bytes) return;
    add_bytes(state, bytes);
}

}  // namespace vorn
