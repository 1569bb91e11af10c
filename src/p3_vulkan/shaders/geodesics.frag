#version 450
// The colour of a geodesic, and with Fubini–Study depth on, the fragment's depth: its distance in P³ from the
// eye point, acos(|⟨q, e⟩| / (|q|·|e|)) divided by π/2, so that it lies in [0, 1] and does not depend on the
// sign or scale of either representative.

#include "float_controls.glsl"

layout(location = 0) in vec4 world;
layout(location = 1) flat in vec4 eye;
layout(location = 0) out vec4 color;

layout(push_constant) uniform PushConstants {
    vec4 color;
    double zero;
    uint fs_depth;
    uint indexed;
} pc;

void main() {
    color = pc.color;
    if (pc.fs_depth == 1u) {
        const float c = abs(dot(world, eye)) / (length(world) * length(eye));
        gl_FragDepth = acos(min(c, 1.0)) / 1.57079632679;
    } else {
        gl_FragDepth = gl_FragCoord.z;
    }
}
