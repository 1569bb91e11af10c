#version 450
// The P³ projective pipeline's vertex stage, for geodesic segments and for triangles.
//
// Primitives: with `primitive` 0, vertex k of a draw is point k of the positions (or point indices[k] for an
// indexed draw), joined in consecutive pairs (0–1, 2–3, ...); with 1, consecutive triples are triangles; with 2,
// triangle i of a strip is made of points i, i + 1 and i + 2, drawn as a list (vertex k is corner k mod 3 of
// triangle k / 3); with 3, a triangle list whose indices the device reads itself (so it reuses vertices), for
// positions the host has seen to lie within π/4 of the first: no two are more than π/2 apart, no sign changes,
// and the picture is the one primitive 1 draws. Of the segments and triangles the points span on S³, each primitive takes the one around
// its first point: every other point takes the sign that makes its dot product with the first non-negative
// (for a segment, the shorter arc). The segment or triangle between these representatives in R⁴ covers the same
// points of P³ as that one on S³.
//
// Every primitive is drawn twice, by instance 0 with the transformed representatives and by instance 1 with
// their negatives. The rasteriser's clipping keeps the part of each copy with w > 0 (depth clamping is on, so
// nothing is clipped by depth), and a point with w < 0 is the same point of P³ as its negative, so the two
// copies together draw the whole primitive, through infinity where it crosses w = 0.
//
// The transform is applied in double precision exactly as the kernel's apply (every product rounded before it is
// added, sums from a run-time zero, all `precise`). Each vertex is then scaled by the power of two that brings
// its largest clip coordinate near 1 before the conversion to floats: a power of two changes no bit of what the
// rasteriser computes from it (x/w, clipping ratios), and a point and any multiple 2^k of it land exactly alike.

#include "float_controls.glsl"
#include "correctly_rounded.glsl"
#include "projective_interface.glsl"

struct SurfaceVertex {
    vec4 plane;  // the dual vector of the tangent plane: the normal
    vec4 color;
    vec2 uv;  // for a texture binding to come
    vec2 reserved;
};

layout(std430, set = 0, binding = 0) readonly buffer Points { dvec4 p[]; };
layout(std430, set = 0, binding = 1) readonly buffer Transform { double m[16]; };
layout(std430, set = 0, binding = 2) readonly buffer Indices { uint indices[]; };
layout(std430, set = 0, binding = 3) readonly buffer Attributes { SurfaceVertex attributes[]; };

layout(location = 0) out vec4 world;       // the point's representative, scaled like its clip position
layout(location = 1) flat out vec4 eye;    // the eye point, unit
layout(location = 2) out vec4 plane;       // interpolated: smooth normals from per-vertex planes
layout(location = 3) out vec4 color;

// The eye point when the host could not compute it (a transform written by a compute dispatch): the null vector
// of rows 0, 1 and 3 of the matrix, coordinate i being (−1)^i times the 3×3 minor of those rows without column
// i, in the same order as the kernel's eyePoint.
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

uint pointOf(uint vertex) { return (pc.flags & flag_indexed) != 0u ? indices[vertex] : vertex; }

void main() {
    const uint k = uint(gl_VertexIndex);
    uint vertex;  // this vertex's place in the draw's sequence
    uint first;   // the place of its primitive's first vertex
    if (primitive == 0u) {
        vertex = k;
        first = k & ~1u;
    } else if (primitive == 1u) {
        vertex = k;
        first = k - k % 3u;
    } else if (primitive == 3u) {
        vertex = k;  // already the point: the flags leave out flag_indexed
        first = k;
    } else {
        first = k / 3u;
        vertex = first + k % 3u;
    }
    const uint point = pointOf(vertex);
    const dvec4 a = p[pointOf(first)];
    dvec4 v = p[point];
    if (vertex != first) {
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

    if ((pc.flags & flag_attributes) != 0u) {
        const SurfaceVertex s = attributes[point];
        plane = s.plane;
        color = s.color;
    } else {
        plane = vec4(0.0);
        color = vec4(1.0);
    }

    if ((pc.flags & flag_eye_known) != 0u) {
        eye = pc.eye;
    } else {
        const dvec4 ep = eyePoint();
        const double el = max(max(abs(ep.x), abs(ep.y)), max(abs(ep.z), abs(ep.w)));
        const vec4 scaled =
            el > 0.0lf ? vec4(divRN(ep.x, el), divRN(ep.y, el), divRN(ep.z, el), divRN(ep.w, el)) : vec4(0.0);
        eye = el > 0.0lf ? normalize(scaled) : vec4(0.0);
    }
}
