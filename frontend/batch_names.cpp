/*
 * Turns the collected inputs into jobs with output names and marks the ones that must not run.
 * plan_batch_outputs derives each name while capturing what naming prints, then gathers JobFacts:
 * normalised path keys and, for outputs that already exist, their device and inode. It then runs
 * three passes in a fixed order. Walked inputs that another job writes are dropped first, so
 * earlier results are not counted as inputs. Jobs sharing an output are refused next, and the
 * overwrite pass skips those jobs so they keep that reason. Comparing by file identity as well as
 * by path catches hard links and other spellings of an existing file.
 */
#include "frontend/batch_names.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "frontend/batch_console.h"
#include "frontend/console.h"
#include "frontend/output_name.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using FileIdentity = std::pair<dev_t, ino_t>;

// One spelling for every name of a file: absolute, with "." and ".." and
// the symbolic links of its existing folders resolved. Two names with the
// same key are the same file, whether it exists yet or not.
std::string path_key(const std::string& path) {
    std::error_code error;
    fs::path key = fs::weakly_canonical(fs::path(path), error);
    // If weakly_canonical fails, the path is only made absolute and lexically normalised, so
    // symbolic links in it are not resolved.
    if (error) key = fs::absolute(fs::path(path), error).lexically_normal();
    return key.string();
}

std::string in_quotes(const std::string& name) { return "'" + name + "'"; }

struct IdentityHash {
    size_t operator()(const FileIdentity& id) const {
        // Mixes device and inode into one value so that equal inode numbers on different devices
        // hash apart.
        return std::hash<uint64_t>()(uint64_t(id.first) * 31 + uint64_t(id.second));
    }
};

// What the checks compare of one job, found once.
struct JobFacts {
    std::string input_key;
    std::string output_key;  // empty when the job has no output name
    bool output_exists = false;
    FileIdentity output_file{};
};

JobFacts job_facts(const BatchJob& job) {
    JobFacts facts;
    facts.input_key = path_key(job.input.path);
    if (job.output.empty()) return facts;
    facts.output_key = path_key(job.output);
    struct stat info;
    // stat follows symbolic links, so an output name linking to an input matches it by identity; a
    // missing output is compared by key only.
    if (stat(job.output.c_str(), &info) == 0) {
        facts.output_exists = true;
        facts.output_file = {info.st_dev, info.st_ino};
    }
    return facts;
}

FileIdentity input_file(const BatchJob& job) { return {job.input.device, job.input.inode}; }

// Drops the walked inputs that another job of this run writes. (An input
// that would be its own output stays, to be refused.)
void drop_own_outputs(std::vector<BatchJob>& jobs, std::vector<JobFacts>& facts) {
    std::unordered_multimap<std::string, size_t> writer_by_key;
    std::unordered_multimap<FileIdentity, size_t, IdentityHash> writer_by_file;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (facts[i].output_key.empty()) continue;
        writer_by_key.emplace(facts[i].output_key, i);
        if (facts[i].output_exists) writer_by_file.emplace(facts[i].output_file, i);
    }
    // A multimap holds every writer of a name; a job's own output does not make its input "written
    // by another".
    auto written_by_another = [](const auto& writers, const auto& name, size_t self) {
        const auto [first, last] = writers.equal_range(name);
        for (auto it = first; it != last; ++it) {
            if (it->second != self) return true;
        }
        return false;
    };
    size_t kept = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const bool is_output = written_by_another(writer_by_key, facts[i].input_key, i) ||
                               (jobs[i].input.exists && written_by_another(writer_by_file, input_file(jobs[i]), i));
        // Only inputs found by walking a folder are dropped; a file named directly stays and is
        // refused by the later passes.
        if (jobs[i].input.found_in_folder && is_output) continue;
        // Compacts in place, keeping the order, and moves the facts in step so that index i still
        // pairs a job with its own facts.
        if (kept != i) {
            jobs[kept] = std::move(jobs[i]);
            facts[kept] = std::move(facts[i]);
        }
        ++kept;
    }
    jobs.resize(kept);
    facts.resize(kept);
}

