// Distances, directions and light in elliptic space, on unit representatives in single precision.

// The Fubini–Study distance of two points from unit representatives q and e: 2·atan(|q − s·e|, |q + s·e|) with
// s the sign of ⟨q, e⟩. Unlike acos(|⟨q, e⟩|) it keeps its relative precision near 0, where the cosine's
// rounding would swallow every angle below about 2.4e-4 rad, and near π/2. In [0, π/2].
float fsDistance(vec4 q, vec4 e) {
    const vec4 se = dot(q, e) < 0.0 ? -e : e;
    return 2.0 * atan(length(q - se), length(q + se));
}

// sin² of that distance from the same two lengths: sin d = 2·sin(d/2)·cos(d/2) = |q − s·e|·|q + s·e| / 2.
float sinSquaredDistance(vec4 q, vec4 e) {
    const vec4 se = dot(q, e) < 0.0 ? -e : e;
    const float s = 0.5 * length(q - se) * length(q + se);
    return s * s;
}

// The unit tangent at q of the shorter geodesic towards the point l: l (with the sign nearer q) made
// orthogonal to q. Zero where l is q.
vec4 towards(vec4 q, vec4 l) {
    const vec4 sl = dot(q, l) < 0.0 ? -l : l;
    const vec4 t = sl - dot(sl, q) * q;
    const float n = length(t);
    return n > 0.0 ? t / n : vec4(0.0);
}
