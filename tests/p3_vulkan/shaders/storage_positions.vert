#version 450
// A user's vertex shader without vertex input: clip-space positions from a read-only storage buffer.
layout(std430, set = 0, binding = 1) readonly buffer Positions { vec2 positions[]; };

void main() { gl_Position = vec4(positions[gl_VertexIndex], 0.5, 1.0); }
