#pragma once
// What src/p3_vulkan/shaders/correctly_rounded.glsl uses from GLSL, in C++, so that the CPU tests compile
// the shader's own text. Include the .glsl inside namespace p3_glsl (or with `using namespace p3_glsl`)
// after this header. `precise` is a macro for nothing: this build never contracts (-ffp-contract=off).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#define precise

namespace p3_glsl {

using uint = std::uint32_t;

struct uvec2 {
    uint x = 0;
    uint y = 0;
    uvec2() = default;
    uvec2(uint x_, uint y_) : x(x_), y(y_) {}
};

struct dvec2 {
    double x = 0;
    double y = 0;
    dvec2() = default;
    dvec2(double x_, double y_) : x(x_), y(y_) {}
};

// x is the low word, y the high word (sign, exponent and the top of the significand), as in GLSL.
inline uvec2 unpackDouble2x32(double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    return {static_cast<uint>(bits), static_cast<uint>(bits >> 32)};
}

inline double packDouble2x32(uvec2 v) { return std::bit_cast<double>((std::uint64_t{v.y} << 32) | v.x); }

inline double floor(double x) { return std::floor(x); }
inline double sqrt(double x) { return std::sqrt(x); }
inline double min(double a, double b) { return std::min(a, b); }
inline double max(double a, double b) { return std::max(a, b); }

}  // namespace p3_glsl
