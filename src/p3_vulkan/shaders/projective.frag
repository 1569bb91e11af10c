#version 450
// The P³ projective pipeline's fragment stage: the colour, lit and fogged for surfaces, and with Fubini–Study
// depth on, the fragment's depth: its distance in P³ from the eye point divided by π/2, so that it lies in
// [0, 1] and does not depend on the sign or scale of either representative. That variant is compiled with
// P3_FS_DEPTH; the other writes no depth (and declares no depth replacing), so early depth testing stays on.
//
// Light, for surfaces (the variant compiled with P3_LIT), with q the fragment's unit representative:
//  - the normal at q is the interpolated plane made orthogonal to q and unit (the tangent plane's dual vector
//    is orthogonal to every point of the plane, so at a vertex it is the normal already);
//  - the diffuse term of a light at l is |⟨n, t⟩|, t the unit tangent at q of the shorter geodesic towards l:
//    a plane of P³ is one-sided, so no sign of its normal means "outside";
//  - the fall-off is 1 / max(sin²(d), floor), d the distance to the light: the area of a geodesic sphere of
//    radius d in S³ is 4π·sin²(d), so the light through it thins as 1/sin²(d); the floor keeps it finite;
//  - a surface without planes (all zero) takes a diffuse term of 1;
//  - fog by distance from the eye: mix(lit colour, fog colour, fog.a · clamp((d/(π/2) − start)/(1 − start))),
//    so with fog.a = 1 everything is fully fogged at π/2, the farthest any point can be.

#include "float_controls.glsl"
#include "projective_interface.glsl"
#include "elliptic.glsl"

#ifdef P3_LIT
struct PointLight {
    vec4 position;  // unit representative
    vec4 color;     // rgb, a = intensity
};

layout(std140, set = 0, binding = 4) uniform Lighting {
    vec4 ambient;    // rgb
    vec4 fog;        // rgb, a = the fog's amount at π/2
    float fog_start; // fraction of π/2 where fog begins
    float falloff_floor;
    uint light_count;
    uint reserved;
    PointLight lights[8];
} lighting;
#endif

layout(location = 0) in vec4 world;
layout(location = 1) flat in vec4 eye;
layout(location = 2) in vec4 plane;
layout(location = 3) in vec4 color;
layout(location = 0) out vec4 result;

const float half_pi = 1.57079632679;

void main() {
    const vec4 q = normalize(world);
    // Without attributes the colour is the draw's own: an interpolated constant could come out 1 ulp off.
    const vec4 base = (pc.flags & flag_attributes) != 0u ? pc.color * color : pc.color;
#ifdef P3_LIT
    {
        const vec4 pl = plane - dot(plane, q) * q;
        const float pn = length(pl);
        const vec4 n = pn > 0.0 ? pl / pn : vec4(0.0);
        vec3 light = lighting.ambient.rgb;
        // Every slot is computed and the unused ones selected away: no branch or loop depends on a uniform
        // value. Some drivers compile a variant of the shader for each new value of such a uniform, at every
        // bind, and keep them all (lavapipe of Mesa 22.3: memory grows with every frame).
        const uint count = min(lighting.light_count, 8u);
        for (uint i = 0u; i < 8u; ++i) {
            const vec4 l = lighting.lights[i].position;
            const float diffuse = pn > 0.0 ? abs(dot(n, towards(q, l))) : 1.0;
            const float falloff = 1.0 / max(sinSquaredDistance(q, l), lighting.falloff_floor);
            const vec3 added = lighting.lights[i].color.rgb * (lighting.lights[i].color.a * diffuse * falloff);
            light += i < count ? added : vec3(0.0);
        }
        vec3 rgb = base.rgb * light;
        const float t = fsDistance(q, eye) / half_pi;
        const float start = clamp(lighting.fog_start, 0.0, 0.999);
        const float fog = lighting.fog.a * clamp((t - start) / (1.0 - start), 0.0, 1.0);
        result = vec4(mix(rgb, lighting.fog.rgb, fog), base.a);
    }
#else
    result = base;
#endif
#ifdef P3_FS_DEPTH
    gl_FragDepth = min(fsDistance(q, eye) / half_pi, 1.0);
#endif
}
