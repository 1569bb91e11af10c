#version 450
// A user's fragment shader that writes a storage buffer: the indices 0, 1, 2 at words 0 to 2, and at words 4 to 9
// the clip-space corners of the upper-right half of the picture, (-1, 1), (1, -1), (1, 1), as float bits.
layout(std140, set = 0, binding = 0) uniform Color { vec4 color; };
layout(std430, set = 0, binding = 1) buffer Words { uint words[]; };
layout(location = 0) out vec4 result;

void main() {
    const vec2 corners[3] = vec2[3](vec2(-1.0, 1.0), vec2(1.0, -1.0), vec2(1.0, 1.0));
    for (uint k = 0; k < 3; ++k) {
        words[k] = k;
        words[4 + 2 * k] = floatBitsToUint(corners[k].x);
        words[5 + 2 * k] = floatBitsToUint(corners[k].y);
    }
    result = color;
}
