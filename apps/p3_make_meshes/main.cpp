// p3_make_meshes OUTDIR: writes the sample meshes that tests, pictures and
// benchmarks read, all generated here, so no model file is kept in the tree.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "p3_mesh/generate.hpp"
#include "p3_mesh/write.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Exactly one argument, the output directory, is taken; any other count prints the usage and
    // exits with status 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path dir = argv[1];
    std::error_code error;
    // create_directories also succeeds when the directory already exists, so rerunning into the
    // same OUTDIR works; the error_code form reports failure here instead of throwing.
    fs::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot create: %s\n", dir.c_str(), error.message().c_str());
        return 1;
    }
    // The last two arguments count the quads in the same way as for the big torus below: 24 · 12 =
    // 288 quads, 576 triangles.
    const p3_mesh::ModelMesh torus = p3_mesh::makeTorus(3.0, 1.0, 24, 12);
    const p3_mesh::ModelMesh sphere = p3_mesh::makeIcosphere(2.0, 2);
    const p3_mesh::ModelMesh grid = p3_mesh::makeGrid(10.0, 6.0, 5, 3);
    // 250 · 200 quads: 100,000 triangles.
    const p3_mesh::ModelMesh big = p3_mesh::makeTorus(50.0, 15.0, 250, 200);
    int failures = 0;
    // Each writer returns an empty optional on success. report prints each failure's message and
    // counts it, so every file is still attempted after one fails, and the status is 1 if any
    // failed.
    const auto report = [&](const std::optional<p3_mesh::MeshError>& result) {
        if (result) {
            std::fprintf(stderr, "%s\n", result->message.c_str());
            ++failures;
        }
    };
    report(p3_mesh::writeObj(dir / "torus.obj", torus));
    // The same torus is written in both forms the flag chooses: .gltf with false, .glb with true.
    report(p3_mesh::writeGltf(dir / "torus.gltf", torus, false));
    report(p3_mesh::writeGltf(dir / "torus.glb", torus, true));
    report(p3_mesh::writeGltf(dir / "icosphere.glb", sphere, true));
    report(p3_mesh::writeObj(dir / "grid.obj", grid));
    report(p3_mesh::writeGltf(dir / "torus_100k.glb", big, true));
    return failures == 0 ? 0 : 1;
}
