#include "frontend/driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/audio_input.h"
#include "frontend/batch_run.h"
#include "frontend/console.h"
#include "frontend/decode_loop.h"
#include "frontend/encode_loop.h"
#include "frontend/file_times.h"
#include "frontend/frontend_options.h"
#include "frontend/interrupt.h"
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
    // The output of the current job.
    OutputFile output;
    // The input format an option gave (0: found per input).
    int32_t given_format;
};

// Decode mode derives a ".wav" name, which may well be the recording the
// MP3 was made from: an existing file of that name is only replaced when
// the user names it.
bool refuse_derived_decode_output(const Run& run) {
    struct stat info;
    if (!encoder_get_decode_mode(run.handle) || !run.names.output_derived) return false;
    if (lstat(run.names.output.c_str(), &info) != 0) return false;
    error_printf(
        "Output file '%s' already exists. Abort.\n"
        "Decoding does not replace a file under the name it derives; give the output name to replace it.\n",
        run.names.output.c_str());
    return true;
}

bool refuse_same_file(const Job& job) {
    if (!same_file(job.input, job.output)) return false;
    error_printf("Input file and Output file are the same. Abort.\n");
    return true;
}

// In a nogap chain a derived output may be the name of another input of the
// chain (a later one would be destroyed before it is read, an earlier one is
// the user's source), or the output of an earlier file (two inputs that
// differ only in their extension).
struct OutputConflict {
    enum Kind { kNone, kInput, kOutput } kind = kNone;
    size_t other = 0;
};

OutputConflict find_output_conflict(const Run& run, size_t index) {
    const std::string& output = run.jobs[index].output;
    for (size_t j = 0; j < run.jobs.size(); ++j) {
        if (j != index && same_file(run.jobs[j].input, output)) return {OutputConflict::kInput, j};
    }
    for (size_t j = 0; j < index; ++j) {
        if (same_file(run.jobs[j].output, output)) return {OutputConflict::kOutput, j};
    }
    return {};
}

bool refuse_conflicting_output(const Run& run, size_t index) {
    const OutputConflict conflict = find_output_conflict(run, index);
    const char* output = run.jobs[index].output.c_str();
    const char* other = run.jobs[conflict.other].input.c_str();
    if (conflict.kind == OutputConflict::kInput) {
        error_printf("Output file '%s' would overwrite the input file '%s' of the chain. Abort.\n", output, other);
    } else if (conflict.kind == OutputConflict::kOutput) {
        error_printf("Output file '%s' would overwrite the output of '%s'. Abort.\n", output, other);
    }
    return conflict.kind != OutputConflict::kNone;
}

// The format to open a nogap input with: the one an option gave, else the
// one its own name suggests (the inputs of a chain may differ).
int32_t nogap_input_format(const Run& run, const Job& job) {
    return run.given_format != kInputUnknown ? run.given_format : input_format_from_name(job.input);
}

void choose_input_format(Run& run, const Job& job) {
    if (!run.names.nogap_inputs.empty()) run.options.input_format = nogap_input_format(run, job);
}

