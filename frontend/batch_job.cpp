#include "frontend/batch_job.h"

#include <chrono>
#include <memory>

#include "encoder/encoder.h"
#include "frontend/batch_walk.h"
#include "frontend/console.h"
#include "frontend/driver.h"
#include "frontend/interrupt.h"
#include "frontend/options.h"

namespace vorn {
namespace {

struct HandleCloser {
    void operator()(EncoderParams* handle) const { encoder_close(handle); }
};

// Seconds of audio the encoder took in: its frames at the output rate.
double encoded_audio_seconds(const EncoderParams* handle) {
    const int rate = encoder_get_output_rate(handle);
    if (rate <= 0) return 0.0;
    return double(encoder_get_frames_encoded(handle)) * double(encoder_get_frame_samples(handle)) / double(rate);
}

}  // namespace

int32_t batch_input_format(int32_t given, const std::string& name) {
    if (given == kInputUnknown) return input_format_from_name(name);
    if (is_mpeg_format(given) && is_batch_input_name(name, BatchWalkRules{})) return input_format_from_name(name);
    return given;
}

BatchOutcome encode_batch_job(const BatchCommandLine& command_line, const BatchJob& job) {
    const auto start = std::chrono::steady_clock::now();
    BatchOutcome outcome;
    std::string messages;
    ConsoleCapture capture(messages);
    std::unique_ptr<EncoderParams, HandleCloser> handle(encoder_create());
    if (handle == nullptr) {
        outcome.reason = "the encoder could not be created";
        return outcome;
    }
    connect_console(handle.get());
    // The command line was parsed once already and its notes shown; here it
    // only sets up this job's handle, exactly as for a single file.
    FrontendOptions options;
    CommandLineNames names;
    if (parse_command_line(handle.get(), options, command_line.argc, command_line.argv, names) != kParseContinue) {
        outcome.reason = "the options could not be applied: " + batch_reason_text(messages);
        return outcome;
    }
    messages.clear();
    options.input_format = batch_input_format(options.input_format, job.input.path);
    // The batch console speaks for the job: no banner or progress table.
    options.silent = kSilentNoProgress;

    const int result = encode_job(handle.get(), options, job.input.path, job.output);
    outcome.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result == 0) {
        outcome.status = BatchStatus::kDone;
        outcome.audio_seconds = encoded_audio_seconds(handle.get());
    } else if (interrupted()) {
        outcome.status = BatchStatus::kStopped;
    } else {
        outcome.reason = batch_reason_text(messages);
        if (outcome.reason.empty()) outcome.reason = "exit code " + std::to_string(result);
    }
    return outcome;
}

}  // namespace vorn
