// The kernel's inline operations in a unit compiled with -ffast-math (see inline_ops.hpp).
#include "inline_ops.hpp"

namespace p3_bench {

void registerFastMathUnit(const std::vector<p3_kernel::PGL4>& a, const std::vector<p3_kernel::PGL4>& b,
                          const std::vector<p3_kernel::HomVec4>& u, const std::vector<p3_kernel::HomVec4>& v) {
    static const InlineOpInputs inputs{a, b, u, v};
    registerInlineOps(inputs, "fast_math_unit");
}

}  // namespace p3_bench
