// The options of batch mode, and the single-file command line left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/console.h"
#include "frontend/options.h"

namespace vorn {
namespace {

class BatchOptionsTest : public ::testing::Test {
protected:
    void SetUp() override { handle_ = encoder_create(); }
    void TearDown() override { encoder_close(handle_); }

    // Parses with the messages kept in `errors_`.
    int parse(std::vector<std::string> args) {
        // Recreates the encoder and clears errors_ so that each parse starts from the encoder's
        // defaults. The program name is prepended as argv[0].
        encoder_close(handle_);
        handle_ = encoder_create();
        errors_.clear();
        args.insert(args.begin(), "vorn");
        // Keeps the parser's messages in errors_ for the checks that follow.
        ConsoleCapture capture(errors_);
        return parse_options(handle_, options_, args, names_);
    }

    EncoderParams* handle_ = nullptr;
    FrontendOptions options_;
    CommandLineNames names_;
    std::string errors_;
};

TEST_F(BatchOptionsTest, EveryFileNameIsAnInputWhereverBatchStands) {
    ASSERT_EQ(parse({"a.wav", "-V2", "music", "b.flac", "--batch", "--jobs", "3", "--overwrite", "--shard", "2/5",
                     "--out-dir", "mp3"}),
              kParseContinue)
        << errors_;
    const BatchOptions& batch = names_.batch;
    EXPECT_TRUE(batch.enabled);
    // Every non-option name becomes a batch input in command-line order, folders included, whether
    // it stands before or after --batch.
    EXPECT_EQ(batch.inputs, (std::vector<std::string>{"a.wav", "music", "b.flac"}));
    EXPECT_EQ(batch.jobs, 3);
    EXPECT_TRUE(batch.overwrite);
    EXPECT_EQ(batch.shard_index, 2);
    EXPECT_EQ(batch.shard_count, 5);
    EXPECT_EQ(names_.out_dir, "mp3");
    EXPECT_EQ(names_.input, "");
    EXPECT_EQ(names_.output, "") << "no output name is derived for the run as a whole";
    EXPECT_EQ(options_.input_format, kInputUnknown) << "each input's format is found per file";
    // -V2 still reaches the encoder in batch mode.
    EXPECT_EQ(encoder_get_vbr_quality(handle_), 2) << "per-file options still set up the encoder";
    EXPECT_EQ(batch_worker_count(batch), 3);

    ASSERT_EQ(parse({"--BATCH", "x.wav"}), kParseContinue);
    // The option name matches regardless of case. Without --jobs, the worker count equals the
    // number of online processors.
    EXPECT_EQ(batch_worker_count(names_.batch), int(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(names_.batch.verbosity, BatchVerbosity::kNormal);
    ASSERT_EQ(parse({"--batch", "--silent", "--quiet", "x.wav"}), kParseContinue);
    // Between --silent and --quiet, the one given last wins.
    EXPECT_EQ(names_.batch.verbosity, BatchVerbosity::kQuiet);
    ASSERT_EQ(parse({"--batch", "--quiet", "--silent", "x.wav"}), kParseContinue);
    EXPECT_EQ(names_.batch.verbosity, BatchVerbosity::kSilent);
}

TEST_F(BatchOptionsTest, UnusableCombinationsAndValuesAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--batch", "--nogap", "a.wav", "b.wav"}, "--nogap cannot be combined with --batch"},
        {{"--nogap", "a.wav", "b.wav", "--batch"}, "--nogap cannot be combined with --batch"},
        {{"--batch", "--decode", "a.mp3"}, "--decode cannot be combined with --batch"},
        {{"--batch", "-"}, "standard input (\"-\") cannot be an input of --batch"},
        {{"--batch", "--jobs", "0", "a.wav"}, "Error: '0' is not a usable value for '--jobs'"},
        {{"--batch", "--jobs", "1025", "a.wav"}, "Error: '1025' is not a usable value for '--jobs'"},
        {{"--batch", "--shard", "3/3", "a.wav"}, "Error: '3/3' is not a usable value for '--shard'"},
        {{"--batch", "--shard", "1/0", "a.wav"}, "not a usable value for '--shard'"},
        {{"--batch", "--shard", "-1/3", "a.wav"}, "not a usable value for '--shard'"},
        {{"--batch", "--shard", "1/3x", "a.wav"}, "not a usable value for '--shard'"},
        {{"--batch", "--shard", "1", "a.wav"}, "not a usable value for '--shard'"},
        {{"--jobs", "2", "a.wav"}, "vorn: --jobs works only in batch mode (--batch)"},
        {{"a.wav", "--overwrite"}, "vorn: --overwrite works only in batch mode (--batch)"},
        {{"--shard", "0/2", "a.wav"}, "vorn: --shard works only in batch mode (--batch)"},
    };
    // The cases refuse --nogap and --decode whichever side of --batch they stand. --jobs must lie
    // between 1 and 1024. --shard must be "i/n" with 0 <= i < n and nothing after n. The
    // batch-only options are refused without --batch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(parse(c.args), kParseFailed);
        EXPECT_NE(errors_.find(c.message), std::string::npos) << errors_;
    }
}

TEST_F(BatchOptionsTest, WithoutBatchTheCommandLineIsAsBefore) {
    // Without --batch, the two names are the input and the output.
    ASSERT_EQ(parse({"in.wav", "out.mp3"}), kParseContinue);
    EXPECT_FALSE(names_.batch.enabled);
    EXPECT_EQ(names_.input, "in.wav");
    EXPECT_EQ(names_.output, "out.mp3");
    // A third name is refused as excess.
    EXPECT_EQ(parse({"a.wav", "b.wav", "c.wav"}), kParseFailed);
    EXPECT_NE(errors_.find("vorn: excess arg c.wav"), std::string::npos) << errors_;
    // --nogap still accepts several inputs outside batch mode.
    ASSERT_EQ(parse({"--nogap", "a.wav", "b.wav"}), kParseContinue);
    EXPECT_EQ(names_.nogap_inputs.size(), 2u);
}

}  // namespace
}  // namespace vorn
