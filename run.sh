#!/usr/bin/env bash
# One-step set-up and run for a fresh Debian machine.
#
#   ./run.sh selfcheck   build and run p3_selfcheck (the report goes to standard error)
#   ./run.sh render      build p3_render and draw build/render/p3_render.png on the Vulkan device
#                        (further arguments go to p3_render, e.g. --scene=world --samples=4)
#   ./run.sh view        build p3_view and open a window on the world scene (needs a desktop; further
#                        arguments go to p3_view, e.g. --scene=geodesics --present=mailbox)
#   ./run.sh bench       build p3_bench and measure the performance goals against Eigen and glm
#                        (further arguments go to p3_bench)
#   ./run.sh test        build and run the whole test suite: g++, clang and the
#                        sanitizer build, each with every CTest test, p3_selfcheck
#                        under valgrind, and the aarch64 cross build's tests under qemu
#
# Both first install the Debian packages the build needs when any is missing.
set -euo pipefail
cd "$(dirname "$0")"

build_packages=(cmake ninja-build g++ libgcc-12-dev libvulkan-dev glslc spirv-tools libpng-dev libtinygltf-dev nlohmann-json3-dev)
# The Vulkan tests run on Mesa's software driver (lavapipe) with the validation layer on.
# The aarch64 build: Debian's cross compiler, and qemu-user to run its tests (GoogleTest is built for it from
# libgtest-dev's sources). Windows: GLFW, and an X server without a screen (Xvfb) for the window tests. The Python
# module p3: pybind11 and numpy, pytest for its tests, matplotlib for its example, setuptools, pip and venv for pip
# install. xdotool types keys into p3_view's window under Xvfb; vulkaninfo (vulkan-tools) is what the device's
# report is checked against.
test_packages=(clang libclang-rt-14-dev clang-format libgtest-dev libgmock-dev pkgconf valgrind libmpfr-dev
               mesa-vulkan-drivers vulkan-validationlayers g++-aarch64-linux-gnu qemu-user
               libglfw3-dev xvfb xauth xdotool vulkan-tools
               pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest python3-matplotlib
               python3-setuptools python3-pip python3-venv python3-dask python3-distributed)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "run.sh: installing ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >&2
}

case "${1:-}" in
    selfcheck)
        install_missing "${build_packages[@]}"
        # The programs' own tree (preset run): no test suite, so none of its tools is needed.
        cmake --preset run >/dev/null
        cmake --build --preset run --target p3_selfcheck
        exec build/run/selfcheck/p3_selfcheck
        ;;
    render)
        install_missing "${build_packages[@]}" mesa-vulkan-drivers
        cmake --preset run >/dev/null
        cmake --build --preset run --target p3_render
        mkdir -p build/render
        exec build/run/apps/p3_render/p3_render --width=960 --height=540 --output=build/render/p3_render.png "${@:2}"
        ;;
    view)
        install_missing "${build_packages[@]}" mesa-vulkan-drivers libglfw3-dev
        cmake --preset run >/dev/null
        cmake --build --preset run --target p3_view
        exec build/run/apps/p3_view/p3_view "${@:2}"
        ;;
    bench)
        install_missing "${build_packages[@]}" libbenchmark-dev libeigen3-dev libglm-dev
        cmake --preset bench >/dev/null
        cmake --build --preset bench --target p3_bench
        # The rows behind the summary's goals and floors, interleaved: on shared machines ratios from
        # separate runs swing too much to compare.
        exec build/bench/bench/p3_bench \
            --benchmark_filter='^(mul|apply|transpose|det|dot|normalize)/(p3|eigen|glm|floor_.*)$|^inverses/.*/1000$|^transformPoints/(p3|memcpy|copy_avx2|copy_avx2_stream)/1000000$' \
            --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true --benchmark_min_time=0.05 \
            --benchmark_report_aggregates_only=true "${@:2}"
        ;;
    test)
        install_missing "${build_packages[@]}" "${test_packages[@]}"
        # A device test that finds no Vulkan device fails instead of skipping.
        export P3_VULKAN_REQUIRE_DEVICE=1
        cmake --workflow --preset default
        echo "== p3_selfcheck under valgrind"
        valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
            build/default/selfcheck/p3_selfcheck
        cmake --workflow --preset clang
        cmake --workflow --preset sanitize
        # The same bits on a second processor family: the kernel and its tests built for aarch64, run under qemu.
        cmake --workflow --preset aarch64
        ;;
    *)
        echo "usage: ./run.sh selfcheck | render | view | bench | test" >&2
        exit 2
        ;;
esac
