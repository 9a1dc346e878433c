// The plan of a batch run: which files a walk takes, the names of their
// outputs, the inputs refused for collisions, and the shards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "frontend/batch_names.h"
#include "frontend/batch_walk.h"
#include "support/wav_writer.h"

namespace vorn {
namespace {

class BatchPlanTest : public ::testing::Test {
protected:
    // Creates a file (and its folders) below the temporary folder.
    void touch(const std::string& name) {
        // The folders are created first because names such as "m/sub/deep/f.flac" need their
        // parents, and every file gets the same three bytes, which is why the walk later reports a
        // size of 3.
        const std::string path = dir_.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test::write_file(path, {1, 2, 3});
    }
    // Builds the path the same way touch does, so expected paths compare string for string with
    // the ones the walk reports.
    std::string at(const std::string& name) const { return dir_.file(name); }

    // Keeps only the input paths, dropping problems and per-input flags; `mpeg` becomes the first
    // field of BatchWalkRules and decides whether MPEG files are taken from folders.
    std::vector<std::string> walked(const std::vector<std::string>& arguments, bool mpeg = false) {
        std::vector<std::string> paths;
        for (const BatchInput& input : walk_batch_inputs(arguments, BatchWalkRules{mpeg}).inputs) {
            paths.push_back(input.path);
        }
        return paths;
    }

    // Finds a job by its input path instead of by position, and returns nullptr when no job has
    // that input.
    const BatchJob* job_for(const std::vector<BatchJob>& jobs, const std::string& input) {
        for (const BatchJob& job : jobs) {
            if (job.input.path == input) return &job;
        }
        return nullptr;
    }

