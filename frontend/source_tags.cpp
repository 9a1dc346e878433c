#include "frontend/source_tags.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "frontend/console.h"
#include "frontend/id3_calls.h"
#include "frontend/id3_text.h"
#include "frontend/text_convert.h"

namespace vorn {
namespace {

// ID3v2.3 has no separator for the values of a repeated field (version 2.4
// has the 0 byte, which the encoder's text setters cannot carry). Its
// readers split artists and composers at "/", as its definition of those
// frames says, and taggers write every repeated field that way.
constexpr const char* kValueSeparator = "/";

// Fields that hold pictures or other binary data coded as text; the
// pictures of a FLAC file come in PICTURE blocks.
constexpr const char* kBinaryFields[] = {"METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME"};

// Fields with a text frame of their own (besides the ID3v1 fields, the
// date and the track and disc numbers, which are handled one by one).
struct FrameField {
    const char* frame;
    const char* names[3];
};
constexpr FrameField kFrameFields[] = {
    {"TPE2", {"ALBUMARTIST", "ALBUM ARTIST", "ALBUM_ARTIST"}},
    {"TCOM", {"COMPOSER"}},
    {"TEXT", {"LYRICIST"}},
    {"TPE3", {"CONDUCTOR"}},
    {"TPE4", {"REMIXER"}},
    {"TPUB", {"ORGANIZATION", "LABEL", "PUBLISHER"}},
    {"TCOP", {"COPYRIGHT"}},
    {"TSRC", {"ISRC"}},
    {"TBPM", {"BPM"}},
    {"TENC", {"ENCODEDBY", "ENCODED-BY"}},
    {"TLAN", {"LANGUAGE"}},
    {"TIT1", {"GROUPING"}},
    {"TIT3", {"SUBTITLE", "VERSION"}},
    {"TMED", {"MEDIA"}},
};

// Descriptions under which MP3 taggers keep MusicBrainz and related
// identifiers in TXXX frames.
struct UserTextName {
    const char* field;
    const char* description;
};
constexpr UserTextName kUserTextNames[] = {
    {"MUSICBRAINZ_ARTISTID", "MusicBrainz Artist Id"},
    {"MUSICBRAINZ_ALBUMID", "MusicBrainz Album Id"},
    {"MUSICBRAINZ_ALBUMARTISTID", "MusicBrainz Album Artist Id"},
    {"MUSICBRAINZ_RELEASEGROUPID", "MusicBrainz Release Group Id"},
    {"MUSICBRAINZ_RELEASETRACKID", "MusicBrainz Release Track Id"},
    {"MUSICBRAINZ_TRACKID", "MusicBrainz Track Id"},
    {"MUSICBRAINZ_WORKID", "MusicBrainz Work Id"},
    {"MUSICBRAINZ_DISCID", "MusicBrainz Disc Id"},
    {"MUSICBRAINZ_TRMID", "MusicBrainz TRM Id"},
    {"MUSICBRAINZ_ORIGINALALBUMID", "MusicBrainz Original Album Id"},
    {"MUSICBRAINZ_ORIGINALARTISTID", "MusicBrainz Original Artist Id"},
    {"MUSICBRAINZ_ALBUMSTATUS", "MusicBrainz Album Status"},
    {"RELEASESTATUS", "MusicBrainz Album Status"},
    {"MUSICBRAINZ_ALBUMTYPE", "MusicBrainz Album Type"},
    {"RELEASETYPE", "MusicBrainz Album Type"},
    {"RELEASECOUNTRY", "MusicBrainz Album Release Country"},
    {"ACOUSTID_ID", "Acoustid Id"},
    {"ACOUSTID_FINGERPRINT", "Acoustid Fingerprint"},
    {"MUSICIP_PUID", "MusicIP PUID"},
};

// ID3v1 field layout.
constexpr size_t kV1TextBytes = 30;
constexpr size_t kV1TitleAt = 3;
constexpr size_t kV1ArtistAt = 33;
constexpr size_t kV1AlbumAt = 63;
constexpr size_t kV1YearAt = 93;
constexpr size_t kV1YearBytes = 4;
constexpr size_t kV1CommentAt = 97;
constexpr size_t kV1TrackMarkAt = 125;  // 0 here and a track number after it: ID3v1.1
constexpr size_t kV1TrackAt = 126;
constexpr size_t kV1GenreAt = 127;
constexpr unsigned kV1NoGenre = 255;

constexpr size_t kYearDigits = 4;

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool is_frame_with_description(std::string_view id) { return id == "COMM" || id == "TXXX" || id == "WXXX"; }

std::string frame_key(std::string_view id, std::string_view description) {
    std::string key(id);
    if (is_frame_with_description(id)) {
        key += ':';
        key += description;
    }
    return key;
}

// An ID3v1 text: up to its first 0 byte, without trailing blanks, in UTF-8.
std::string v1_text(const unsigned char* bytes, size_t size) {
    size_t n = 0;
    while (n < size && bytes[n] != 0) ++n;
    while (n > 0 && bytes[n - 1] == ' ') --n;
    return latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

// The input's fields by upper-case name, in the order of their first
// appearance, each value once. Taking a field marks it as carried; what is
// left at the end goes into TXXX frames under its own name.
class FieldTable {
public:
    explicit FieldTable(const SourceTags& tags) {
        for (const auto& [name, value] : tags.fields) {
            const std::string key = upper(name);
            auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == key; });
            if (it == entries_.end()) {
                entries_.push_back({key, {}, false});
                it = entries_.end() - 1;
            }
            if (std::find(it->values.begin(), it->values.end(), value) == it->values.end()) it->values.push_back(value);
        }
        for (const char* binary : kBinaryFields) take(binary);
    }

