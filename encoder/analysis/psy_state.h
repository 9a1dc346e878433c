#pragma once

namespace vorn {

struct PsyState {
};

struct PsyConstants {
};

}  // namespace vorn
