#version 450
// M·p for a batch of points: q[i] = M·p[i], bit for bit the scalar PGL4::apply.
//
// Bindings (set 0, std430):
//   0  Matrix  readonly   double m[16]  one PGL4, column-major: element (r, c) at m[c*4 + r]
//   1  Input   readonly   dvec4 p[]     HomVec4 (x, y, z, w), 32 bytes each
//   2  Output  writeonly  dvec4 q[]     HomVec4, 32 bytes each
// Push constants (16 bytes): double zero at offset 0 (the host passes +0.0), uint count at offset 8.
// One invocation per point, 64 per workgroup; invocations at or past count do nothing.
//
// Each row is 0 + m(r,0)·x + m(r,1)·y + m(r,2)·z + m(r,3)·w, every product rounded and the
// sum taken left to right, as on the CPU. `precise` keeps the compiler from fusing a
// product into the next addition (a fused multiply-add rounds once, not twice) and from
// reassociating the sum. The sum starts from pc.zero rather than the literal 0.0: the
// driver folds a literal 0.0 + x into x, and that would return −0.0 where the CPU, which
// starts from +0.0, returns +0.0 (−0.0 + −0.0 is −0.0, +0.0 + −0.0 is +0.0).

#include "float_controls.glsl"

layout(local_size_x = 64) in;

layout(push_constant) uniform PushConstants {
    double zero;  // always +0.0, unknown to the compiler
    uint count;
} pc;

layout(std430, set = 0, binding = 0) readonly buffer Matrix { double m[16]; };
layout(std430, set = 0, binding = 1) readonly buffer Input { dvec4 p[]; };
layout(std430, set = 0, binding = 2) writeonly buffer Output { dvec4 q[]; };

double applyRow(uint r, dvec4 v) {
    precise double sum = pc.zero;
    sum += m[0 * 4 + r] * v.x;
    sum += m[1 * 4 + r] * v.y;
    sum += m[2 * 4 + r] * v.z;
    sum += m[3 * 4 + r] * v.w;
    return sum;
}

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.count) return;
    dvec4 v = p[i];
    q[i] = dvec4(applyRow(0u, v), applyRow(1u, v), applyRow(2u, v), applyRow(3u, v));
}
