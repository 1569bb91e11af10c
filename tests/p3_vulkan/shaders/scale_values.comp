#version 450
// A user's compute shader for the tests: values[i] = values[i] * factor, for the
// doubles of a storage buffer, with the factor from a uniform buffer.
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) buffer Values { double values[]; };
layout(std140, set = 0, binding = 1) uniform Factor { double factor; };

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= values.length()) return;
    precise double scaled = values[i] * factor;
    values[i] = scaled;
}
