/*
 * Stream output for the kernel's vectors, matrices, cards and paths. Every double goes through
 * writeDouble, so printed numbers read back to the same bits whatever the stream's formatting
 * state, and a matrix prints as four bracketed rows.
 */
#include "p3_kernel/io.hpp"

#include <charconv>
#include <ostream>
#include <system_error>

namespace p3_kernel {

namespace {

// The shortest digits that read back to the same double, whatever the stream's
// precision, flags or locale; 32 characters hold the longest ("-2.2250738585072014e-308").
void writeDouble(std::ostream& os, double v) {
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    os.write(text, r.ptr - text);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const HomVec4& v) {
    os << "HomVec4(";
    writeDouble(os, v.x);
    os << ", ";
    writeDouble(os, v.y);
    os << ", ";
    writeDouble(os, v.z);
    os << ", ";
    writeDouble(os, v.w);
    return os << ')';
}

std::ostream& operator<<(std::ostream& os, const PGL4& m) {
    os << "PGL4[";
    for (std::size_t r = 0; r < 4; ++r) {
        os << (r == 0 ? "[" : ", [");
        for (std::size_t c = 0; c < 4; ++c) {
            if (c != 0) os << ", ";
            // data is stored column by column, so row r, column c sits at c·4 + r; with r = 0 and
            // c = 1 that is data[4], the first row's second entry.
            writeDouble(os, m.data[c * 4 + r]);
        }
        os << ']';
    }
    return os << ']';
}

std::ostream& operator<<(std::ostream& os, AffineCard card) {
    switch (card) {
        case AffineCard::UW: return os << "UW";
        case AffineCard::UX: return os << "UX";
        case AffineCard::UY: return os << "UY";
        case AffineCard::UZ: return os << "UZ";
    }
    // A value outside the four named cards, such as one made by a cast from an integer, prints as
    // its number.
    return os << "AffineCard(" << static_cast<int>(card) << ')';
}

std::ostream& operator<<(std::ostream& os, KernelPath path) { return os << kernelPathName(path); }

}  // namespace p3_kernel
