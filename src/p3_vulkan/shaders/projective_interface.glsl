// What the projective pipeline's two stages share: the push constants and the flags they carry.

layout(push_constant) uniform PushConstants {
    vec4 color;     // multiplies the vertex colour
    vec4 eye;       // the eye point made unit on the host, when flag_eye_known
    double zero;    // +0.0, unknown to the compiler
    uint flags;
    uint padding;
} pc;

const uint flag_indexed = 1u;     // vertex k is point indices[k], else point k
const uint flag_eye_known = 2u;   // pc.eye holds the eye point; else the vertex stage computes it
const uint flag_attributes = 4u;  // per-vertex planes, colours and texture coordinates are bound

// 0: geodesic segments (pairs), 1: triangle list, 2: triangle strip.
layout(constant_id = 0) const uint primitive = 0u;
