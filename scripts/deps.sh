# Installs the build and test dependencies that are missing (Debian, as root).
# Sourced by scripts/run (`vorn_install_deps`: what building vorn needs) and
# scripts/test (`vorn_install_deps for-tests`: also GoogleTest, Google
# Benchmark, python3 and clang with its sanitizer and fuzzer runtimes).
vorn_install_deps() {
    local need=()
    command -v cmake >/dev/null || need+=(cmake)
    command -v g++ >/dev/null || need+=(g++)
    command -v pkg-config >/dev/null || need+=(pkg-config)
    pkg-config --exists libmpg123 2>/dev/null || need+=(libmpg123-dev)
    pkg-config --exists flac 2>/dev/null || need+=(libflac-dev)
    if [ "${1:-}" = "for-tests" ]; then
        command -v python3 >/dev/null || need+=(python3)
        [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
        [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
        command -v clang++ >/dev/null || need+=(clang)
        ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
    fi
    [ ${#need[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${need[*]} (run as root to install them)" >&2
        return 1
    fi
    echo "installing: ${need[*]}" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
}
