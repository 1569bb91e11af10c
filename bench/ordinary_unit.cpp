// The kernel's inline operations in a unit compiled with the project's flags (see inline_ops.hpp). A unit of
// its own, like fast_math_unit.cpp, so that both are inlined alike: in the large p3_bench.cpp the compiler's
// limits on a unit's growth would decide otherwise.
#include "inline_ops.hpp"

namespace p3_bench {

void registerOrdinaryUnit(const std::vector<p3_kernel::PGL4>& a, const std::vector<p3_kernel::PGL4>& b,
                          const std::vector<p3_kernel::HomVec4>& u, const std::vector<p3_kernel::HomVec4>& v) {
    static const InlineOpInputs inputs{a, b, u, v};
    registerInlineOps(inputs, "ordinary_unit");
}

}  // namespace p3_bench
