/* Compiles the public header as C and runs the basic lifecycle through it. */
#include <stdio.h>

#include "encoder/encoder.h"

/* Each step exits with 1 at its first failure, so the process's exit status is the test result. */
int main(void) {
    EncoderParams* handle = encoder_create();
    if (handle == NULL) {
        fprintf(stderr, "encoder_create failed\n");
        return 1;
    }
    if (encoder_set_input_rate(handle, 44100) != 0 || encoder_get_input_rate(handle) != 44100) {
        fprintf(stderr, "input rate round trip failed\n");
        return 1;
    }
    /* The getter must accept a null handle; the expected 4 is the value it returns then. */
    if (encoder_get_mode(NULL) != 4) {
        fprintf(stderr, "mode getter on a null handle\n");
        return 1;
    }
    /* Once the parameters are set up, a 44.1 kHz input gives 1152-sample frames. */
    if (encoder_init_params(handle) != 0 || encoder_get_frame_samples(handle) != 1152) {
        fprintf(stderr, "encoder_init_params failed\n");
        return 1;
    }
    if (encoder_close(handle) != 0) {
        fprintf(stderr, "encoder_close failed\n");
        return 1;
    }
    printf("1 passed, 0 failed\n");
    return 0;
}
