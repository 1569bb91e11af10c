// divRN(a, b) and sqrtRN(x): double division and square root rounded to nearest even, as IEEE 754 defines
// them, on any device. Vulkan lets a device's own double division and sqrt be off by more than half a unit
// in the last place and lets it flush subnormals; these two take the device's result only as a first
// approximation and decide the last bit from residuals computed exactly.
//
// How: the operands' significands are taken from their bits (subnormals included, with integer operations
// only), so the device divides and takes roots of numbers in [1, 4) alone. Two Newton steps from the
// device's quotient or root, with its own reciprocal, bring the estimate within one unit; then the exact
// residual A − c·B (or X − c²), a product split by Dekker and Veltkamp rather than a fused multiply-add,
// says whether the exact result lies beyond the midpoint to either neighbour of the candidate c. The result
// is assembled from bits again, so a subnormal or infinite result never passes through the device's
// arithmetic either. The device only has to round +, − and × to nearest; its division, reciprocal and sqrt
// may be off by a relative 2^-21, as Vulkan allows (the CPU test checks errors up to 2^31 units).
//
// The same text is C++: tests/p3_vulkan/glsl_shim.hpp defines what it uses from GLSL, and the test feeds
// the correction step deliberately wrong approximations through P3_HW_DIV and P3_HW_SQRT. So it keeps to
// what both languages read alike: no literal suffixes (constants are exact in float or built from bits),
// no out parameters, and every intermediate in a `precise` variable, so that nothing is fused or
// reassociated.

#ifndef P3_CORRECTLY_ROUNDED_GLSL
#define P3_CORRECTLY_ROUNDED_GLSL

#ifndef P3_HW_DIV
#define P3_HW_DIV(a, b) ((a) / (b))
#endif
#ifndef P3_HW_SQRT
#define P3_HW_SQRT(x) sqrt(x)
#endif

// 2^e for e in [−1022, 1023].
double crPow2(int e) { return packDouble2x32(uvec2(0u, uint(e + 1023) << 20)); }

uint crExponentField(uvec2 bits) { return (bits.y >> 20) & 0x7ffu; }

bool crSignificandZero(uvec2 bits) { return ((bits.y & 0xfffffu) | bits.x) == 0u; }

double crQuietNaN(uvec2 bits) { return packDouble2x32(uvec2(bits.x, bits.y | 0x00080000u)); }

double crDefaultNaN() { return packDouble2x32(uvec2(0u, 0x7ff80000u)); }

double crSigned(uint sign, uint high) { return packDouble2x32(uvec2(0u, sign | high)); }

// |x| = m·2^e for finite nonzero x: returns (m, e) with m in [1, 2). A subnormal's significand is an
// integer below 2^52, which two exact conversions and an exact sum make into a normal double.
dvec2 crSignificandAndExponent(uvec2 bits) {
    uint field = crExponentField(bits);
    int bias = 1023;
    if (field == 0u) {
        precise double whole = double(bits.y & 0xfffffu) * crPow2(32) + double(bits.x);
        bits = unpackDouble2x32(whole);
        field = crExponentField(bits);
        bias = 1023 + 1074;
    }
    bits.y = (bits.y & 0xfffffu) | 0x3ff00000u;
    return dvec2(packDouble2x32(bits), double(int(field) - bias));
}

// a = hi + lo with hi holding the upper 26 bits of a's significand (Veltkamp). |a| must be far below 2^996.
dvec2 crSplit(double a) {
    precise double c = double(134217729) * a;  // 2^27 + 1
    precise double hi = c - (c - a);
    precise double lo = a - hi;
    return dvec2(hi, lo);
}

// a·b = p + e exactly, p the rounded product (Dekker). Exact for the operands here, all near 1.
dvec2 crTwoProduct(double a, double b) {
    dvec2 x = crSplit(a);
    dvec2 y = crSplit(b);
    precise double p = a * b;
    precise double e = (((x.x * y.x - p) + x.x * y.y) + x.y * y.x) + x.y * y.y;
    return dvec2(p, e);
}

