#include "frontend/driver.h"

#include <cstring>
#include <string>
#include <vector>

#include "frontend/audio_input.h"
#include "frontend/console.h"
#include "frontend/decode_loop.h"
#include "frontend/encode_loop.h"
#include "frontend/file_times.h"
#include "frontend/frontend_options.h"
#include "frontend/options.h"
#include "frontend/output_file.h"
#include "frontend/output_name.h"
#include "frontend/replaygain_tag.h"
#include "frontend/usage.h"

namespace vorn {
namespace {

constexpr float kNegativeIntervalSeconds = 2.0f;

int forward_message(const char* format, va_list args) { return console_vprintf(format, args); }
int forward_error(const char* format, va_list args) { return error_vprintf(format, args); }
int forward_debug(const char* format, va_list args) { return report_vprintf(format, args); }

bool is_dash(const std::string& name) { return name == "-"; }

// One input/output pair of the run.
struct Job {
    std::string input;
    std::string output;
};

// Everything the run keeps between files.
struct Run {
    EncoderParams* handle;
    FrontendOptions options;
    CommandLineNames names;
    std::vector<Job> jobs;
    FileTimes times;
};

bool refuse_same_file(const Job& job) {
    if (!same_file(job.input, job.output)) return false;
    error_printf("Input file and Output file are the same. Abort.\n");
    return true;
}

// In a nogap chain a derived output may be the name of a later input, which
// would be destroyed before it is read.
bool refuse_later_input(const Run& run, size_t index) {
    for (size_t j = index + 1; j < run.jobs.size(); ++j) {
        if (same_file(run.jobs[j].input, run.jobs[index].output)) {
            error_printf("Output file '%s' is the input file '%s' of a later track. Abort.\n",
                         run.jobs[index].output.c_str(), run.jobs[j].input.c_str());
            return true;
        }
    }
    return false;
}

void read_times(Run& run, const Job& job) {
    run.times = FileTimes{};
    if (run.options.preserve_modtime && !is_dash(job.input)) get_file_times(job.input.c_str(), run.times);
}

void apply_times(Run& run, const Job& job) {
    if (!run.options.preserve_modtime || is_dash(job.input) || is_dash(job.output)) return;
    if (set_file_times(job.output.c_str(), run.times) != 0 && run.options.silent < kSilentNoErrors) {
        error_printf("WARNING: could not give %s the times of %s\n", job.output.c_str(), job.input.c_str());
    }
}

// Closes the output; a failure turns a successful result into `failure`.
int close_output(FILE* out, int result, int failure, const FrontendOptions& options) {
    bool failed = ferror(out) != 0;
    if (out == stdout) {
        failed = fflush(out) != 0 || failed;
    } else {
        failed = fclose(out) != 0 || failed;
    }
    if (failed && result == 0) {
        if (failure == 1 || options.silent < kSilentNoErrors) error_printf("Error writing to the output file\n");
        return failure;
    }
    return result;
}

// Builds the list of jobs: the nogap inputs with derived names, or the one
// input and output. Returns 0 or -1.
int plan_jobs(Run& run) {
    if (run.names.nogap_inputs.empty()) {
        run.jobs.push_back({run.names.input, run.names.output});
        return 0;
    }
    for (size_t i = 0; i < run.names.nogap_inputs.size(); ++i) {
        Job job{run.names.nogap_inputs[i], std::string()};
        if (make_output_name(job.input, run.names.out_dir, ".mp3", job.output) != 0) {
            error_printf("processing nogap file %d: %s\n", int(i + 1), job.input.c_str());
            return -1;
        }
        run.jobs.push_back(job);
    }
    return 0;
}

// Opens input and output of a job. Returns 0, or the failure result after
// printing the message.
int open_job(Run& run, size_t index, AudioReader*& reader, FILE*& out, int output_failure) {
    const Job& job = run.jobs[index];
    if (refuse_same_file(job) || refuse_later_input(run, index)) return -1;
    read_times(run, job);
    reader = open_input(run.handle, run.options, job.input.c_str());
    if (reader == nullptr) {
        error_printf("Can't init infile '%s'\n", job.input.c_str());
        return -1;
    }
    out = open_output(job.output.c_str(), encoder_get_decode_mode(run.handle) != 0);
    if (out == nullptr) {
        error_printf("Can't init outfile '%s'\n", job.output.c_str());
        close_input(reader);
        reader = nullptr;
        return output_failure;
    }
    return 0;
}

// Blocks hold one frame of the encoder's output.
void set_block_size(AudioReader& reader, EncoderParams* handle) {
    const int frame = encoder_get_frame_samples(handle);
    if (frame > 0) reader.frame_samples = frame;
}

int run_single(Run& run, AudioReader* reader, FILE* out) {
    const Job& job = run.jobs[0];
    set_block_size(*reader, run.handle);
    int result = encode_file(run.handle, run.options, *reader, out, false, job.input.c_str(), job.output.c_str());
    result = close_output(out, result, 1, run.options);
    close_input(reader);
    if (result == 0) apply_times(run, job);
    return result;
}

int run_decode(Run& run, AudioReader* reader, FILE* out) {
    const Job& job = run.jobs[0];
    set_block_size(*reader, run.handle);
    int result = decode_file(run.handle, run.options, *reader, out, job.input.c_str(), job.output.c_str());
    result = close_output(out, result, -1, run.options);
    close_input(reader);
    if (result == 0) apply_times(run, job);
    return result;
}

int run_nogap_chain(Run& run, AudioReader* reader, FILE* out) {
    const int count = int(run.jobs.size());
    int first_failure = 0;
    int failures = 0;
    for (int p = 0; p < count; ++p) {
        const Job& job = run.jobs[size_t(p)];
        int result = 0;
        if (p > 0) {
            result = open_job(run, size_t(p), reader, out, 1);
            if (result == 0) encoder_restart_stream(run.handle);
        }
        if (result == 0) {
            encoder_set_gapless_count(run.handle, count);
            encoder_set_gapless_index(run.handle, p);
            set_block_size(*reader, run.handle);
            result = encode_file(run.handle, run.options, *reader, out, p + 1 < count, job.input.c_str(),
                                 job.output.c_str());
            result = close_output(out, result, 1, run.options);
            close_input(reader);
            if (result == 0) apply_times(run, job);
        }
        reader = nullptr;
        out = nullptr;
        if (result != 0) {
            ++failures;
            if (first_failure == 0) first_failure = result;
            if (result != -1) {
                const int remaining = count - p - 1;
                if (remaining > 0 && run.options.silent < kSilentNoErrors) {
                    error_printf("Stopping: %d of %d files are not encoded\n", remaining, count);
                }
                break;
            }
        }
    }
    if (failures > 0 && run.options.silent < kSilentNoErrors) error_printf("%d of %d files failed\n", failures, count);
    return first_failure;
}

int print_rate_table_on_failure(int result) {
    if (result == -1) {
        error_printf("%s", bitrate_tables_text().c_str());
    }
    return result;
}

}  // namespace

int init_encoder_params(EncoderParams* handle) { return print_rate_table_on_failure(encoder_init_params(handle)); }

int run_frontend(EncoderParams* handle, int argc, char** argv) {
    encoder_set_message_callback(handle, forward_message);
    encoder_set_error_callback(handle, forward_error);
    encoder_set_debug_callback(handle, forward_debug);
    if (argc <= 1) {
        error_printf("%s", short_usage_text(argc > 0 ? argv[0] : "vorn").c_str());
        return 1;
    }
    Run run{handle, FrontendOptions{}, CommandLineNames{}, {}, FileTimes{}};
    const int parsed = parse_command_line(handle, run.options, argc, argv, run.names);
    if (parsed == kParseTextPrinted) return 0;
    if (parsed < 0) return 1;
    if (run.options.display_interval < 0.0f) run.options.display_interval = kNegativeIntervalSeconds;
    if (plan_jobs(run) != 0) return -1;

    AudioReader* reader = nullptr;
    FILE* out = nullptr;
    const int opened = open_job(run, 0, reader, out, -1);
    if (opened != 0) return opened;

    encoder_set_auto_tags(handle, 0);
    const int init = init_encoder_params(handle);
    if (init < 0) {
        error_printf("fatal error during initialization\n");
        close_output(out, 0, 0, run.options);
        close_input(reader);
        return init;
    }
    complete_input_setup(*reader, handle);
    if (run.options.replaygain_id3v2) prepare_replaygain_placeholder(handle, run.options, reader, out);
    if (run.options.silent > 0) run.options.show_histogram = 0;

    if (encoder_get_decode_mode(handle)) return run_decode(run, reader, out);
    if (run.jobs.size() > 1 || !run.names.nogap_inputs.empty()) return run_nogap_chain(run, reader, out);
    return run_single(run, reader, out);
}

}  // namespace vorn
