/*
 * Makes each call hand out either all of its bytes or none. open_output_sink first puts the bytes
 * held from earlier calls into out. sink_take_stream_bytes then copies bitstream bytes behind them
 * until a batch does not fit. From there start_holding moves what out already has into
 * held_output, and every later byte goes there too. close_output_sink turns a holding call or an
 * error into its result and keeps the call's bytes for the next call.
 */
#include "pipeline/output_sink.h"

#include <cstring>
#include <new>

#include "bitstream/bitstream.h"
#include "encoder/encoder.h"
#include "pipeline/sample_intake.h"

namespace vorn {
namespace {

// From here on the call holds its bytes: those already in out go to the
// (then empty) held output first, so the stream order stays.
bool start_holding(EncoderState& state, OutputSink& sink) {
    std::vector<unsigned char>& held = state.intake.held_output;
    try {
        held.insert(held.end(), sink.out, sink.out + sink.written);
    } catch (const std::bad_alloc&) {
        return false;
    }
    sink.holding = true;
    sink.written = 0;
    return true;
}

}  // namespace

OutputSink open_output_sink(EncoderState& state, unsigned char* out, int out_size) {
    OutputSink sink;
    sink.out = out;
    // No buffer, or a negative size, has room for nothing.
    if (out != nullptr && out_size >= 0) sink.capacity = out_size == 0 ? kUnlimitedCapacity : out_size;
    std::vector<unsigned char>& held = state.intake.held_output;
    if (held.empty()) return sink;
    // Example: with 300 held bytes and an out_size of 200, nothing is copied and the whole call
    // holds, so the held bytes still come first.
    if (held.size() > static_cast<size_t>(sink.capacity)) {
        sink.holding = true;
        return sink;
    }
    std::memcpy(out, held.data(), held.size());
    sink.written = static_cast<int>(held.size());
    held.clear();
    return sink;
}

unsigned char* sink_cursor(const OutputSink& sink) { return sink.holding ? nullptr : sink.out + sink.written; }

int sink_room(const OutputSink& sink) { return sink.holding ? 0 : sink.capacity - sink.written; }

int sink_take_stream_bytes(EncoderState& state, OutputSink& sink, int audio_flag) {
    // Counts the bytes from index 0 through byte_index; zero or less means nothing waits.
    const int waiting = state.bitstream.byte_index + 1;
    if (waiting <= 0) return 0;
    if (!sink.holding && waiting <= sink_room(sink)) {
        const int copied = copy_encoded_bytes(state, sink_cursor(sink), waiting, audio_flag);
        if (copied < 0) return copied;
        sink.written += copied;
        return 0;
    }
    if (!sink.holding && !start_holding(state, sink)) return ENCODER_STATUS_OUT_OF_MEMORY;
    std::vector<unsigned char>& held = state.intake.held_output;
    const size_t at = held.size();
    try {
        held.resize(at + static_cast<size_t>(waiting));
    } catch (const std::bad_alloc&) {
        return ENCODER_STATUS_OUT_OF_MEMORY;
    }
    const int copied = copy_encoded_bytes(state, held.data() + at, waiting, audio_flag);
    return copied < 0 ? copied : 0;
}

int close_output_sink(EncoderState& state, OutputSink& sink, int status) {
    // An error keeps the call's bytes as well, so a negative result leaves no stream bytes in out.
    if (status < 0) {
        if (!sink.holding && !start_holding(state, sink)) return ENCODER_STATUS_OUT_OF_MEMORY;
        return status;
    }
    return sink.holding ? ENCODER_STATUS_BUFFER_TOO_SMALL : sink.written;
}

}  // namespace vorn
