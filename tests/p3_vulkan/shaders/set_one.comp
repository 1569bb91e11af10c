#version 450
// A storage buffer in descriptor set 1, which p3 does not bind.
layout(local_size_x = 1) in;
layout(std430, set = 1, binding = 0) buffer Values { float values[]; };

void main() { values[0] = 1.0; }