// Marks every job of a group of jobs that would write one output.
void refuse_shared_outputs(std::vector<BatchJob>& jobs, const std::vector<JobFacts>& facts) {
    // An ordered map visits groups in key order; within a group the indices rise, so for three
    // jobs a, b and c writing one file, a's reason names 'b', 'c'.
    std::map<std::string, std::vector<size_t>> by_output;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!facts[i].output_key.empty()) by_output[facts[i].output_key].push_back(i);
    }
    for (const auto& [key, group] : by_output) {
        if (group.size() < 2) continue;
        for (size_t i : group) {
            std::string others;
            for (size_t j : group) {
                if (j != i) others += (others.empty() ? "" : ", ") + in_quotes(jobs[j].input.path);
            }
            jobs[i].refusal = "its output " + in_quotes(jobs[i].output) + " would also be written by " + others +
                              "; none of them is encoded";
        }
    }
}

// Marks the jobs whose output is one of the inputs (its own included).
void refuse_overwriting_inputs(std::vector<BatchJob>& jobs, const std::vector<JobFacts>& facts) {
    std::unordered_map<std::string, size_t> input_by_key;
    std::unordered_map<FileIdentity, size_t, IdentityHash> input_by_file;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // emplace keeps the first index when two inputs share a key or identity, so the reason
        // names the earliest of them.
        input_by_key.emplace(facts[i].input_key, i);
        if (jobs[i].input.exists) input_by_file.emplace(input_file(jobs[i]), i);
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Jobs with no output, or already refused for a shared output, are skipped so the first
        // reason stays.
        if (facts[i].output_key.empty() || !jobs[i].refusal.empty()) continue;
        auto by_key = input_by_key.find(facts[i].output_key);
        // jobs.size() stands for "no input matches".
        size_t other = by_key != input_by_key.end() ? by_key->second : jobs.size();
        if (other == jobs.size() && facts[i].output_exists) {
            auto by_file = input_by_file.find(facts[i].output_file);
            if (by_file != input_by_file.end()) other = by_file->second;
        }
        if (other == jobs.size()) continue;
        jobs[i].refusal = "its output " + in_quotes(jobs[i].output) + " would overwrite the input " +
                          in_quotes(jobs[other].input.path);
    }
}

}  // namespace

bool batch_output_name(const BatchInput& input, const std::string& out_dir, const char* new_ext,
                       std::string& output) {
    std::string folder = out_dir;
    // The relative folder is added only when an output folder is given; out_dir "out" with
    // relative folder "a/b" gives "out/a/b".
    if (!folder.empty() && !input.relative_folder.empty()) {
        if (folder.back() != '/') folder += '/';
        folder += input.relative_folder;
    }
    return make_output_name(input.path, folder, new_ext, output) == 0;
}

std::vector<BatchJob> plan_batch_outputs(std::vector<BatchInput> inputs, const std::string& out_dir,
                                         const char* new_ext) {
    std::vector<BatchJob> jobs;
    std::vector<JobFacts> facts;
    jobs.reserve(inputs.size());
    facts.reserve(inputs.size());
    for (BatchInput& input : inputs) {
        BatchJob job;
        job.input = std::move(input);
        std::string messages;
        {
            // The capture scope ends before the refusal is built, so naming errors land in
            // `messages` instead of on the console.
            ConsoleCapture capture(messages);
            if (!batch_output_name(job.input, out_dir, new_ext, job.output)) job.output.clear();
        }
        // A job whose name could not be formed is kept with an empty output and the captured text
        // as its refusal.
        if (job.output.empty()) job.refusal = batch_reason_text(messages);
        facts.push_back(job_facts(job));
        jobs.push_back(std::move(job));
    }
    drop_own_outputs(jobs, facts);
    refuse_shared_outputs(jobs, facts);
    refuse_overwriting_inputs(jobs, facts);
    return jobs;
}

std::vector<BatchJob> select_shard(const std::vector<BatchJob>& jobs, int index, int count) {
    std::vector<BatchJob> share;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // A count of 1 or less keeps every job; otherwise positions are dealt round-robin, so
        // count 3 and index 1 keep jobs 1, 4, 7 and so on.
        if (count <= 1 || int(i % size_t(count)) == index) share.push_back(jobs[i]);
    }
    return share;
}

}  // namespace vorn