    // All values of the named fields, joined.
    std::string take_joined(std::initializer_list<const char*> names) {
        return take_joined(names.begin(), names.end());
    }
    template <size_t N>
    std::string take_joined(const char* const (&names)[N]) {
        return take_joined(std::begin(names), std::end(names));
    }

    // The first value of the first of the named fields present; the others
    // are alternative names of the same field and are taken too.
    std::string take_first(std::initializer_list<const char*> names) {
        std::string first;
        for (const char* name : names) {
            Entry* entry = find(name);
            if (entry == nullptr) continue;
            entry->taken = true;
            if (first.empty()) first = entry->values.front();
        }
        return first;
    }

    void take(const char* name) {
        if (Entry* entry = find(name)) entry->taken = true;
    }

    // Calls f(name, joined values) for every field not taken.
    template <typename F>
    void for_each_left(F f) const {
        for (const Entry& entry : entries_) {
            if (!entry.taken) f(entry.name, joined(entry, std::string()));
        }
    }

private:
    struct Entry {
        std::string name;
        std::vector<std::string> values;
        bool taken;
    };
    static std::string joined(const Entry& entry, std::string text) {
        for (const std::string& value : entry.values) {
            if (!text.empty()) text += kValueSeparator;
            text += value;
        }
        return text;
    }
    std::string take_joined(const char* const* first, const char* const* last) {
        std::string text;
        for (; first != last; ++first) {
            Entry* entry = *first != nullptr ? find(*first) : nullptr;
            if (entry == nullptr) continue;
            entry->taken = true;
            text = joined(*entry, std::move(text));
        }
        return text;
    }
    Entry* find(const char* name) {
        for (Entry& entry : entries_) {
            if (entry.name == name) return &entry;
        }
        return nullptr;
    }
    std::vector<Entry> entries_;
};

// Sets carried texts on the handle, leaving the frames of the command line.
class Carrier {
public:
    Carrier(EncoderParams* handle, const FrontendOptions& options) : handle_(handle), options_(options) {}

    bool given(const std::string& key) const {
        return std::any_of(options_.tags.given_frames.begin(), options_.tags.given_frames.end(),
                           [&](const std::string& k) { return strcasecmp(k.c_str(), key.c_str()) == 0; });
    }

