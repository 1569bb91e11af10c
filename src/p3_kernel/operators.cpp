// The operator constructions as compiled by the library, for units whose own
// flags could change inline arithmetic (see detail/fp.hpp).

#include "p3_kernel/operators.hpp"

namespace p3_kernel::detail {

PGL4 runComputeResonance(const PGL4& a) noexcept { return computeResonance(a); }

PGL4 runComputeProjector(const PGL4& jc, double delta) noexcept { return computeProjector(jc, delta); }

PGL4 runDeformedTensorProduct(const PGL4& x, const PGL4& y, double epsilon) noexcept {
    return deformedTensorProduct(x, y, epsilon);
}

}  // namespace p3_kernel::detail
