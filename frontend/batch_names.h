// The outputs of a batch run: each input's derived name, mirrored under the
// output folder, and the inputs that must not be encoded because two of them
// would write one output or an output would overwrite an input.
#pragma once

#include <string>
#include <vector>

#include "frontend/batch_walk.h"

namespace vorn {

struct BatchJob {
    BatchInput input;
    std::string output;
    // Why the job fails without being started (a name collision, an output
    // that is an input, a name too long); empty when it may run.
    std::string refusal;
};

// The name single-file mode derives for `input` (extension `new_ext`),
// placed under `out_dir` in the input's folder below its folder argument
// when `out_dir` is given. Returns false after printing why it cannot be
// formed.
bool batch_output_name(const BatchInput& input, const std::string& out_dir, const char* new_ext,
                       std::string& output);

// Names every input's output, drops the walked inputs that are outputs of
// this very run (earlier results lying among the sources) and marks the jobs
// that would overwrite an input or share an output with another job. The
// jobs keep the order of the inputs.
std::vector<BatchJob> plan_batch_outputs(std::vector<BatchInput> inputs, const std::string& out_dir,
                                         const char* new_ext);

// The jobs whose index is `index` modulo `count`.
std::vector<BatchJob> select_shard(const std::vector<BatchJob>& jobs, int index, int count);

}  // namespace vorn