    // One of the fields both tags carry (letter as in set_id3_text).
    void field(char letter, const std::string& value) {
        if (value.empty() || given(frame_key(id3_field_frame(letter), ""))) return;
        set_id3_text(handle_, letter, encoding_of(value), value.c_str());
    }

    // An ID3v2 text frame; `group` names the frame the command line would
    // have set instead (the year for the date).
    void frame(const char* id, const std::string& value, const char* group = nullptr) {
        if (value.empty() || given(group != nullptr ? group : id)) return;
        const std::string assignment = std::string(id) + "=" + value;
        set_id3_text(handle_, 'v', encoding_of(value), assignment.c_str());
    }

    void user_text(const std::string& description, const std::string& value) {
        if (value.empty() || given(frame_key("TXXX", description))) return;
        const std::string assignment = "TXXX=" + description + "=" + value;
        set_id3_text(handle_, 'v', encoding_of(assignment), assignment.c_str());
    }

private:
    int encoding_of(const std::string& text) const {
        if (utf8_fits_latin1(text)) return kId3EncodingLatin1;
        return options_.tags.id3v2_utf8 ? kId3EncodingUtf8 : kId3EncodingUtf16;
    }

    EncoderParams* handle_;
    const FrontendOptions& options_;
};

bool starts_with_digits(const std::string& text, size_t count) {
    if (text.size() < count) return false;
    return std::all_of(text.begin(), text.begin() + long(count), [](char c) { return c >= '0' && c <= '9'; });
}

// DATE as FLAC files hold it (a year, or an ISO 8601 date "2019-05-03"):
// the year goes into TYER, a month and day into ID3v2.3's TDAT ("0305"),
// which version 2.4 does not have. A date that does not start with a year
// is kept whole in a TXXX frame.
void carry_date(Carrier& carrier, const std::string& date, bool version_24) {
    if (date.empty()) return;
    if (!starts_with_digits(date, kYearDigits)) {
        carrier.user_text("DATE", date);
        return;
    }
    carrier.field('y', date.substr(0, kYearDigits));
    const bool has_day = date.size() >= 10 && date[4] == '-' && date[7] == '-' &&
                         starts_with_digits(date.substr(5, 2), 2) && starts_with_digits(date.substr(8, 2), 2);
    if (has_day && !version_24) carrier.frame("TDAT", date.substr(8, 2) + date.substr(5, 2), "TYER");
}

// A number with its total as "n/total"; a total without a number is kept
// in a TXXX frame under its own name.
void carry_numbered(Carrier& carrier, FieldTable& table, char letter, const char* frame, const char* number_name,
                    std::initializer_list<const char*> total_names) {
    const std::string number = table.take_first({number_name});
    if (number.empty()) return;
    std::string value = number;
    const std::string total = table.take_first(total_names);
    if (!total.empty() && number.find('/') == std::string::npos) value += "/" + total;
    if (letter != 0) {
        carrier.field(letter, value);
    } else {
        carrier.frame(frame, value);
    }
}

void carry_fields(Carrier& carrier, FieldTable& table, bool version_24) {
    carrier.field('t', table.take_joined({"TITLE"}));
    carrier.field('a', table.take_joined({"ARTIST"}));
    carrier.field('l', table.take_joined({"ALBUM"}));
    carry_date(carrier, table.take_first({"DATE", "YEAR"}), version_24);
    carry_numbered(carrier, table, 'n', nullptr, "TRACKNUMBER", {"TRACKTOTAL", "TOTALTRACKS"});
    carry_numbered(carrier, table, 0, "TPOS", "DISCNUMBER", {"DISCTOTAL", "TOTALDISCS"});
    carrier.field('g', table.take_joined({"GENRE"}));
    carrier.field('c', table.take_joined({"COMMENT", "DESCRIPTION"}));
    for (const FrameField& f : kFrameFields) carrier.frame(f.frame, table.take_joined(f.names));
    for (const UserTextName& u : kUserTextNames) carrier.user_text(u.description, table.take_joined({u.field}));
    table.for_each_left([&](const std::string& name, const std::string& value) { carrier.user_text(name, value); });
}

// The front cover, else the first other picture, if the encoder takes it
// (JPEG, PNG or GIF). Returns the type of the one carried, or -1.
int carry_picture(EncoderParams* handle, const SourceTags& tags) {
    for (const std::optional<SourcePicture>* p : {&tags.front_cover, &tags.other_picture}) {
        if (!p->has_value()) continue;
        const SourcePicture& picture = **p;
        if (id3_set_album_art(handle, picture.data.data(), picture.data.size()) != 0) continue;
        id3_set_album_art_type(handle, picture.type);
        return picture.type;
    }
    return -1;
}

}  // namespace

