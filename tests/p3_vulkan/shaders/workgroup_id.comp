#version 450
// The work-group size from a specialisation constant: a WorkgroupSize built-in of constant 0 (default 1) by 4.
layout(local_size_x_id = 0, local_size_y = 4) in;
layout(std430, set = 0, binding = 0) buffer Values { uint values[]; };

void main() { values[gl_LocalInvocationIndex] = gl_WorkGroupSize.x; }
