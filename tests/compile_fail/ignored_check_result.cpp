// Dropping an assertion's result would let a failed check pass silently; the
// build must refuse it. Built with P3_COMPILE_FAIL defined, this must not compile.
#include "p3_selfcheck/check.hpp"

selfcheck::CheckError check(selfcheck::CheckContext&) {
#ifdef P3_COMPILE_FAIL
    selfcheck::expect(false);
#else
    (void)selfcheck::expect(false);
#endif
    return selfcheck::CheckError::none;
}
