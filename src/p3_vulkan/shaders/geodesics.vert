#version 450
// Geodesics of P³ as line segments: vertex k of a draw is point k of the positions (or point indices[k] for an
// indexed draw), joined in consecutive pairs (0–1, 2–3, ...). Each pair is drawn along the shorter arc on S³: the second point takes the sign that
// makes the pair's dot product non-negative. The segment between the two representatives in R⁴ covers the same
// points of P³ as that arc.
//
// Every primitive is drawn twice, by instance 0 with the transformed representatives and by instance 1 with
// their negatives. The rasteriser's clipping keeps the part of each copy with w > 0, and a point with w < 0 is
// the same point of P³ as its negative, so the two copies together draw the whole projective segment, through
// infinity where it crosses w = 0.
//
// The transform is applied in double precision exactly as the kernel's apply (every product rounded before it is
// added, sums from a run-time zero, all `precise`). Each vertex is then scaled by the power of two that brings
// its largest clip coordinate near 1 before the conversion to floats: a power of two changes no bit of what the
// rasteriser computes from it (x/w, clipping ratios), and a point and any multiple 2^k of it land exactly alike.
// The eye point's division is divRN (correctly_rounded.glsl), rounded to nearest even on any device.

#include "float_controls.glsl"
#include "correctly_rounded.glsl"

layout(std430, set = 0, binding = 0) readonly buffer Points { dvec4 p[]; };
layout(std430, set = 0, binding = 1) readonly buffer Transform { double m[16]; };
layout(std430, set = 0, binding = 2) readonly buffer Indices { uint indices[]; };

layout(push_constant) uniform PushConstants {
    vec4 color;
    double zero;    // +0.0, unknown to the compiler
    uint fs_depth;  // 1: depth is the Fubini–Study distance from the eye
    uint indexed;   // 1: vertex k is point indices[k] (draw_indexed), else point k
} pc;

layout(location = 0) out vec4 world;      // the point's representative, scaled like its clip position
layout(location = 1) flat out vec4 eye;   // the eye point, scaled to a largest coordinate of 1

// The eye point: the one point of P³ that the transform sends to the centre of projection, where clip x, y and w
// all vanish. It spans the null space of rows 0, 1 and 3 of the matrix: coordinate i is (−1)^i times the 3×3
// minor of those rows without column i.
dvec4 eyePoint() {
    double r[3][4];
    for (int c = 0; c < 4; ++c) {
        r[0][c] = m[c * 4 + 0];
        r[1][c] = m[c * 4 + 1];
        r[2][c] = m[c * 4 + 3];
    }
    dvec4 e;
    for (int i = 0; i < 4; ++i) {
        int k[3];
        int n = 0;
        for (int c = 0; c < 4; ++c) {
            if (c != i) k[n++] = c;
        }
        precise double minor = (r[0][k[0]] * (r[1][k[1]] * r[2][k[2]] - r[1][k[2]] * r[2][k[1]]) -
                                r[0][k[1]] * (r[1][k[0]] * r[2][k[2]] - r[1][k[2]] * r[2][k[0]])) +
                               r[0][k[2]] * (r[1][k[0]] * r[2][k[1]] - r[1][k[1]] * r[2][k[0]]);
        e[i] = (i % 2 == 0) ? minor : -minor;
    }
    return e;
}

void main() {
    const uint k = uint(gl_VertexIndex);
    const uint first = k & ~1u;
    const dvec4 a = p[pc.indexed == 1u ? indices[first] : first];
    dvec4 v = p[pc.indexed == 1u ? indices[k] : k];
    if ((k & 1u) == 1u) {
        precise double d = ((a.x * v.x + a.y * v.y) + a.z * v.z) + a.w * v.w;
        if (d < 0.0lf) v = -v;
    }
    if (gl_InstanceIndex == 1) v = -v;

    dvec4 c;
    for (int r = 0; r < 4; ++r) {
        precise double sum = pc.zero;
        sum += m[0 * 4 + r] * v.x;
        sum += m[1 * 4 + r] * v.y;
        sum += m[2 * 4 + r] * v.z;
        sum += m[3 * 4 + r] * v.w;
        c[r] = sum;
    }

    const double largest = max(max(abs(c.x), abs(c.y)), max(abs(c.z), abs(c.w)));
    int e = 0;
    if (largest > 0.0lf && !isinf(largest)) frexp(largest, e);
    const double scale = ldexp(1.0lf, -e);
    gl_Position = vec4(c * scale);
    // Scaled like the position: interpolated across a primitive, it stays a representative of the point of P³
    // that the fragment shows.
    world = vec4(v * scale);

    const dvec4 ep = eyePoint();
    const double el = max(max(abs(ep.x), abs(ep.y)), max(abs(ep.z), abs(ep.w)));
    eye = el > 0.0lf ? vec4(divRN(ep.x, el), divRN(ep.y, el), divRN(ep.z, el), divRN(ep.w, el)) : vec4(0.0);
}
