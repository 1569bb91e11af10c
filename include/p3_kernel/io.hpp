#pragma once
// Printing kernel values. Every double is written with the fewest digits that
// read back to the same bits (std::to_chars), so a printed value can be pasted
// into code or parsed with std::from_chars and give the same point or matrix.

#include <iosfwd>

#include "p3_kernel/export.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/kernel_paths.hpp"
#include "p3_kernel/pgl4.hpp"

namespace p3_kernel {

/// "HomVec4(x, y, z, w)", e.g. "HomVec4(1, -0, 0.1, inf)"; NaN prints as "nan" or "-nan".
P3_KERNEL_EXPORT std::ostream& operator<<(std::ostream& os, const HomVec4& v);

/// "PGL4[[a00, a01, a02, a03], [a10, …], [a20, …], [a30, …]]": the rows as read on paper, as
/// PGL4::fromRowMajor takes them (not the column-major storage order).
P3_KERNEL_EXPORT std::ostream& operator<<(std::ostream& os, const PGL4& m);

/// "UW", "UX", "UY" or "UZ".
P3_KERNEL_EXPORT std::ostream& operator<<(std::ostream& os, AffineCard card);

/// kernelPathName(path).
P3_KERNEL_EXPORT std::ostream& operator<<(std::ostream& os, KernelPath path);

}  // namespace p3_kernel
