#version 450
// A user's vertex shader for the tests: positions in clip space from the vertex buffer.
layout(location = 0) in vec2 position;

void main() { gl_Position = vec4(position, 0.5, 1.0); }
