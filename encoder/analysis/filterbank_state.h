#pragma once

namespace vorn {

struct FilterbankState {
};

}  // namespace vorn