// Whether the input of a later job opens, tried quietly on a scratch handle
// so that the running encoder is left alone. Only regular files are tried:
// what is read from a pipe or a device would be missing when the job runs.
bool input_opens(const Run& run, const Job& job) {
    struct stat info;
    if (stat(job.input.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return true;
    EncoderParams* probe = encoder_create();
    if (probe == nullptr) return true;
    FrontendOptions options = run.options;
    options.silent = kSilentNoErrors;
    options.input_format = nogap_input_format(run, job);
    encoder_set_input_channels(probe, encoder_get_input_channels(run.handle));
    AudioReader* reader = open_input(probe, options, job.input.c_str());
    const bool opened = reader != nullptr;
    close_input(reader);
    encoder_close(probe);
    return opened;
}

// Whether a later file of the chain will continue the stream. A file that
// cannot start (refused names, an input that does not open) does not count:
// the file before it must then be flushed completely, or its last samples
// would wait for a stream that never comes.
bool later_job_can_start(const Run& run, size_t index) {
    for (size_t q = index + 1; q < run.jobs.size(); ++q) {
        const Job& job = run.jobs[q];
        if (same_file(job.input, job.output) || find_output_conflict(run, q).kind != OutputConflict::kNone) continue;
        if (input_opens(run, job)) return true;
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

// Opens the input of a job once the output is known not to overwrite an
// input. Returns 0, or -1 after printing the message.
int open_job_input(Run& run, size_t index, AudioReader*& reader) {
    const Job& job = run.jobs[index];
    if (refuse_same_file(job) || refuse_conflicting_output(run, index)) return -1;
    read_times(run, job);
    choose_input_format(run, job);
    reader = open_input(run.handle, run.options, job.input.c_str());
    if (reader == nullptr) {
        error_printf("Can't init infile '%s'\n", job.input.c_str());
        return -1;
    }
    return 0;
}

// Opens the output of a job. Returns 0, or `failure` after printing the
// message.
int open_job_output(Run& run, size_t index, int failure) {
    const Job& job = run.jobs[index];
    if (!run.output.open(job.output)) {
        error_printf("%s\n", run.output.error().c_str());
        error_printf("Can't init outfile '%s'\n", job.output.c_str());
        return failure;
    }
    set_interrupted_output(run.output.temporary_name());
    return 0;
}

int open_job(Run& run, size_t index, AudioReader*& reader, int output_failure) {
    const int opened = open_job_input(run, index, reader);
    if (opened != 0) return opened;
    const int result = open_job_output(run, index, output_failure);
    if (result != 0) {
        close_input(reader);
        reader = nullptr;
    }
    return result;
}

// Throws away the output of a failed job; a file of that name from before
// stays as it was.
void discard_output(Run& run, const Job& job) {
    if (!run.output.discard() || run.options.silent >= kSilentNoErrors) return;
    struct stat info;
    if (lstat(job.output.c_str(), &info) == 0) {
        error_printf("Removed the incomplete output; '%s' is left as it was\n", job.output.c_str());
    } else {
        error_printf("Removed the incomplete output file '%s'\n", job.output.c_str());
    }
}

// Finishes both files of a job. The output is kept when the job succeeded,
// and when a defect of the input cut it short (a partial last sample, too
// short for its trims, an MPEG stream changing its format): it was encoded
// as far as the input went. Any other failure throws it away.
int finish_job(Run& run, const Job& job, AudioReader* reader, int result, int output_failure) {
    const bool input_defect = input_defective(*reader);
    close_input(reader);
    if (result == 0 || (result != 1 && input_defect)) {
        if (!run.output.commit() && result == 0) {
            if (output_failure == 1 || run.options.silent < kSilentNoErrors) {
                error_printf("Error writing to the output file\n");
                error_printf("%s\n", run.output.error().c_str());
            }
            result = output_failure;
        }
    } else {
        discard_output(run, job);
    }
    set_interrupted_output({});
    if (result == 0) apply_times(run, job);
    return result;
}

// Blocks hold one frame of the encoder's output.
void set_block_size(AudioReader& reader, EncoderParams* handle) {
    const int frame = encoder_get_frame_samples(handle);
    if (frame > 0) reader.frame_samples = frame;
}

int run_single(Run& run, AudioReader* reader) {
    const Job& job = run.jobs[0];
    set_block_size(*reader, run.handle);
    int result = encode_file(run.handle, run.options, *reader, run.output, false, job.input.c_str(),
                             job.output.c_str());
    return finish_job(run, job, reader, result, 1);
}

int run_decode(Run& run, AudioReader* reader) {
    const Job& job = run.jobs[0];
    set_block_size(*reader, run.handle);
    int result = decode_file(run.handle, run.options, *reader, run.output, job.input.c_str(),
                             job.output.c_str());
    return finish_job(run, job, reader, result, -1);
}

int run_nogap_chain(Run& run, AudioReader* reader) {
    const int count = int(run.jobs.size());
    int first_failure = 0;
    int failures = 0;
    for (int p = 0; p < count; ++p) {
        const Job& job = run.jobs[size_t(p)];
        int result = 0;
        if (p > 0) {
            result = open_job(run, size_t(p), reader, 1);
            if (result == 0) encoder_restart_stream(run.handle);
        }
        if (result == 0) {
            encoder_set_gapless_count(run.handle, count);
            encoder_set_gapless_index(run.handle, p);
            set_block_size(*reader, run.handle);
            const bool more_files_follow = later_job_can_start(run, size_t(p));
            result = encode_file(run.handle, run.options, *reader, run.output, more_files_follow,
                                 job.input.c_str(), job.output.c_str());
            result = finish_job(run, job, reader, result, 1);
        }
        reader = nullptr;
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

// Everything after the parse and the plan: open the first job, initialise
// the encoder, then encode, decode or run the chain. Returns the exit code.
int run_jobs(Run& run) {
    run.given_format = run.options.input_format;
    if (run.options.display_interval < 0.0f) run.options.display_interval = kNegativeIntervalSeconds;

    AudioReader* reader = nullptr;
    const int opened = open_job_input(run, 0, reader);
    if (opened != 0) return opened;

    // The output is opened before the encoder is set up, which places the
    // Xing/Info placeholder only where it can be written over at the end. A
    // refused configuration throws the new output away, so an existing file
    // of that name stays as it was.
    const int output_opened = open_job_output(run, 0, -1);
    if (output_opened != 0) {
        close_input(reader);
        return output_opened;
    }
    if (!run.output.rewindable()) encoder_set_write_vbr_tag(run.handle, 0);
    encoder_set_auto_tags(run.handle, 0);
    const int init = init_encoder_params(run.handle);
    if (init < 0) {
        error_printf("fatal error during initialization\n");
        close_input(reader);
        run.output.discard();
        set_interrupted_output({});
        return init;
    }
    complete_input_setup(*reader, run.handle);
    if (run.options.replaygain_id3v2) prepare_replaygain_placeholder(run.handle, run.options, reader, run.output);
    if (run.options.silent > 0) run.options.show_histogram = 0;

    if (encoder_get_decode_mode(run.handle)) return run_decode(run, reader);
    if (run.jobs.size() > 1 || !run.names.nogap_inputs.empty()) return run_nogap_chain(run, reader);
    return run_single(run, reader);
}

}  // namespace

int init_encoder_params(EncoderParams* handle) { return print_rate_table_on_failure(encoder_init_params(handle)); }

void connect_console(EncoderParams* handle) {
    encoder_set_message_callback(handle, forward_message);
    encoder_set_error_callback(handle, forward_error);
    encoder_set_debug_callback(handle, forward_debug);
}

int run_frontend(EncoderParams* handle, int argc, char** argv) {
    connect_console(handle);
    if (argc <= 1) {
        error_printf("%s", short_usage_text(argc > 0 ? argv[0] : "vorn").c_str());
        return 1;
    }
    Run run{handle, FrontendOptions{}, CommandLineNames{}, {}, FileTimes{}, {}, kInputUnknown};
    const int parsed = parse_command_line(handle, run.options, argc, argv, run.names);
    if (parsed == kParseTextPrinted) return 0;
    if (parsed < 0) return 1;
    if (run.names.batch.enabled) return run_batch(run.options, run.names, argc, argv);
    remove_output_on_interrupt();
    if (plan_jobs(run) != 0) return -1;
    if (refuse_derived_decode_output(run)) return -1;
    return run_jobs(run);
}

int encode_job(EncoderParams* handle, const FrontendOptions& options, const std::string& input,
               const std::string& output) {
    Run run{handle, options, CommandLineNames{}, {{input, output}}, FileTimes{}, {}, kInputUnknown};
    return run_jobs(run);
}

}  // namespace vorn
