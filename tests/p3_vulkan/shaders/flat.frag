#version 450
// A user's fragment shader for the tests: one colour from a uniform buffer.
layout(std140, set = 0, binding = 0) uniform Color { vec4 color; };
layout(location = 0) out vec4 result;

void main() { result = color; }
