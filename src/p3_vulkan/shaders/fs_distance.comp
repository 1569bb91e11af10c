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
// GLSL has no double-precision acos, so acosD below is the kernel's own double-double acos
// (p3_kernel::detail::acosDoubleDouble), ported operation for operation: the same double-double steps with
// products split exactly instead of fused, the same polynomial, the same single rounding at the end. With every
// intermediate `precise`, the device computes exactly that path's roundings. The kernel's math::acos first
// tries a fast path, which decides only where this path is correctly rounded and then gives its bits, so the
// device's distances are the kernel's bit for bit.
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

// The kernel's constants, by their bits: GLSL has no hexadecimal floating-point literals, and packDouble2x32
// is no constant expression, so they are macros the compiler folds.
#define kHalfPiHi packDouble2x32(uvec2(0x54442d18u, 0x3ff921fbu))  // 0x1.921fb54442d18p+0
#define kHalfPiLo packDouble2x32(uvec2(0x33145c07u, 0x3c91a626u))  // 0x1.1a62633145c07p-54
#define kPiHi packDouble2x32(uvec2(0x54442d18u, 0x400921fbu))  // 0x1.921fb54442d18p+1
#define kPiLo packDouble2x32(uvec2(0x33145c07u, 0x3ca1a626u))  // 0x1.1a62633145c07p-53
#define kAsinC0Hi packDouble2x32(uvec2(0x55555555u, 0x3fc55555u))  // 0x1.5555555555555p-3
#define kAsinC0Lo packDouble2x32(uvec2(0x5a2abed6u, 0x3c655575u))  // 0x1.555755a2abed6p-57
#define kAsinC1Hi packDouble2x32(uvec2(0x33333333u, 0x3fb33333u))  // 0x1.3333333333333p-4
#define kAsinC1Lo packDouble2x32(uvec2(0x4f7aa431u, 0x3c451562u))  // 0x1.515624f7aa431p-59
#define kAsinTail0 packDouble2x32(uvec2(0xb6db6dd2u, 0x3fa6db6du))  // 0x1.6db6db6db6dd2p-5
#define kAsinTail1 packDouble2x32(uvec2(0xc71c51c8u, 0x3f9f1c71u))  // 0x1.f1c71c71c51c8p-6
#define kAsinTail2 packDouble2x32(uvec2(0x2e959486u, 0x3f96e8bau))  // 0x1.6e8ba2e959486p-6
#define kAsinTail3 packDouble2x32(uvec2(0x4ce5edf7u, 0x3f91c4ecu))  // 0x1.1c4ec4ce5edf7p-6
#define kAsinTail4 packDouble2x32(uvec2(0x102d9adeu, 0x3f8c999au))  // 0x1.c999a102d9adep-7
#define kAsinTail5 packDouble2x32(uvec2(0x4c02a39du, 0x3f87a86eu))  // 0x1.7a86e4c02a39dp-7
#define kAsinTail6 packDouble2x32(uvec2(0x421a1741u, 0x3f83fe85u))  // 0x1.3fe85421a1741p-7
#define kAsinTail7 packDouble2x32(uvec2(0xc5d7b15eu, 0x3f8127bcu))  // 0x1.127bcc5d7b15ep-7
#define kAsinTail8 packDouble2x32(uvec2(0x9c5a2410u, 0x3f7e6ee2u))  // 0x1.e6ee29c5a241p-8
#define kAsinTail9 packDouble2x32(uvec2(0xe427ea3au, 0x3f775d0fu))  // 0x1.75d0fe427ea3ap-8
#define kAsinTail10 packDouble2x32(uvec2(0x86c45ea9u, 0x3f82d74cu))  // 0x1.2d74c86c45ea9p-7
#define kAsinTail11 packDouble2x32(uvec2(0x4cec58ccu, 0xbf7a650du))  // -0x1.a650d4cec58ccp-8
#define kAsinTail12 packDouble2x32(uvec2(0xc5976d84u, 0x3fa0208du))  // 0x1.0208dc5976d84p-5
#define kAsinTail13 packDouble2x32(uvec2(0xe3d8bce9u, 0xbfa1ff0cu))  // -0x1.1ff0ce3d8bce9p-5
#define kAsinTail14 packDouble2x32(uvec2(0xabace3cfu, 0x3fa13ea2u))  // 0x1.13ea2abace3cfp-5

// Double-doubles as dvec2(hi, lo); each function is its namesake in the kernel's double-double arithmetic.
dvec2 fastTwoSum(double a, double b) {
    precise double s = a + b;
    precise double e = b - (s - a);
    return dvec2(s, e);
}