double divRN(double a, double b) {
    uvec2 ba = unpackDouble2x32(a);
    uvec2 bb = unpackDouble2x32(b);
    uint sign = (ba.y ^ bb.y) & 0x80000000u;
    uint fa = crExponentField(ba);
    uint fb = crExponentField(bb);
    if (fa == 0x7ffu && !crSignificandZero(ba)) return crQuietNaN(ba);
    if (fb == 0x7ffu && !crSignificandZero(bb)) return crQuietNaN(bb);
    bool zeroA = fa == 0u && crSignificandZero(ba);
    bool zeroB = fb == 0u && crSignificandZero(bb);
    if (fa == 0x7ffu) return fb == 0x7ffu ? crDefaultNaN() : crSigned(sign, 0x7ff00000u);
    if (fb == 0x7ffu) return crSigned(sign, 0u);
    if (zeroB) return zeroA ? crDefaultNaN() : crSigned(sign, 0x7ff00000u);
    if (zeroA) return crSigned(sign, 0u);

    // |a/b| = (A/B)·2^e with A/B in [1, 2).
    dvec2 na = crSignificandAndExponent(ba);
    dvec2 nb = crSignificandAndExponent(bb);
    precise double A = na.x;
    precise double B = nb.x;
    int e = int(na.y) - int(nb.y);
    if (A < B) {
        A = A * double(2);
        e = e - 1;
    }
    if (e > 1023) return crSigned(sign, 0x7ff00000u);
    if (e < -1075) return crSigned(sign, 0u);  // below half the smallest subnormal
    // The results representable near A/B are the multiples of u = 2^g: 2^-52 for a normal result,
    // coarser for a subnormal one, up to 2 when only 0 and the smallest subnormal are in reach.
    int g = e < -1022 ? -1074 - e : -52;

    precise double q = P3_HW_DIV(A, B);
    precise double y = P3_HW_DIV(double(1), B);
    for (int i = 0; i < 2; ++i) {
        dvec2 p0 = crTwoProduct(q, B);
        precise double r0 = (A - p0.x) - p0.y;
        q = q + r0 * y;
    }
    precise double c;
    if (g == -52) {
        c = min(max(q, double(1)), double(2));
    } else {
        precise double shift = crPow2(g + 52);  // where the spacing of doubles is u: rounds q to a multiple of u
        c = (q + shift) - shift;
    }

    // A/B lies beyond the midpoint c + u/2 when A − c·B > (u/2)·B, and on it when they are equal. The
    // residual is exact wherever it is as small as (u/2)·B, and rounding is monotonic, so the comparisons
    // are exact even where it is not.
    dvec2 p = crTwoProduct(c, B);
    precise double r = (A - p.x) - p.y;
    precise double halfStep = crPow2(g - 1) * B;
    precise double k = c * crPow2(-g - 1);  // c/(2u): a whole number when c is an even multiple of u
    bool odd = k != floor(k);
    precise double u = crPow2(g);
    if (r > halfStep || (r == halfStep && odd)) {
        c = c + u;
    } else if (r < -halfStep || (r == -halfStep && odd)) {
        c = c - u;
    }

    uvec2 bits;
    if (g == -52) {
        if (c == double(2)) {
            c = double(1);
            e = e + 1;
        }
        if (e > 1023) return crSigned(sign, 0x7ff00000u);
        bits = unpackDouble2x32(c);
        bits.y = (bits.y & 0xfffffu) | (uint(e + 1023) << 20);
    } else {
        // A subnormal's bits are its multiple of 2^-1074 (2^52 of them is the smallest normal, whose
        // bits are 2^52 too).
        precise double n = c * crPow2(-g);
        precise double high = floor(n * crPow2(-32));
        precise double low = n - high * crPow2(32);
        bits = uvec2(uint(low), uint(high));
    }
    bits.y = bits.y | sign;
    return packDouble2x32(bits);
}

double sqrtRN(double x) {
    uvec2 bx = unpackDouble2x32(x);
    uint field = crExponentField(bx);
    bool zeroSignificand = crSignificandZero(bx);
    if (field == 0x7ffu && !zeroSignificand) return crQuietNaN(bx);
    if (field == 0u && zeroSignificand) return x;  // sqrt(−0) is −0
    if ((bx.y & 0x80000000u) != 0u) return crDefaultNaN();
    if (field == 0x7ffu) return x;

    // sqrt(x) = sqrt(X)·2^(e/2) with e even and X in [1, 4), so that sqrt(X) is in [1, 2).
    dvec2 nx = crSignificandAndExponent(bx);
    precise double X = nx.x;
    int e = int(nx.y);
    if ((e & 1) != 0) {
        X = X * double(2);
        e = e - 1;
    }

    precise double s = P3_HW_SQRT(X);
    precise double y = P3_HW_DIV(double(0.5), s);
    for (int i = 0; i < 2; ++i) {
        dvec2 p0 = crTwoProduct(s, s);
        precise double r0 = (X - p0.x) - p0.y;
        s = s + r0 * y;
    }
    precise double c = min(max(s, double(1)), double(2));

    // The root is never a midpoint. With u = 2^-52, it exceeds c + u/2 exactly when X − c² > c·u, and
    // is below c − u/2 exactly when X − c² <= −c·u: the residual is a multiple of u², and the midpoint's
    // square differs from c² ± c·u by u²/4 only. The residual is exact within 2u of zero, where it decides.
    dvec2 p = crTwoProduct(c, c);
    precise double r = (X - p.x) - p.y;
    precise double u = crPow2(-52);
    precise double cu = c * u;
    if (r > cu) {
        c = c + u;
    } else if (r <= -cu) {
        c = c - u;
    }
    if (c == double(2)) {
        c = double(1);
        e = e + 2;
    }
    uvec2 bits = unpackDouble2x32(c);
    bits.y = (bits.y & 0xfffffu) | (uint(e / 2 + 1023) << 20);
    return packDouble2x32(bits);
}

#endif
