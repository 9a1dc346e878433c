#include "frontend/driver.h"

#include <cstdio>

namespace vorn {

int run_frontend(int, char**) {
    std::fprintf(stderr, "vorn: the encoder is not built yet\n");
    return 1;
}

}  // namespace vorn
