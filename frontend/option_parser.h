// The option parser's working state for one parse and its handlers. Used
// only by the option files of the front end.
#pragma once

#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/frontend_options.h"
#include "frontend/options.h"

namespace vorn {

// Result of a handler group: the option was not one of its names.
constexpr int kNotThisGroup = 1;

// Highest magnitude a numeric option value may have.
constexpr double kNumberLimit = 1000000.0;

// Whether the arguments (before a "--") hold --batch, which makes every file
// name an input wherever it stands.
bool asks_for_batch(const std::vector<std::string>& args);

class OptionParser {
public:
    OptionParser(EncoderParams* handle, FrontendOptions& options, const std::vector<std::string>& args,
                 CommandLineNames& names);
    int run();
    // Runs the ID3 options among the arguments, quietly and without
    // failing: the tag options of a finished parse, set again.
    void replay_tag_options();

private:
    // Token kinds.
    int take_file_name(const std::string& name);
    int take_short_cluster(const std::string& token);
    int take_long_option(const std::string& name);
    int complete_setup();
    // Refuses what batch mode cannot combine with, and batch-only options
    // without --batch (batch_options.cpp).
    int check_batch_setup();

    // Long option groups (long_options.cpp): each returns kNotThisGroup when
    // the name is not one of its own.
    int long_encoding(const std::string& name);
    int long_replaygain_and_filters(const std::string& name);
    int long_files(const std::string& name);
    int long_id3(const std::string& name);
    int id3_option(const std::string& name);
    int long_console(const std::string& name);
    int long_developer(const std::string& name);
    int long_vector(const std::string& name);
    int long_batch(const std::string& name);
    int long_preset();

    // The value of a long option: the next argument, or "" at the end. It
    // is consumed only when the handler calls use_value().
    const char* next_value() const;
    void use_value() {
        if (index_ < args_.size()) ++index_;
    }

    // Numbers: false when no value was given (a warning is printed); true
    // otherwise, with an unusable value (no number, out of range, not
    // finite) reported and replaced by 0.
    bool read_int(const char* text, const char* option, int& value);
    bool read_real(const char* text, const char* option, double& value);
    void report_unusable(const char* text, const char* option);
    // Frequencies: below `khz_limit` the value is in kHz; rounded to Hz.
    bool read_frequency(const char* text, const char* option, double khz_limit, int& hz);

    // Stores one ID3 text option (field letter t, a, l, y, c, n, g or v) in
    // the given encoding (1 ISO-8859-1, 2 UTF-16, 3 UTF-8). Track numbers
    // and genres report their ID3v1 check in every encoding.
    int set_id3_text(char field, int encoding, const char* value);
    int id3_text_option(char field, const char* value);
    int read_album_art(const char* file_name);

    EncoderParams* handle_;
    FrontendOptions& options_;
    const std::vector<std::string>& args_;
    CommandLineNames& names_;
    const char* program_;
    size_t index_ = 1;

    bool input_given_ = false;
    bool downmix_given_ = false;
    bool nogap_mode_ = false;
    bool keep_xing_with_nogap_ = false;
    bool replaygain_refused_ = false;
    bool vector_given_ = false;
    bool noasm_none_given_ = false;
    bool ignore_tag_errors_ = false;
    int id3_version_only_ = 0;   // 1 --id3v1-only, 2 --id3v2-only
    int id3_text_encoding_ = 2;  // 1 ISO-8859-1, 2 UTF-16, 3 UTF-8
    bool value_error_ = false;
    bool options_ended_ = false;  // "--" was seen: every later argument is a file name
};

}  // namespace vorn
