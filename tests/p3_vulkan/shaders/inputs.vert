#version 450
// Vertex inputs that take several locations: a matrix (one per column) and a double vector (two).
layout(location = 0) in vec3 position;
layout(location = 1) in mat3 frame;
layout(location = 5) in dvec4 weights;

void main() { gl_Position = vec4(frame * position, float(weights.x)); }
