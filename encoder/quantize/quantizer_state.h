#pragma once

namespace vorn {

struct QuantizerState {
};

}  // namespace vorn
