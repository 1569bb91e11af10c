/*
 * Constants for the kernel's own trigonometric functions, all inline constexpr so that every unit
 * sees one definition and can use them in constant evaluation. They are a table of 32-bit words,
 * π/2 and π as double-double pairs, the reciprocal factorials as double-doubles, and the
 * coefficients of a degree-16 polynomial for asin. That polynomial keeps its first two
 * coefficients as double-doubles and the rest as plain doubles.
 */
#pragma once
// Constants of the kernel's own sin, cos, tan and acos. Not part of the API.
// Printed by tools/math_constants/trig_constants.cpp (MPFR, 400 bits), degree 16.

#include <cstdint>

#include "p3_kernel/detail/double_double.hpp"

namespace p3_kernel::detail::trig {

// Forty words. The array's length comes from its initialiser, so any code that indexes it must
// stay below that count.
inline constexpr std::uint32_t kTwoOverPiWords[] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab, 0xdebbc561,
    0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484,
    0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b,
    0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08, 0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d};
// A hi + lo pair in the DoubleDouble form, carrying about 106 bits where a plain double carries
// 53.
inline constexpr DoubleDouble kHalfPi{0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
// Exactly twice kHalfPi in both parts, since only the exponents differ by one. Doubling is exact,
// so the two constants stay consistent.
inline constexpr DoubleDouble kPi{0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};
// 1/n!, n = 0 … 29
inline constexpr DoubleDouble kInverseFactorial[] = {
    {0x1p+0, 0x0p+0},
    {0x1p+0, 0x0p+0},
    {0x1p-1, 0x0p+0},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6cp-73},
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {0x1.93974a8c07c9dp-37, 0x1.05d6f8a2efd1fp-92},
    {0x1.ae7f3e733b81fp-41, 0x1.1d8656b0ee8cbp-97},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {0x1.6827863b97d97p-53, 0x1.eec01221a8b0bp-107},
    {0x1.2f49b46814157p-57, 0x1.2650f61dbdcb4p-112},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {0x1.0ce396db7f853p-70, -0x1.aebcdbd20331cp-124},
    {0x1.761b41316381ap-75, -0x1.3423c7d91404fp-130},
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},
    {0x1.88e85fc6a4e5ap-89, -0x1.71c37ebd1654p-143},
    {0x1.d1ab1c2dccea3p-94, 0x1.054d0c78aea14p-149},
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},
    {0x1.259f98b4358adp-103, 0x1.eaf8c39dd9bc5p-157},
};
// P(z) = (asin(√z)/√z − 1)/z on [0, 1/4], degree 16: the first two coefficients as double-doubles
inline constexpr DoubleDouble kAsinC0{0x1.5555555555555p-3, 0x1.555755a2abed6p-57};
// Together with kAsinC0, these are P's z⁰ and z¹ coefficients, held as double-doubles. The
// remaining coefficients are plain doubles in kAsinTail.
inline constexpr DoubleDouble kAsinC1{0x1.3333333333333p-4, 0x1.515624f7aa431p-59};
// Fifteen coefficients, for z² up to z¹⁶. With the two double-double terms above, they give P's
// seventeen coefficients, hence degree 16.
inline constexpr double kAsinTail[] = {
    // z^2 …
    0x1.6db6db6db6dd2p-5, 0x1.f1c71c71c51c8p-6,  0x1.6e8ba2e959486p-6, 0x1.1c4ec4ce5edf7p-6,  0x1.c999a102d9adep-7,
    0x1.7a86e4c02a39dp-7, 0x1.3fe85421a1741p-7,  0x1.127bcc5d7b15ep-7, 0x1.e6ee29c5a241p-8,   0x1.75d0fe427ea3ap-8,
    0x1.2d74c86c45ea9p-7, -0x1.a650d4cec58ccp-8, 0x1.0208dc5976d84p-5, -0x1.1ff0ce3d8bce9p-5, 0x1.13ea2abace3cfp-5,
};

}  // namespace p3_kernel::detail::trig
