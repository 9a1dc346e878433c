// Process entry of the vorn program.
#include "frontend/driver.h"

int main(int argc, char** argv) { return vorn::run_frontend(argc, argv); }
