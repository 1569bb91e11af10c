#version 450
// Needs the Int64 capability: 64-bit integers in a storage buffer.
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
layout(local_size_x = 8, local_size_y = 2) in;
layout(std430, set = 0, binding = 0) buffer Counts { uint64_t counts[]; };

void main() { counts[gl_GlobalInvocationID.x] += 1ul; }
