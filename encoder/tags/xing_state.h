#pragma once

namespace vorn {

struct VbrSeekTable {
};

}  // namespace vorn
