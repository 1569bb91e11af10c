#version 450
// Push constants, an array of storage buffers at binding 2 and a uniform buffer at binding 5, used
// through a called function; a uniform buffer at binding 3 is declared and never used.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 2) in;
layout(push_constant) uniform Push { uint index; };
layout(std430, set = 0, binding = 2) buffer Values { float values[]; } arrays[3];
layout(std140, set = 0, binding = 3) uniform Unused { float unused; };
layout(std140, set = 0, binding = 5) uniform Factor { float factor; };

float scaled(float x) { return x * factor; }

void main() { arrays[1].values[index] = scaled(arrays[2].values[index]); }
