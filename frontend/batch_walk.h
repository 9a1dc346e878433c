// Finding the inputs of a batch run: file arguments as they are, folder
// arguments walked recursively for the files VORN reads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// Which files a folder walk takes, by extension without regard to case.
struct BatchWalkRules {
    // Also take .mp3, .mp2 and .mp1 files (an MPEG input option was given).
    // Without it a folder that holds earlier outputs is not encoded again
    // into "x.mp3.mp3".
    bool mpeg_inputs = false;
};

// True when a walk takes a file of this name.
bool is_batch_input_name(const std::string& name, const BatchWalkRules& rules);

// One input of the run.
struct BatchInput {
    // The name it is opened by: the argument itself, or the folder argument
    // joined with the path below it.
    std::string path;
    // The folders between the folder argument and the file ("a/b"; empty for
    // a file argument or a file right inside the folder argument).
    std::string relative_folder;
    // Position of the argument that named or contained it, and whether it
    // was found inside a folder argument rather than named.
    size_t argument = 0;
    bool found_in_folder = false;
    // The file's identity and size when it could be read (`exists`).
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
};

// A folder that could not be read, with the system's reason.
struct BatchWalkProblem {
    std::string path;
    std::string reason;
};

struct BatchWalk {
    // Ordered by argument, then by path; each file once.
    std::vector<BatchInput> inputs;
    std::vector<BatchWalkProblem> problems;
};

// Walks the arguments. A file argument is taken whatever its name (a missing
// one too: opening it reports it); a folder argument, or a symbolic link to
// one, is walked. Inside folders, symbolic links to folders are not
// followed, so no loop can trap the walk; FIFOs, devices and sockets are
// left alone. A file reached twice (through two arguments, or a link) is
// taken the first time.
BatchWalk walk_batch_inputs(const std::vector<std::string>& arguments, const BatchWalkRules& rules);

}  // namespace vorn
