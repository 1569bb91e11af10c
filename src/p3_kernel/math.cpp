// The elementary functions compiled with the library's own flags, for units
// whose flags could change inline arithmetic.

#include "p3_kernel/math.hpp"

namespace p3_kernel::detail {

double runSin(double x) noexcept { return sinPlain(x); }
double runCos(double x) noexcept { return cosPlain(x); }
double runTan(double x) noexcept { return tanPlain(x); }
double runAcos(double x) noexcept { return acosPlain(x); }
double runPow(double x, double y) noexcept { return powPlain(x, y); }

}  // namespace p3_kernel::detail
