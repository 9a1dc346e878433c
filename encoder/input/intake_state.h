#pragma once

namespace vorn {

struct IntakeState {
};

}  // namespace vorn
