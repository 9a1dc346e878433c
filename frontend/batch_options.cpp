// The options of batch mode and the checks that keep it apart from the
// single-file command line.
#include "frontend/batch_options.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "frontend/console.h"
#include "frontend/option_parser.h"

namespace vorn {
namespace {

// Compares case-insensitively, so "--BATCH" matches too.
bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A whole number of at most six digits at `text`, advancing past it.
bool read_count(const char*& text, int& value) {
    // Demanding a leading digit stops strtol from accepting leading spaces or a sign; values above
    // kNumberLimit or outside the range of long are rejected.
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno == ERANGE || parsed > long(kNumberLimit)) return false;
    value = int(parsed);
    text = end;
    return true;
}

}  // namespace

int batch_worker_count(const BatchOptions& batch) {
    if (batch.jobs > 0) return batch.jobs;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // The processor count is clamped to 1..kMaxBatchJobs; a sysconf error of -1 gives one worker.
    return online < 1 ? 1 : online > kMaxBatchJobs ? kMaxBatchJobs : int(online);
}

bool parse_shard(const char* text, int& index, int& count) {
    int k = 0;
    int n = 0;
    // The whole text must be digits, '/', digits: "2/8" gives index 2 and count 8, while "8/8",
    // "0/0" and "2/8x" fail.
    if (!read_count(text, k) || *text++ != '/' || !read_count(text, n) || *text != '\0') return false;
    if (n < 1 || k >= n) return false;
    index = k;
    count = n;
    return true;
}

bool asks_for_batch(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        // After "--", "--batch" is an ordinary file name.
        if (args[i] == "--") break;
        if (same(args[i], "--batch")) return true;
    }
    return false;
}

int OptionParser::long_batch(const std::string& name) {
    const std::string option = "--" + name;
    // Every option looks at the next argument, but only --jobs and --shard consume it, so flags
    // leave it for the next option.
    const char* value = next_value();
    BatchOptions& batch = names_.batch;
    if (same(name, "batch")) {
        // Seen before the loop, so that every file name is an input.
        return kParseContinue;
    }
    if (same(name, "jobs")) {
        int n = 0;
        if (read_int(value, option.c_str(), n)) {
            // Once the value reads as a number it is consumed; a count outside 1..kMaxBatchJobs is
            // reported and leaves batch.jobs unchanged.
            use_value();
            if (n < 1 || n > kMaxBatchJobs) {
                report_unusable(value, option.c_str());
            } else {
                batch.jobs = n;
            }
        }
    } else if (same(name, "overwrite")) {
        batch.overwrite = true;
    } else if (same(name, "shard")) {
        // The value is consumed before it is checked, so a bad shard text is reported and never
        // taken as an input file.
        use_value();
        if (!parse_shard(value, batch.shard_index, batch.shard_count)) {
            error_printf("Error: '%s' is not a usable value for '%s': give K/N with 0 <= K < N\n", value,
                         option.c_str());
            value_error_ = true;
        }
    } else {
        return kNotThisGroup;
    }
    // The first batch-only option is recorded even when its value was rejected; "--batch" returns
    // earlier and is never recorded.
    if (batch.batch_only_option.empty()) batch.batch_only_option = option;
    return kParseContinue;
}

int OptionParser::check_batch_setup() {
    const BatchOptions& batch = names_.batch;
    // Without --batch, any batch-only option fails the parse.
    if (!batch.enabled) {
        if (batch.batch_only_option.empty()) return kParseContinue;
        error_printf("%s: %s works only in batch mode (--batch)\n", program_, batch.batch_only_option.c_str());
        return kParseFailed;
    }
    if (nogap_mode_) {
        error_printf(
            "%s: --nogap cannot be combined with --batch: a gapless chain is one stream\n"
            "cut into files in their given order; batch mode encodes every file on its own\n",
            program_);
        return kParseFailed;
    }
    if (encoder_get_decode_mode(handle_)) {
        error_printf("%s: --decode cannot be combined with --batch\n", program_);
        return kParseFailed;
    }
    // Standard input is refused as a batch input.
    for (const std::string& input : batch.inputs) {
        if (input == "-") {
            error_printf("%s: standard input (\"-\") cannot be an input of --batch\n", program_);
            return kParseFailed;
        }
    }
    return kParseContinue;
}

}  // namespace vorn