    test::TempDir dir_;
};

TEST_F(BatchPlanTest, WalkTakesTheAudioFilesOfEveryFolderInSortedOrder) {
    // The names mix upper- and lower-case extensions, non-audio files, a name without an
    // extension, hidden files, a hidden folder and a name ending in a ".vorn-" suffix; the
    // expected list shows which of them the walk takes.
    for (const char* name : {"m/b.wav", "m/a.WAVE", "m/sub/c.aif", "m/sub/d.AIFF", "m/sub/e.aifc", "m/sub/deep/f.flac",
                             "m/g.oga", "m/h.mp3", "m/i.mp2", "m/j.MP1", "m/notes.txt", "m/cover.jpg", "m/noext",
                             "m/.hidden.wav", "m/.cache/k.wav", "m/sub/.l.flac.vorn-Ab3dE9"}) {
        touch(name);
    }
    const std::string m = at("m");
    // The expected order agrees with comparing whole paths as strings: "sub/d.AIFF" comes before
    // "sub/deep/f.flac" because '.' sorts before 'e', and "deep/f.flac" comes before "e.aifc".
    EXPECT_EQ(walked({m}),
              (std::vector<std::string>{m + "/a.WAVE", m + "/b.wav", m + "/g.oga", m + "/sub/c.aif", m + "/sub/d.AIFF",
                                        m + "/sub/deep/f.flac", m + "/sub/e.aifc"}));
    const std::vector<std::string> with_mpeg = walked({m + "/"}, true);
    // The seven files above plus the three MPEG ones make ten.
    EXPECT_EQ(with_mpeg.size(), 10u) << "MPEG files join only when asked for; a trailing slash changes nothing";
    for (const char* name : {"/h.mp3", "/i.mp2", "/j.MP1"}) {
        // Each MPEG name is looked up with find, because this check does not fix where those names
        // fall in the order.
        EXPECT_NE(std::find(with_mpeg.begin(), with_mpeg.end(), m + name), with_mpeg.end()) << name;
    }
}

TEST_F(BatchPlanTest, WalkKeepsArgumentOrderTakesNamedFilesAsTheyAreAndEachFileOnce) {
    touch("one/b.wav");
    touch("one/a.wav");
    touch("two/c.wav");
    touch("named.data");
    const BatchWalk walk =
        walk_batch_inputs({at("two"), at("named.data"), at("one"), at("one/a.wav"), at("missing.wav")}, {});
    std::vector<std::string> paths;
    for (const BatchInput& input : walk.inputs) paths.push_back(input.path);
    // Each folder argument is expanded where it stands, and named.data is taken even though its
    // extension is not an audio one.
    EXPECT_EQ(paths, (std::vector<std::string>{at("two/c.wav"), at("named.data"), at("one/a.wav"), at("one/b.wav"),
                                               at("missing.wav")}))
        << "a named file is taken whatever its name (a missing one too, to be reported), and a file "
           "reached twice is taken the first time";
    // A missing named file becomes an input marked as not existing, not a walk problem.
    EXPECT_TRUE(walk.problems.empty());
    EXPECT_TRUE(walk.inputs[0].found_in_folder);
    EXPECT_FALSE(walk.inputs[1].found_in_folder);
    EXPECT_FALSE(walk.inputs[4].exists);
    EXPECT_EQ(walk.inputs[0].size, 3u);
}

TEST_F(BatchPlanTest, WalkDoesNotFollowLinksToFoldersButTakesLinksToFiles) {
    touch("m/a/x.wav");
    touch("elsewhere/y.wav");
    // "loop" points back up to m, "outside" points to a folder outside m, and the last two links
    // point to a real file and to nothing.
    ASSERT_EQ(symlink("..", at("m/a/loop").c_str()), 0);
    ASSERT_EQ(symlink(at("elsewhere").c_str(), at("m/outside").c_str()), 0);
    ASSERT_EQ(symlink(at("elsewhere/y.wav").c_str(), at("m/linked.wav").c_str()), 0);
    ASSERT_EQ(symlink(at("nothing.wav").c_str(), at("m/dangling.wav").c_str()), 0);
    ASSERT_EQ(mkfifo(at("m/pipe.wav").c_str(), 0644), 0);
    // x.wav appears only once because the loop is not entered, y.wav is absent because "outside"
    // is not followed, and the pipe is left out.
    EXPECT_EQ(walked({at("m")}),
              (std::vector<std::string>{at("m/a/x.wav"), at("m/dangling.wav"), at("m/linked.wav")}))
        << "a link to nothing is taken so that it is reported; a FIFO would block the worker";
    // The reported path keeps the link's own name, not the name of the folder it points to.
    EXPECT_EQ(walked({at("m/outside")}), std::vector<std::string>{at("m/outside/y.wav")})
        << "a link named on the command line is followed";
}

TEST_F(BatchPlanTest, WalkReportsAFolderItCannotRead) {
    // Permission bits do not stop root, so as root the folder would be read and no problem would
    // be reported.
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which reads any folder";
    touch("m/closed/x.wav");
    touch("m/open.wav");
    ASSERT_EQ(chmod(at("m/closed").c_str(), 0), 0);
    const BatchWalk walk = walk_batch_inputs({at("m")}, {});
    // Permissions are restored before any ASSERT, since a failing ASSERT returns at once and would
    // otherwise leave an unreadable folder behind.
    chmod(at("m/closed").c_str(), 0755);
    ASSERT_EQ(walk.problems.size(), 1u);
    EXPECT_EQ(walk.problems[0].path, at("m/closed"));
    // The unreadable folder does not stop the walk: open.wav is still taken.
    EXPECT_EQ(walk.inputs.size(), 1u);
}

TEST_F(BatchPlanTest, OutputsTakeTheSingleFileNameMirroredUnderTheOutputFolder) {
    for (const char* name : {"m/a/b/x.flac", "m/y.wav", "m/z.mp3", "solo.aiff"}) touch(name);
    const BatchWalk walk = walk_batch_inputs({at("m"), at("solo.aiff")}, BatchWalkRules{true});
    // With an output folder, each input's path relative to its folder argument is kept under "out"
    // and the extension is replaced; a named file goes to the top of "out" under its base name.
    const std::vector<BatchJob> mirrored = plan_batch_outputs(walk.inputs, at("out"), ".mp3");
    ASSERT_EQ(mirrored.size(), 4u);
    EXPECT_EQ(mirrored[0].output, at("out/a/b/x.mp3"));
    EXPECT_EQ(mirrored[1].output, at("out/y.mp3"));
    EXPECT_EQ(mirrored[2].output, at("out/z.mp3"));
    EXPECT_EQ(mirrored[3].output, at("out/solo.mp3"));

    // An empty output folder puts each output beside its input.
    const std::vector<BatchJob> beside = plan_batch_outputs(walk.inputs, "", ".mp3");
    ASSERT_EQ(beside.size(), 4u);
    EXPECT_EQ(beside[0].output, at("m/a/b/x.mp3"));
    // The input already ends in the output extension, so ".mp3" is added to it instead of
    // replacing it.
    EXPECT_EQ(beside[2].output, at("m/z.mp3.mp3")) << "as single-file mode: an MPEG input is never overwritten";
    for (const BatchJob& job : beside) EXPECT_EQ(job.refusal, "") << job.input.path;
}

TEST_F(BatchPlanTest, TwoInputsOfOneOutputAreBothRefused) {
    for (const char* name : {"m/a.wav", "m/a.flac", "m/b.wav", "other/b.aif"}) touch(name);
    const std::vector<BatchJob> jobs =
        plan_batch_outputs(walk_batch_inputs({at("m"), at("other")}, {}).inputs, at("out"), ".mp3");
    ASSERT_EQ(jobs.size(), 4u);
    const BatchJob* wav = job_for(jobs, at("m/a.wav"));
    const BatchJob* flac = job_for(jobs, at("m/a.flac"));
    ASSERT_TRUE(wav && flac);
    // m/a.wav and m/a.flac both map to out/a.mp3, and each refusal names the other input.
    EXPECT_NE(wav->refusal.find("would also be written by '" + at("m/a.flac") + "'"), std::string::npos)
        << wav->refusal;
    EXPECT_NE(flac->refusal.find("would also be written by '" + at("m/a.wav") + "'"), std::string::npos)
        << flac->refusal;
    // m/b.wav and other/b.aif both land at out/b.mp3, because each folder argument is mirrored
    // into the root of "out".
    EXPECT_NE(job_for(jobs, at("m/b.wav"))->refusal, "") << "two folder arguments mirror into one tree";
    EXPECT_NE(job_for(jobs, at("other/b.aif"))->refusal, "");
}

TEST_F(BatchPlanTest, AnInputIsNeverAnOutput) {
    for (const char* name : {"m/a.wav", "m/a.mp3", "m/a.mp3.mp3", "m/c.mp3"}) touch(name);
    // Beside their inputs, earlier outputs among the sources are no inputs.
    std::vector<BatchJob> jobs = plan_batch_outputs(walk_batch_inputs({at("m")}, BatchWalkRules{true}).inputs, "", ".mp3");
    std::vector<std::string> inputs;
    for (const BatchJob& job : jobs) inputs.push_back(job.input.path);
    // a.mp3 is dropped as the output of a.wav, and a.mp3.mp3 as the output of a.mp3; c.mp3 stays
    // because nothing maps onto it.
    EXPECT_EQ(inputs, (std::vector<std::string>{at("m/a.wav"), at("m/c.mp3")}));

    // An output folder that is the source folder would put c.mp3 over itself.
    jobs = plan_batch_outputs(walk_batch_inputs({at("m/c.mp3")}, {}).inputs, at("m/../m"), ".mp3");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(jobs[0].refusal.find("would overwrite the input '" + at("m/c.mp3") + "'"), std::string::npos)
        << jobs[0].refusal;

    // A named file stays an input, and the job that would write over it is refused.
    jobs = plan_batch_outputs(walk_batch_inputs({at("m/a.wav"), at("m/a.mp3")}, {}).inputs, "", ".mp3");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_NE(jobs[0].refusal.find("would overwrite the input '" + at("m/a.mp3") + "'"), std::string::npos)
        << jobs[0].refusal;
    // The named a.mp3 writes to a.mp3.mp3, which no input occupies.
    EXPECT_EQ(jobs[1].refusal, "");
}

TEST_F(BatchPlanTest, AnOutputNameTooLongIsTheJobsRefusal) {
    touch("m/a.wav");
    const std::vector<BatchJob> jobs =
        plan_batch_outputs(walk_batch_inputs({at("m")}, {}).inputs, at(std::string(1100, 'o')), ".mp3");
    ASSERT_EQ(jobs.size(), 1u);
    // The overlong name becomes this job's refusal instead of failing the whole plan.
    EXPECT_EQ(jobs[0].refusal, "error: output file name too long");
}

TEST_F(BatchPlanTest, ShardsSplitTheListWithoutOverlap) {
    std::vector<BatchJob> jobs(10);
    for (size_t i = 0; i < jobs.size(); ++i) jobs[i].input.path = std::to_string(i);
    std::multiset<std::string> together;
    for (int k = 0; k < 3; ++k) {
        // Shard k takes jobs k, k+3, k+6 and so on: shard 0 gets 0, 3, 6 and 9, shard 1 gets 1, 4
        // and 7, and shard 2 gets 2, 5 and 8.
        const std::vector<BatchJob> share = select_shard(jobs, k, 3);
        EXPECT_EQ(share.size(), k == 0 ? 4u : 3u);
        for (size_t i = 0; i < share.size(); ++i) {
            EXPECT_EQ(share[i].input.path, std::to_string(size_t(k) + 3 * i));
            together.insert(share[i].input.path);
        }
    }
    // The multiset counts every job and the set removes repeats, so equal sizes show that the
    // shards cover all ten jobs with no overlap.
    EXPECT_EQ(together.size(), jobs.size());
    EXPECT_EQ(std::set<std::string>(together.begin(), together.end()).size(), jobs.size());
    // A single shard takes the whole list.
    EXPECT_EQ(select_shard(jobs, 0, 1).size(), jobs.size());
}

}  // namespace
}  // namespace vorn
