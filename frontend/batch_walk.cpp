#include "frontend/batch_walk.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 7> kAudioExtensions = {".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".oga"};
constexpr std::array<const char*, 3> kMpegExtensions = {".mp3", ".mp2", ".mp1"};

template <size_t N>
bool has_extension(const std::string& ext, const std::array<const char*, N>& list) {
    for (const char* known : list) {
        if (strcasecmp(ext.c_str(), known) == 0) return true;
    }
    return false;
}

// Hidden entries are left out of a walk: they are not the user's music but
// the traces of other programs (the "._name" companions macOS writes on
// shared drives, version control folders) and our own temporary outputs.
bool is_hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

void note_identity(BatchInput& input) {
    struct stat info;
    if (stat(input.path.c_str(), &info) != 0) return;
    input.exists = true;
    input.device = info.st_dev;
    input.inode = info.st_ino;
    input.size = S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
}

// The folder argument as the prefix of the names found in it: without
// trailing slashes, except for the root itself.
std::string folder_prefix(const std::string& argument) {
    std::string prefix = argument;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    return prefix == "/" ? prefix : prefix + "/";
}

class Walker {
public:
    Walker(const BatchWalkRules& rules, BatchWalk& result) : rules_(rules), result_(result) {}

    void walk_argument(const std::string& argument, size_t index) {
        std::error_code error;
        // An argument is followed even when it is a symbolic link: the user
        // named it.
        if (fs::is_directory(fs::path(argument), error)) {
            walk_folder(folder_prefix(argument), "", index);
        } else {
            add(argument, "", index, false);
        }
    }

private:
    void walk_folder(const std::string& prefix, const std::string& relative, size_t index) {
        const std::string folder = prefix + relative;
        std::error_code error;
        fs::directory_iterator it(folder, error);
        std::vector<std::pair<std::string, bool>> entries;  // name, is a folder to walk
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (is_hidden(name)) continue;
            std::error_code type_error;
            const fs::file_status own = it->symlink_status(type_error);
            if (type_error) continue;
            if (fs::is_directory(own)) {
                entries.emplace_back(name, true);
                continue;
            }
            if (!is_batch_input_name(name, rules_)) continue;
            if (fs::is_symlink(own)) {
                // A link to a folder is not followed; a link to a file is that
                // file; a link to nothing is taken, so that it is reported.
                const fs::file_status target = it->status(type_error);
                if (fs::is_directory(target)) continue;
                if (!type_error && !fs::is_regular_file(target)) continue;
            } else if (!fs::is_regular_file(own)) {
                continue;
            }
            entries.emplace_back(name, false);
        }
        if (error) {
            result_.problems.push_back({folder, error.message()});
            return;
        }
        for (const auto& [name, is_folder] : entries) {
            const std::string below = relative.empty() ? name : relative + "/" + name;
            if (is_folder) {
                walk_folder(prefix, below, index);
            } else {
                add(prefix + below, relative, index, true);
            }
        }
    }

    void add(const std::string& path, const std::string& relative_folder, size_t index, bool in_folder) {
        BatchInput input;
        input.path = path;
        input.relative_folder = relative_folder;
        input.argument = index;
        input.found_in_folder = in_folder;
        note_identity(input);
        result_.inputs.push_back(std::move(input));
    }

    const BatchWalkRules& rules_;
    BatchWalk& result_;
};

// Keeps the first of several entries for one file.
void drop_repeated_files(std::vector<BatchInput>& inputs) {
    std::set<std::pair<dev_t, ino_t>> files;
    std::set<std::string> missing;
    std::erase_if(inputs, [&](const BatchInput& input) {
        return input.exists ? !files.insert({input.device, input.inode}).second
                            : !missing.insert(input.path).second;
    });
}

}  // namespace

bool is_batch_input_name(const std::string& name, const BatchWalkRules& rules) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = name.substr(dot);
    return has_extension(ext, kAudioExtensions) || (rules.mpeg_inputs && has_extension(ext, kMpegExtensions));
}

BatchWalk walk_batch_inputs(const std::vector<std::string>& arguments, const BatchWalkRules& rules) {
    BatchWalk result;
    Walker walker(rules, result);
    for (size_t i = 0; i < arguments.size(); ++i) walker.walk_argument(arguments[i], i);
    std::stable_sort(result.inputs.begin(), result.inputs.end(), [](const BatchInput& a, const BatchInput& b) {
        return a.argument != b.argument ? a.argument < b.argument : a.path < b.path;
    });
    drop_repeated_files(result.inputs);
    return result;
}

}  // namespace vorn
