#version 450
// 64-bit integer arithmetic the device must do exactly: values[i] = values[i] * 3 + 2^40.
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) buffer Values { uint64_t values[]; };

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i < values.length()) values[i] = values[i] * 3ul + (1ul << 40);
}
