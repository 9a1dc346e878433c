#pragma once

namespace vorn {

struct VectorRoutineSet {
};

}  // namespace vorn
