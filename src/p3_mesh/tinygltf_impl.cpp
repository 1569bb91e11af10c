// The glTF parser, compiled here with image decoding and writing left out
// (the compile definitions come from the target), so that p3_mesh needs no
// image library and the fuzzer build instruments the parser with our code.
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
