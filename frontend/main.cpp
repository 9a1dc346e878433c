// Process entry of the vorn program. Arguments arrive as UTF-8 already.
#include "encoder/encoder.h"
#include "frontend/console.h"
#include "frontend/driver.h"

int main(int argc, char** argv) {
    vorn::console_setup();
    int result = 1;
    EncoderParams* handle = encoder_create();
    if (handle == nullptr) {
        vorn::error_printf("fatal error during initialization\n");
    } else {
        result = vorn::run_frontend(handle, argc, argv);
        encoder_close(handle);
    }
    vorn::console_restore();
    return result;
}
