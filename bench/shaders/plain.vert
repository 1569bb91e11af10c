#version 450
// The single-precision baseline: positions as four floats, one matrix, no second representative.
layout(location = 0) in vec4 position;
layout(std140, set = 0, binding = 0) uniform Camera { mat4 m; } camera;
void main() { gl_Position = camera.m * position; }
