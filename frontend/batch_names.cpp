#include "frontend/batch_names.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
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
    if (error) key = fs::absolute(fs::path(path), error).lexically_normal();
    return key.string();
}

std::string in_quotes(const std::string& name) { return "'" + name + "'"; }

struct OutputFacts {
    std::string key;
    bool exists = false;
    FileIdentity identity{};
};

OutputFacts output_facts(const std::string& output) {
    OutputFacts facts;
    facts.key = path_key(output);
    struct stat info;
    if (stat(output.c_str(), &info) == 0) {
        facts.exists = true;
        facts.identity = {info.st_dev, info.st_ino};
    }
    return facts;
}

struct IdentityHash {
    size_t operator()(const FileIdentity& id) const { return std::hash<uint64_t>()(uint64_t(id.first) * 31 + id.second); }
};

// Drops the walked inputs that another job of this run writes. (An input
// that would be its own output stays, to be refused.)
void drop_own_outputs(std::vector<BatchJob>& jobs, const std::vector<OutputFacts>& facts,
                      std::vector<OutputFacts>& kept_facts) {
    std::unordered_multimap<std::string, size_t> writer_by_key;
    std::unordered_multimap<FileIdentity, size_t, IdentityHash> writer_by_file;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].output.empty()) continue;
        writer_by_key.emplace(facts[i].key, i);
        if (facts[i].exists) writer_by_file.emplace(facts[i].identity, i);
    }
    auto written_by_another = [](const auto& writers, const auto& name, size_t self) {
        const auto [first, last] = writers.equal_range(name);
        for (auto it = first; it != last; ++it) {
            if (it->second != self) return true;
        }
        return false;
    };
    std::vector<BatchJob> kept;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const BatchInput& input = jobs[i].input;
        const bool is_output = written_by_another(writer_by_key, path_key(input.path), i) ||
                               (input.exists && written_by_another(writer_by_file, FileIdentity{input.device, input.inode}, i));
        if (input.found_in_folder && is_output) continue;
        kept.push_back(std::move(jobs[i]));
        kept_facts.push_back(facts[i]);
    }
    jobs = std::move(kept);
}

// Marks the jobs whose output is one of the inputs (its own included).
void refuse_overwriting_inputs(std::vector<BatchJob>& jobs, const std::vector<OutputFacts>& facts) {
    std::unordered_map<std::string, size_t> input_by_key;
    std::unordered_map<FileIdentity, size_t, IdentityHash> input_by_file;
    for (size_t i = 0; i < jobs.size(); ++i) {
        input_by_key.emplace(path_key(jobs[i].input.path), i);
        if (jobs[i].input.exists) input_by_file.emplace(FileIdentity{jobs[i].input.device, jobs[i].input.inode}, i);
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].output.empty() || !jobs[i].refusal.empty()) continue;
        auto by_key = input_by_key.find(facts[i].key);
        size_t other = by_key != input_by_key.end() ? by_key->second : jobs.size();
        if (other == jobs.size() && facts[i].exists) {
            auto by_file = input_by_file.find(facts[i].identity);
            if (by_file != input_by_file.end()) other = by_file->second;
        }
        if (other == jobs.size()) continue;
        jobs[i].refusal = "its output " + in_quotes(jobs[i].output) + " would overwrite the input " +
                          in_quotes(jobs[other].input.path);
    }
}

// Marks every job of a group of jobs that would write one output.
void refuse_shared_outputs(std::vector<BatchJob>& jobs, const std::vector<OutputFacts>& facts) {
    std::map<std::string, std::vector<size_t>> by_output;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].output.empty()) by_output[facts[i].key].push_back(i);
    }
    for (const auto& [key, group] : by_output) {
        if (group.size() < 2) continue;
        for (size_t i : group) {
            std::string others;
            for (size_t j : group) {
                if (j == i) continue;
                others += (others.empty() ? "" : ", ") + in_quotes(jobs[j].input.path);
            }
            jobs[i].refusal = "its output " + in_quotes(jobs[i].output) + " would also be written by " + others +
                              "; none of them is encoded";
        }
    }
}

}  // namespace

bool batch_output_name(const BatchInput& input, const std::string& out_dir, const char* new_ext,
                       std::string& output) {
    std::string folder = out_dir;
    if (!folder.empty() && !input.relative_folder.empty()) {
        if (folder.back() != '/') folder += '/';
        folder += input.relative_folder;
    }
    return make_output_name(input.path, folder, new_ext, output) == 0;
}

std::vector<BatchJob> plan_batch_outputs(std::vector<BatchInput> inputs, const std::string& out_dir,
                                         const char* new_ext) {
    std::vector<BatchJob> jobs;
    std::vector<OutputFacts> facts;
    jobs.reserve(inputs.size());
    for (BatchInput& input : inputs) {
        BatchJob job;
        job.input = std::move(input);
        std::string messages;
        {
            ConsoleCapture capture(messages);
            if (!batch_output_name(job.input, out_dir, new_ext, job.output)) job.output.clear();
        }
        if (job.output.empty()) job.refusal = batch_reason_text(messages);
        facts.push_back(job.output.empty() ? OutputFacts{} : output_facts(job.output));
        jobs.push_back(std::move(job));
    }
    std::vector<OutputFacts> kept_facts;
    drop_own_outputs(jobs, facts, kept_facts);
    refuse_shared_outputs(jobs, kept_facts);
    refuse_overwriting_inputs(jobs, kept_facts);
    return jobs;
}

std::vector<BatchJob> select_shard(const std::vector<BatchJob>& jobs, int index, int count) {
    std::vector<BatchJob> share;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (count <= 1 || int(i % size_t(count)) == index) share.push_back(jobs[i]);
    }
    return share;
}

}  // namespace vorn
