// pglFromHomogeneous vets its matrix while the program is built: a singular one
// must stop the build. Built with P3_COMPILE_FAIL defined, this must not compile;
// without it, the same call with an invertible matrix must.
#include "p3_kernel/builders.hpp"

p3_kernel::PGL4 transformation() {
#ifdef P3_COMPILE_FAIL
    // A zero row: the determinant is exactly 0.
    return p3_kernel::pglFromHomogeneous({{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 5}}});
#else
    return p3_kernel::pglFromHomogeneous({{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 5}}});
#endif
}
