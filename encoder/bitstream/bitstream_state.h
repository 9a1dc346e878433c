#pragma once

namespace vorn {

struct BitstreamBuffer {
};

struct ReservoirState {
};

}  // namespace vorn
