// Fuzzes the mesh loaders. Input layout: byte 0 picks the format (its value
// modulo 3: glTF, .glb, OBJ), the rest is the file.
//
// Checked: loading never crashes, and a loaded mesh keeps its promises: per-vertex
// arrays as long as the positions, three indices per triangle, each in range,
// and finite points; an error is one line that starts with the name.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "p3_mesh/load.hpp"

namespace {

[[noreturn]] void fault(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, what);
    std::abort();
}
#define FUZZ_CHECK(condition) ((condition) ? void() : fault(#condition, __FILE__, __LINE__))

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    constexpr p3_mesh::MeshFormat formats[] = {p3_mesh::MeshFormat::gltf, p3_mesh::MeshFormat::glb,
                                               p3_mesh::MeshFormat::obj};
    const p3_mesh::MeshFormat format = formats[data[0] % 3];
    const std::span<const std::byte> file(reinterpret_cast<const std::byte*>(data + 1), size - 1);
    const p3_mesh::MeshResult result = p3_mesh::loadMeshFromMemory(file, format, "fuzz", p3_mesh::Placement{});
    if (const auto* error = std::get_if<p3_mesh::MeshError>(&result)) {
        FUZZ_CHECK(error->message.rfind("fuzz: ", 0) == 0);
        FUZZ_CHECK(error->message.find('\n') == std::string::npos);
        return 0;
    }
    const p3_mesh::Mesh& mesh = std::get<p3_mesh::Mesh>(result);
    const std::size_t n = mesh.positions.size();
    FUZZ_CHECK(n <= p3_mesh::MAX_VERTICES);
    FUZZ_CHECK(mesh.planes.empty() || mesh.planes.size() == n);
    FUZZ_CHECK(mesh.colors.empty() || mesh.colors.size() == n);
    FUZZ_CHECK(mesh.uvs.empty() || mesh.uvs.size() == n);
    FUZZ_CHECK(mesh.indices.size() % 3 == 0);
    for (const std::uint32_t index : mesh.indices) FUZZ_CHECK(index < n);
    for (const auto& p : mesh.positions) {
        FUZZ_CHECK(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w));
    }
    return 0;
}