void add_source_field(SourceTags& tags, std::string_view name, std::string_view value) {
    if (name.empty() || value.empty()) return;
    tags.fields.emplace_back(std::string(name), std::string(value));
}

void add_source_picture(SourceTags& tags, int type, const unsigned char* data, size_t size) {
    ++tags.pictures;
    std::optional<SourcePicture>& slot =
        type == kPictureFrontCover && !tags.front_cover.has_value() ? tags.front_cover : tags.other_picture;
    if (slot.has_value() || data == nullptr || size == 0) return;
    slot = SourcePicture{type, std::vector<unsigned char>(data, data + size)};
}

void add_id3v1_fields(SourceTags& tags, const unsigned char* tag) {
    if (std::memcmp(tag, "TAG", 3) != 0) return;
    add_source_field(tags, "TITLE", v1_text(tag + kV1TitleAt, kV1TextBytes));
    add_source_field(tags, "ARTIST", v1_text(tag + kV1ArtistAt, kV1TextBytes));
    add_source_field(tags, "ALBUM", v1_text(tag + kV1AlbumAt, kV1TextBytes));
    const std::string year = v1_text(tag + kV1YearAt, kV1YearBytes);
    if (year.find_first_not_of('0') != std::string::npos) add_source_field(tags, "DATE", year);
    const bool has_track = tag[kV1TrackMarkAt] == 0 && tag[kV1TrackAt] != 0;
    add_source_field(tags, "COMMENT", v1_text(tag + kV1CommentAt, kV1TextBytes));
    if (has_track) add_source_field(tags, "TRACKNUMBER", std::to_string(tag[kV1TrackAt]));
    if (tag[kV1GenreAt] != kV1NoGenre) add_source_field(tags, "GENRE", std::to_string(tag[kV1GenreAt]));
}

std::string id3_option_frame_key(char field, const char* value) {
    if (field != 'v') {
        const char* id = id3_field_frame(field);
        return id != nullptr ? frame_key(id, "") : std::string();
    }
    const std::string_view text(value);
    const std::string_view id = text.substr(0, 4);
    if (text.size() <= 4 || text[4] != '=' || !is_frame_with_description(id)) return std::string(id);
    const std::string_view rest = text.substr(5);
    return frame_key(id, rest.substr(0, rest.find('=')));
}

void carry_source_tags(EncoderParams* handle, const SourceTags& tags, const FrontendOptions& options,
                       const char* input_name) {
    Carrier carrier(handle, options);
    FieldTable table(tags);
    carry_fields(carrier, table, options.tags.id3v2_utf8 != 0);
    if (tags.pictures == 0 || carrier.given(kPictureFrameKey)) return;
    const int type = carry_picture(handle, tags);
    if (options.silent < kSilentNoProgress) {
        if (type < 0) {
            console_printf("Note: the pictures of %s are not carried into the ID3v2 tag: none is JPEG, PNG or GIF\n",
                           input_name);
        } else if (tags.pictures > 1) {
            console_printf("Note: %s holds %d pictures; only the %s is carried into the ID3v2 tag\n", input_name,
                           tags.pictures, type == kPictureFrontCover ? "front cover" : "first one");
        }
    }
}

}  // namespace vorn
