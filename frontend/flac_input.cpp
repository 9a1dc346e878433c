/*
 * Reads FLAC input, either native or carried in Ogg, through libFLAC's stream decoder.
 * recognise_flac looks at the first bytes, skipping an ID3v2 tag before native FLAC, and keeps
 * what it read as a prefix. open_flac builds a FlacSource whose read callback serves that prefix
 * before the stream, decodes the metadata, and stores the source in the reader. Each read_flac
 * overload takes samples from the last decoded frame, held top-aligned in `pending`, decoding
 * another frame only once that one is used up. The callbacks record only the first damage; finish
 * reports it once decoding stops and sets reader.damaged.
 */
#include "frontend/flac_input.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "frontend/console.h"
#include "frontend/input_stream.h"
#include "frontend/source_tags.h"

namespace vorn {

// The decoder of one FLAC input, what it read from the metadata, and the
// samples of the frame decoded last that are still to be delivered.
struct FlacSource {
    // Owned here; FlacSourceDeleter deletes it together with the source.
    FLAC__StreamDecoder* decoder = nullptr;
    // The reader's stream; nothing in this code closes it.
    FILE* stream = nullptr;
    // Bytes read while recognising the stream, handed to the decoder first.
    std::vector<unsigned char> prefix;
    // Prefix bytes already handed out; once it equals the prefix size, reads go to the stream.
    size_t prefix_used = 0;
    // Set by a stream error or a failed allocation; it stops decoding and makes a read that
    // delivered nothing return -1.
    bool read_failed = false;
    std::string name;

    bool have_info = false;
    FlacStreamInfo info;
    // Set only while open_flac reads the metadata, then cleared.
    SourceTags* tags = nullptr;  // null when the tags are not wanted
    // Before it is set, a BAD_METADATA error only marks the metadata damaged and leaves the audio
    // alone.
    bool metadata_read = false;
    bool metadata_damaged = false;

    // One decoded frame, each sample in the top bits of an int32.
    std::vector<int32_t> pending[2];
    // Samples from pending_used up to pending_count are still to be delivered; when the two are
    // equal the frame is used up.
    size_t pending_used = 0;
    size_t pending_count = 0;
    uint64_t decoded = 0;  // samples per channel the decoder delivered

    // The first damage: libFLAC's error status, or kFormatChange.
    int damage = kNoDamage;
    // The count of samples decoded when the first damage was noted.
    uint64_t damage_at = 0;
    bool damage_at_end = false;  // found when the whole input had been read
    // Set by finish, so later reads return false without touching the decoder again.
    bool finished = false;

    // Negative, so these never collide with libFLAC's error statuses, whose values are
    // non-negative.
    static constexpr int kNoDamage = -1;
    static constexpr int kFormatChange = -2;
    static constexpr int kUndecodable = -3;
};

// Accepts null; the decoder is deleted before the struct that points to it.
void FlacSourceDeleter::operator()(FlacSource* source) const {
    if (source == nullptr) return;
    if (source->decoder != nullptr) FLAC__stream_decoder_delete(source->decoder);
    delete source;
}

namespace {

// Compared with the magic shifted right by 8, that is, with the first three of the four bytes
// read.
constexpr uint32_t kId3Magic = 0x494433;  // "ID3", the top three bytes of the first four
constexpr size_t kId3HeaderRest = 6;      // version minor, flags, four size bytes
constexpr unsigned kId3FooterFlag = 0x10;
constexpr int64_t kId3FooterBytes = 10;
constexpr size_t kOggPageHeaderRest = 23;  // after "OggS": up to and with the segment count
constexpr unsigned char kOggFlacPacket[] = {0x7F, 'F', 'L', 'A', 'C'};

// Grows the vector by `count` and reads into the new end, keeping the bytes already there.
bool read_into(FILE* stream, std::vector<unsigned char>& bytes, size_t count) {
    const size_t at = bytes.size();
    bytes.resize(at + count);
    return read_exact(stream, bytes.data() + at, count);
}

// Pushes the four magic bytes in big-endian order, restoring them as they stood in the stream, so
// the decoder sees the stream from its first byte.
void put_magic(std::vector<unsigned char>& bytes, uint32_t magic) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(magic >> shift));
}

// Skips an ID3v2 tag whose first four bytes were read; false on a short
// stream.
bool skip_id3v2(FILE* stream, int silent) {
    unsigned char rest[kId3HeaderRest];
    // rest[1] holds the flags and rest[2..5] the size, read after the four bytes of magic already
    // consumed.
    if (!read_exact(stream, rest, sizeof rest)) return false;
    int64_t size = 0;
    // Seven bits per size byte: the bytes 00 00 02 01 give (2 << 7) | 1 = 257.
    for (int i = 2; i < 6; ++i) size = (size << 7) | (rest[i] & 0x7F);
    // The size excludes the 10-byte header already read; a footer adds another 10 bytes.
    if (rest[1] & kId3FooterFlag) size += kId3FooterBytes;
    return skip_bytes(stream, size, silent);
}

