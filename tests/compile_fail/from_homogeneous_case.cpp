// One row of the pglFromHomogeneous table in CMakeLists.txt, included by a
// source generated per row that defines P3_MATRIX as the matrix; the table says
// whether this unit must compile or fail naming the reason.
#include <limits>

#include "p3_kernel/builders.hpp"

// Values a literal cannot spell.
#define P3_NAN std::numeric_limits<double>::quiet_NaN()
#define P3_INF std::numeric_limits<double>::infinity()

p3_kernel::PGL4 transformation() { return p3_kernel::pglFromHomogeneous(P3_MATRIX); }
