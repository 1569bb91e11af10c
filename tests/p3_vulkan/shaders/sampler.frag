#version 450
// A combined image sampler at binding 0: not a buffer, so p3 cannot bind it.
layout(set = 0, binding = 0) uniform sampler2D picture;
layout(location = 0) out vec4 result;

void main() { result = texture(picture, vec2(0.5)); }