// An Ogg stream carries FLAC when its first packet starts 0x7F "FLAC".
bool ogg_holds_flac(FILE* stream, std::vector<unsigned char>& prefix) {
    // The last of these bytes is the page's segment count.
    if (!read_into(stream, prefix, kOggPageHeaderRest)) return false;
    const size_t segments = prefix.back();
    // Reads the segment table and the first five bytes of the first packet. With one segment that
    // is 6 bytes, and the last five are compared.
    if (!read_into(stream, prefix, segments + sizeof kOggFlacPacket)) return false;
    return std::memcmp(prefix.data() + prefix.size() - sizeof kOggFlacPacket, kOggFlacPacket,
                       sizeof kOggFlacPacket) == 0;
}

FLAC__StreamDecoderReadStatus read_callback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                            void* client) {
    auto* source = static_cast<FlacSource*>(client);
    const size_t want = *bytes;
    // The prefix is served first; only the part it cannot cover is read from the stream.
    size_t got = std::min(want, source->prefix.size() - source->prefix_used);
    std::memcpy(buffer, source->prefix.data() + source->prefix_used, got);
    source->prefix_used += got;
    if (got < want) got += fread(buffer + got, 1, want - got, source->stream);
    *bytes = got;
    // Any bytes mean continue. Zero bytes with a stream error abort the decode; zero bytes without
    // one are the end of the stream.
    if (got > 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    if (ferror(source->stream)) {
        source->read_failed = true;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// Only the first damage is kept, with the sample count at that moment and whether the input had
// already been read to its end.
void note_damage(FlacSource& source, int damage) {
    if (source.damage != FlacSource::kNoDamage) return;
    source.damage = damage;
    source.damage_at = source.decoded;
    source.damage_at_end = feof(source.stream) != 0;
}

// A frame that breaks off where the input ends: the file was cut short.
bool ends_inside_a_frame(const FlacSource& source) {
    // These statuses mean a broken frame, which counts as a cut-short file only when the input was
    // read to its end.
    const bool frame_broken = source.damage == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC ||
                              source.damage == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER ||
                              source.damage == FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM;
    return frame_broken && source.damage_at_end;
}

FLAC__StreamDecoderWriteStatus write_callback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* client) {
    auto* source = static_cast<FlacSource*>(client);
    // Once damage is noted no further frame is accepted, so nothing past the damage is delivered.
    if (source->damage != FlacSource::kNoDamage) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const FLAC__FrameHeader& header = frame->header;
    const FlacStreamInfo& info = source->info;
    // Every frame must match STREAMINFO; a mismatch counts as damage rather than being converted.
    if (int(header.channels) != info.channels || int(header.bits_per_sample) != info.bits_per_sample ||
        int(header.sample_rate) != info.sample_rate) {
        note_damage(*source, FlacSource::kFormatChange);
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const size_t n = header.blocksize;
    // The shift puts samples in the top bits: 16-bit samples move left by 16 and 24-bit ones by 8.
    const int shift = 32 - info.bits_per_sample;
    try {
        for (int ch = 0; ch < info.channels; ++ch) {
            std::vector<int32_t>& out = source->pending[ch];
            if (out.size() < n) out.resize(n);
            // The shift is done on uint32, so negative samples shift with their bits kept.
            for (size_t i = 0; i < n; ++i) out[i] = int32_t(uint32_t(buffer[ch][i]) << shift);
        }
    } catch (const std::bad_alloc&) {
        source->read_failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // A new frame replaces the pending one; frames are decoded only when the previous one is used
    // up.
    source->pending_used = 0;
    source->pending_count = n;
    source->decoded += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void take_comments(SourceTags& tags, const FLAC__StreamMetadata_VorbisComment& comments) {
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
        const FLAC__StreamMetadata_VorbisComment_Entry& entry = comments.comments[i];
        if (entry.entry == nullptr) continue;
        const std::string_view text(reinterpret_cast<const char*>(entry.entry), entry.length);
        // The split is at the first '=', so ARTIST=A=B gives the name ARTIST and the value A=B;
        // entries with no '=' are skipped.
        const size_t equals = text.find('=');
        if (equals != std::string_view::npos) add_source_field(tags, text.substr(0, equals), text.substr(equals + 1));
    }
}

void metadata_callback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
    auto* source = static_cast<FlacSource*>(client);
    // STREAMINFO is always taken; comments and pictures only while `tags` is set, which is during
    // open_flac.
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
        source->have_info = true;
        source->info.channels = int(info.channels);
        source->info.sample_rate = int(info.sample_rate);
        source->info.bits_per_sample = int(info.bits_per_sample);
        source->info.total_samples = info.total_samples;
    } else if (source->tags != nullptr && metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        take_comments(*source->tags, metadata->data.vorbis_comment);
    } else if (source->tags != nullptr && metadata->type == FLAC__METADATA_TYPE_PICTURE) {
        const FLAC__StreamMetadata_Picture& picture = metadata->data.picture;
        add_source_picture(*source->tags, int(picture.type), picture.data, picture.data_length);
    }
}

void error_callback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    auto* source = static_cast<FlacSource*>(client);
    // A damaged tag or picture block costs the tags, not the audio.
    if (!source->metadata_read && status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA) {
        source->metadata_damaged = true;
        return;
    }
    note_damage(*source, int(status));
}

// The default covers kUndecodable and any status not listed.
const char* damage_text(int damage) {
    switch (damage) {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "the stream loses its frame sync";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "a frame header is damaged";
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "a frame fails its CRC check";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA: return "a metadata block is damaged";
        case FlacSource::kFormatChange: return "a frame changes the channels, sample rate or bit depth";
        default: return "a frame cannot be decoded";
    }
}

// Called once when decoding stops: reports a damaged or truncated stream.
void finish(AudioReader& reader, FlacSource& source) {
    source.finished = true;
    // A read failure is reported by read_samples as a read error, not as damage.
    if (source.read_failed) return;
    const bool ended = FLAC__stream_decoder_get_state(source.decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
    // The announced total is checked only with count_exactly; a total of 0 means STREAMINFO gave
    // none.
    const uint64_t total = reader.count_exactly ? source.info.total_samples : 0;
    const bool missing = source.damage == FlacSource::kNoDamage && total > 0 && source.decoded < total;
    // A clean stop is the end of the stream, with every announced sample and no damage.
    if (ended && !missing && source.damage == FlacSource::kNoDamage) return;
    // Decoding that stopped without a word from libFLAC is damage too.
    const bool cut_short = missing || ends_inside_a_frame(source);
    // Has an effect only when no damage was noted before, so a stop that libFLAC never reported
    // still counts.
    note_damage(source, FlacSource::kUndecodable);
    reader.damaged = 1;
    if (reader.silent >= kSilentNoErrors) return;
    const char* name = source.name.c_str();
    const auto decoded = static_cast<unsigned long long>(source.decoded);
    // With a known total: "ends after 1000 of the 4096 samples". Without one, a cut-short frame.
    // Otherwise the damage and its position.
    if (cut_short && total > 0) {
        error_printf(
            "Error: %s ends after %llu of the %llu samples its FLAC header announces.\n"
            "       The missing samples are not encoded.\n",
            name, decoded, static_cast<unsigned long long>(total));
    } else if (cut_short) {
        error_printf("Error: %s ends inside a FLAC frame after sample %llu. The samples\n"
                     "       of that frame are not encoded.\n", name, decoded);
    } else {
        error_printf("Error: %s is damaged at sample %llu: %s. The samples from\n       there on are not encoded.\n",
                     name, static_cast<unsigned long long>(source.damage_at), damage_text(source.damage));
    }
}

// Decodes frames until one gives samples. False at the end of the stream,
// at its first damage or on a read error.
bool decode_next_frame(AudioReader& reader, FlacSource& source) {
    if (source.finished) return false;
    // process_single may deliver metadata or nothing, so the loop goes on until a frame gives
    // samples.
    while (source.pending_used == source.pending_count) {
        const bool ended = FLAC__stream_decoder_get_state(source.decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
        if (ended || !FLAC__stream_decoder_process_single(source.decoder) || source.damage != FlacSource::kNoDamage ||
            source.read_failed) {
            finish(reader, source);
            return false;
        }
    }
    return true;
}

template <typename T>
T from_top_bits(int32_t sample) {
    // int32 keeps the sample, int16 keeps the top 16 bits, and float divides by 2^31: 0x40000000
    // becomes 0.5.
    if constexpr (std::is_same_v<T, int32_t>) {
        return sample;
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return int16_t(sample >> 16);
    } else {
        return float(sample) * (1.0f / 2147483648.0f);
    }
}

template <typename T>
int read_samples(AudioReader& reader, int wanted, T* left, T* right) {
    FlacSource* source = reader.flac.get();
    if (source == nullptr) return -1;
    int got = 0;
    // Copies across as many frames as needed to fill `wanted` samples per channel, stopping early
    // at the end of the stream or at damage.
    while (got < wanted && (source->pending_used < source->pending_count || decode_next_frame(reader, *source))) {
        const size_t n = std::min(size_t(wanted - got), source->pending_count - source->pending_used);
        const int32_t* l = source->pending[0].data() + source->pending_used;
        for (size_t i = 0; i < n; ++i) left[size_t(got) + i] = from_top_bits<T>(l[i]);
        if (source->info.channels == 2) {
            const int32_t* r = source->pending[1].data() + source->pending_used;
            for (size_t i = 0; i < n; ++i) right[size_t(got) + i] = from_top_bits<T>(r[i]);
        } else {
            std::fill(right + got, right + got + n, T(0));
        }
        source->pending_used += n;
        got += int(n);
    }
    // Samples already copied are returned first; the following call finds the source finished,
    // gets nothing, and returns -1.
    if (got == 0 && source->read_failed) {
        if (reader.silent < kSilentNoErrors) error_printf("Error reading input file\n");
        return -1;
    }
    return got;
}

}  // namespace

// `magic` holds the four bytes already read. After an ID3v2 tag, only native FLAC is accepted.
FlacContainer recognise_flac(FILE* stream, uint32_t magic, std::vector<unsigned char>& prefix, int silent) {
    prefix.clear();
    if ((magic >> 8) == kId3Magic) {
        if (!skip_id3v2(stream, silent) || !read_u32_be(stream, magic)) return FlacContainer::kNone;
        if (magic != fourcc("fLaC")) return FlacContainer::kNone;
    }
    // The prefix replays the consumed bytes to the decoder; for Ogg it also holds the page header
    // and packet bytes that were checked.
    put_magic(prefix, magic);
    if (magic == fourcc("fLaC")) return FlacContainer::kNative;
    if (magic == fourcc("OggS") && ogg_holds_flac(stream, prefix)) return FlacContainer::kOgg;
    return FlacContainer::kNone;
}

bool open_flac(AudioReader& reader, FlacContainer container, std::vector<unsigned char> prefix, const char* name,
               bool want_tags, FlacStreamInfo& info) {
    // Any earlier source is dropped first, so a failed open leaves the reader without one.
    reader.flac.reset();
    std::unique_ptr<FlacSource, FlacSourceDeleter> source(new (std::nothrow) FlacSource);
    if (source == nullptr) return false;
    source->decoder = FLAC__stream_decoder_new();
    // An early return frees the source and its decoder through the deleter.
    if (source->decoder == nullptr) return false;
    source->stream = reader.stream;
    source->prefix = std::move(prefix);
    source->name = name;
    if (want_tags) {
        source->tags = &reader.source_tags;
        // Comments and pictures are requested only when tags are wanted.
        FLAC__stream_decoder_set_metadata_respond(source->decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
        FLAC__stream_decoder_set_metadata_respond(source->decoder, FLAC__METADATA_TYPE_PICTURE);
    }
    const auto init = container == FlacContainer::kOgg ? FLAC__stream_decoder_init_ogg_stream
                                                        : FLAC__stream_decoder_init_stream;
    // With no seek, tell, length or eof callbacks, libFLAC treats the input as unseekable, as with
    // a pipe.
    if (init(source->decoder, read_callback, nullptr, nullptr, nullptr, nullptr, write_callback, metadata_callback,
             error_callback, source.get()) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return false;
    }
    // Its result is not checked here; a missing STREAMINFO or a read failure is checked right
    // after.
    FLAC__stream_decoder_process_until_end_of_metadata(source->decoder);
    source->metadata_read = true;
    // Cleared so that no later metadata block can write into reader.source_tags.
    source->tags = nullptr;
    if (!source->have_info || source->read_failed) return false;
    if (source->metadata_damaged && reader.silent < kSilentNoWarnings) {
        error_printf("Warning: %s has a damaged metadata block; the tags in it are not carried\n", name);
    }
    info = source->info;
    reader.flac = std::move(source);
    return true;
}

// All three overloads run the same template; only the sample conversion differs.
int read_flac(AudioReader& reader, int wanted, int32_t* left, int32_t* right) {
    return read_samples(reader, wanted, left, right);
}
int read_flac(AudioReader& reader, int wanted, int16_t* left, int16_t* right) {
    return read_samples(reader, wanted, left, right);
}
int read_flac(AudioReader& reader, int wanted, float* left, float* right) {
    return read_samples(reader, wanted, left, right);
}

}  // namespace vorn
