#pragma once

namespace vorn {

struct ResamplerState {
};

}  // namespace vorn
