#version 450
// Fubini–Study distance for a batch of point pairs: r[i] = fsDistance(a[i], b[i]), the angle
// in [0, π/2] between the lines through a[i] and b[i], as the scalar fsDistance computes it.
//
// Bindings (set 0, std430):
//   0  A        readonly   dvec4 a[]   HomVec4 (x, y, z, w), 32 bytes each
//   1  B        readonly   dvec4 b[]   HomVec4, 32 bytes each
//   2  Results  writeonly  double r[]  one double per pair, 8 bytes each
// Push constants (16 bytes): double zero at offset 0 (the host passes +0.0), uint count at offset 8.
// One invocation per pair, 64 per workgroup; invocations at or past count do nothing.
//
// Every sum and product is `precise`, so the compiler neither fuses a product into the next
// addition (one rounding instead of two) nor reorders a sum; the sums run left to right as
// on the CPU. None of these sums starts from zero, so pc.zero is unused here; it is kept so
// that every shader of the module takes the same push constants.
//
// GLSL has no double-precision acos, so acosD below is the classic rational approximation:
// acos written through asin(t) = t + t³·R(t²), R = P/Q of degree 6/4, with π/2 split in a
// high and a low part, ported operation for operation. Its error stays below one unit in the
// last place, so a result can differ from the CPU's acos in the last bit. Every
// intermediate is `precise` too: the error bound holds for exactly these roundings.
//
// Every division and square root is divRN or sqrtRN (correctly_rounded.glsl): rounded to nearest even on
// any device, as on the CPU, where Vulkan would allow the device's own to be off in the last bits.

#include "float_controls.glsl"
#include "correctly_rounded.glsl"

layout(local_size_x = 64) in;

layout(push_constant) uniform PushConstants {
    double zero;  // always +0.0, unknown to the compiler
    uint count;
} pc;

layout(std430, set = 0, binding = 0) readonly buffer A { dvec4 a[]; };
layout(std430, set = 0, binding = 1) readonly buffer B { dvec4 b[]; };
layout(std430, set = 0, binding = 2) writeonly buffer Results { double r[]; };

const double pi      = 3.14159265358979311600e+00lf;  // 0x400921FB54442D18
const double pio2_hi = 1.57079632679489655800e+00lf;  // 0x3FF921FB54442D18
const double pio2_lo = 6.12323399573676603587e-17lf;  // 0x3C91A62633145C07
const double pS0 =  1.66666666666666657415e-01lf;     // 0x3FC5555555555555
const double pS1 = -3.25565818622400915405e-01lf;     // 0xBFD4D61203EB6F7D
const double pS2 =  2.01212532134862925881e-01lf;     // 0x3FC9C1550E884455
const double pS3 = -4.00555345006794114027e-02lf;     // 0xBFA48228B5688F3B
const double pS4 =  7.91534994289814532176e-04lf;     // 0x3F49EFE07501B288
const double pS5 =  3.47933107596021167570e-05lf;     // 0x3F023DE10DFDF709
const double qS1 = -2.40339491173441421878e+00lf;     // 0xC0033A271C8A2D4B
const double qS2 =  2.02094576023350569471e+00lf;     // 0x40002AE59C598AC8
const double qS3 = -6.88283971605453293030e-01lf;     // 0xBFE6066C1B8D0159
const double qS4 =  7.70381505559019352791e-02lf;     // 0x3FB3B8C5B12E9282

// acos(x) for x in [−1, 1]; acos(1) = +0.0, NaN stays NaN, |x| > 1 gives NaN.
double acosD(double x) {
    if (isnan(x)) return x;
    uint hx = unpackDouble2x32(x).y;  // high word: sign, exponent, top of the significand
    uint ix = hx & 0x7fffffffu;
    if (ix >= 0x3ff00000u) {  // |x| >= 1
        if (x == 1.0lf) return 0.0lf;
        if (x == -1.0lf) return pi + 2.0lf * pio2_lo;
        return packDouble2x32(uvec2(0u, 0x7ff80000u));  // quiet NaN
    }
    precise double z, p, q, rr, w, s, c, df, res;
    if (ix < 0x3fe00000u) {  // |x| < 0.5
        if (ix <= 0x3c600000u) return pio2_hi + pio2_lo;  // |x| < 2^-57: acos(x) rounds to π/2
        z = x * x;
        p = z * (pS0 + z * (pS1 + z * (pS2 + z * (pS3 + z * (pS4 + z * pS5)))));
        q = 1.0lf + z * (qS1 + z * (qS2 + z * (qS3 + z * qS4)));
        rr = divRN(p, q);
        res = pio2_hi - (x - (pio2_lo - x * rr));
        return res;
    }
    if (x < 0.0lf) {  // x <= −0.5: acos(x) = π − 2·asin(sqrt((1 + x)/2))
        z = (1.0lf + x) * 0.5lf;
        p = z * (pS0 + z * (pS1 + z * (pS2 + z * (pS3 + z * (pS4 + z * pS5)))));
        q = 1.0lf + z * (qS1 + z * (qS2 + z * (qS3 + z * qS4)));
        s = sqrtRN(z);
        rr = divRN(p, q);
        w = rr * s - pio2_lo;
        res = pi - 2.0lf * (s + w);
        return res;
    }
    // x >= 0.5: acos(x) = 2·asin(sqrt((1 − x)/2)). df is s with its low 32 bits cleared, so
    // df·df is exact and c = (z − df²)/(s + df) recovers what sqrt rounded away from s.
    z = (1.0lf - x) * 0.5lf;
    s = sqrtRN(z);
    uvec2 bits = unpackDouble2x32(s);
    bits.x = 0u;
    df = packDouble2x32(bits);
    c = divRN(z - df * df, s + df);
    p = z * (pS0 + z * (pS1 + z * (pS2 + z * (pS3 + z * (pS4 + z * pS5)))));
    q = 1.0lf + z * (qS1 + z * (qS2 + z * (qS3 + z * qS4)));
    rr = divRN(p, q);
    w = rr * s + c;
    res = 2.0lf * (df + w);
    return res;
}

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.count) return;
    dvec4 u = a[i];
    dvec4 v = b[i];
    precise double n1 = sqrtRN(((u.x * u.x + u.y * u.y) + u.z * u.z) + u.w * u.w);
    precise double n2 = sqrtRN(((v.x * v.x + v.y * v.y) + v.z * v.z) + v.w * v.w);
    // Strict: a norm of exactly 1e-15 is measured; a NaN norm fails both tests and falls through.
    if (n1 < 1e-15lf || n2 < 1e-15lf) {
        r[i] = 0.0lf;
        return;
    }
    precise double d = ((u.x * v.x + u.y * v.y) + u.z * v.z) + u.w * v.w;
    // One rounded product, then one division, as on the CPU.
    precise double n1n2 = n1 * n2;
    precise double ct = divRN(abs(d), n1n2);
    // Rounding can put ct a few units above 1; a NaN ct fails the comparison and becomes 1 too.
    ct = (ct < 1.0lf) ? ct : 1.0lf;
    r[i] = acosD(ct);
}