dvec2 twoSum(double a, double b) {
    precise double s = a + b;
    precise double bb = s - a;
    precise double e = (a - (s - bb)) + (b - bb);
    return dvec2(s, e);
}

dvec2 split(double a) {
    precise double c = 134217729.0lf * a;  // 2^27 + 1
    precise double hi = c - (c - a);
    precise double lo = a - hi;
    return dvec2(hi, lo);
}

dvec2 twoProd(double a, double b) {
    precise double p = a * b;
    dvec2 as = split(a);
    dvec2 bs = split(b);
    precise double err = (((as.x * bs.x - p) + as.x * bs.y) + as.y * bs.x) + as.y * bs.y;
    return dvec2(p, err);
}

dvec2 ddAdd(dvec2 a, dvec2 b) {
    dvec2 s = twoSum(a.x, b.x);
    dvec2 t = twoSum(a.y, b.y);
    precise double r_lo = s.y + t.x;
    dvec2 r = fastTwoSum(s.x, r_lo);
    precise double lo = r.y + t.y;
    return fastTwoSum(r.x, lo);
}

dvec2 ddMul(dvec2 a, dvec2 b) {
    dvec2 p = twoProd(a.x, b.x);
    precise double cross = a.x * b.y + a.y * b.x;
    precise double lo = p.y + cross;
    return fastTwoSum(p.x, lo);
}

dvec2 ddMulD(dvec2 a, double b) {
    dvec2 p = twoProd(a.x, b);
    precise double lo = p.y + a.y * b;
    return fastTwoSum(p.x, lo);
}

dvec2 ddAddNonNegative(dvec2 a, dvec2 b) {
    dvec2 s = fastTwoSum(a.x, b.x);
    precise double lo = (s.y + a.y) + b.y;
    return fastTwoSum(s.x, lo);
}

// (asin(√z)/√z − 1)/z for z in [0, 1/4].
dvec2 asinSeries(double z) {
    precise double tail = kAsinTail14;
    tail = tail * z + kAsinTail13;
    tail = tail * z + kAsinTail12;
    tail = tail * z + kAsinTail11;
    tail = tail * z + kAsinTail10;
    tail = tail * z + kAsinTail9;
    tail = tail * z + kAsinTail8;
    tail = tail * z + kAsinTail7;
    tail = tail * z + kAsinTail6;
    tail = tail * z + kAsinTail5;
    tail = tail * z + kAsinTail4;
    tail = tail * z + kAsinTail3;
    tail = tail * z + kAsinTail2;
    tail = tail * z + kAsinTail1;
    tail = tail * z + kAsinTail0;
    dvec2 w = ddAddNonNegative(dvec2(kAsinC1Hi, kAsinC1Lo), twoProd(tail, z));
    return ddAddNonNegative(dvec2(kAsinC0Hi, kAsinC0Lo), ddMulD(w, z));
}

// asin s = s + s·z·P(z) given z = s² ≤ 1/4 and s.
dvec2 asinKernel(dvec2 z, dvec2 s) {
    dvec2 zp = ddMul(z, asinSeries(z.x));
    return ddAddNonNegative(s, ddMul(s, zp));
}

// acos(x) for x in [−1, 1]; acos(1) = +0.0, NaN stays NaN, |x| > 1 gives NaN.
double acosD(double x) {
    if (isnan(x)) return x;
    double a = abs(x);
    if (a > 1.0lf) return packDouble2x32(uvec2(0u, 0x7ff80000u));  // quiet NaN
    if (a <= 0.5lf) {
        dvec2 asin_a = asinKernel(twoProd(a, a), dvec2(a, 0.0lf));
        return ddAdd(dvec2(kHalfPiHi, kHalfPiLo), x < 0.0lf ? asin_a : -asin_a).x;
    }
    precise double z = (1.0lf - a) * 0.5lf;
    precise double root = sqrtRN(z);
    dvec2 s = dvec2(root, 0.0lf);
    if (root != 0.0lf) {
        dvec2 sq = twoProd(root, root);
        precise double residual = (z - sq.x) - sq.y;
        s = fastTwoSum(root, divRN(residual, 2.0lf * root));
    }
    dvec2 twice = 2.0lf * asinKernel(dvec2(z, 0.0lf), s);
    if (x > 0.0lf) return twice.x;
    return ddAdd(dvec2(kPiHi, kPiLo), -twice).x;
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
