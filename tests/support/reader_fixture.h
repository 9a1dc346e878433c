// Test fixture for the input readers: an encoder handle, the front end's
// options, a folder for input files and the reader opened on one of them,
// everything closed again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "frontend/audio_input.h"
#include "frontend/frontend_options.h"
#include "support/wav_writer.h"

namespace vorn::test {

// Both channels as a reader delivered them.
template <typename T>
struct ChannelSamples {
    std::vector<T> left;
    std::vector<T> right;
};

template <typename T>
using BlockRead = int (*)(AudioReader&, EncoderParams*, T*, T*);

class ReaderTest : public ::testing::Test {
protected:
    // Reading stops a test that never sees the end after this many blocks.
    static constexpr int kMaxBlocks = 100000;

    void SetUp() override {
        handle_ = encoder_create();
        ASSERT_NE(handle_, nullptr);
        options_.silent = 10;  // the refusals the tests provoke stay quiet
    }
    void TearDown() override {
        close_input(reader_);
        encoder_close(handle_);
    }

    // Writes `bytes` as `name` in the test's folder and opens it with options_.
    AudioReader* open_bytes(const Bytes& bytes, const std::string& name) {
        close_input(reader_);
        const std::string path = dir_.file(name);
        write_file(path, bytes);
        reader_ = open_input(handle_, options_, path.c_str());
        return reader_;
    }

    // Reads every block through `read` (read_block_int16, _int32 or _float)
    // and appends it to `out`. False when a read fails or never ends.
    template <typename T>
    bool read_all(BlockRead<T> read, ChannelSamples<T>& out) {
        std::vector<T> left(kMaxBlockSamples), right(kMaxBlockSamples);
        for (int block = 0; block < kMaxBlocks; ++block) {
            const int n = read(*reader_, handle_, left.data(), right.data());
            if (n < 0) return false;
            if (n == 0) return true;
            EXPECT_LE(n, reader_->frame_samples) << "a block holds at most one frame";
            out.left.insert(out.left.end(), left.begin(), left.begin() + n);
            out.right.insert(out.right.end(), right.begin(), right.begin() + n);
        }
        ADD_FAILURE() << "reading never ended";
        return false;
    }

    EncoderParams* handle_ = nullptr;
    FrontendOptions options_;
    AudioReader* reader_ = nullptr;
    TempDir dir_;
};

}  // namespace vorn::test
