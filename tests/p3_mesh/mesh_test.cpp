/*
 * Tests the mesh loaders in four ways. Files produced by the writers are loaded again, both from
 * disk and from memory, and must match the placed model vertices bit for bit. Small OBJ and glTF
 * sources exercise fans, negative indices, joined primitives, normalised colours and normals
 * computed from triangles. External glTF buffers are resolved only beside the file. Every refused
 * input must give exactly one message line that starts with the file name. The helpers build glTF
 * text around a base64 data-URI buffer, put scratch files under gtest's temp directory, and unwrap
 * a MeshResult so that an unexpected error becomes a test failure instead of a crash.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "p3_kernel/builders.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_mesh/generate.hpp"
#include "p3_mesh/load.hpp"
#include "p3_mesh/write.hpp"

namespace {

namespace fs = std::filesystem;
using p3_kernel::HomVec4;
using p3_mesh::MeshFormat;

// Gives a byte vector of the same length as the text, which is the input type loadMeshFromMemory
// takes.
std::vector<std::byte> bytesOf(std::string_view text) {
    std::vector<std::byte> out(text.size());
    // An empty file has no storage to copy from: memcpy must not see its null pointer.
    if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// The vector is sized from fs::file_size, which throws if the path does not exist. A failed open
// or a short read records a nonfatal failure naming the path, but the vector is still returned,
// zero-filled where nothing was read.
std::vector<std::byte> readAll(const fs::path& path) {
    std::vector<std::byte> out(fs::file_size(path));
    // Binary mode, so the bytes come back exactly as the writer produced them.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_TRUE(file != nullptr && std::fread(out.data(), 1, out.size(), file) == out.size()) << path;
    if (file != nullptr) std::fclose(file);
    return out;
}

// Creates only the shared parent directory, on every call; the returned path itself is not
// created, so callers that need a directory there make it themselves.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::path(testing::TempDir()) / "p3_mesh_test";
    fs::create_directories(dir);
    return dir / name;
}

// On an error the message is reported and an empty Mesh is returned, so the size assertions that
// follow fail cleanly instead of touching a missing variant alternative.
p3_mesh::Mesh meshOf(const p3_mesh::MeshResult& result) {
    if (const auto* error = std::get_if<p3_mesh::MeshError>(&result)) ADD_FAILURE() << error->message;
    const auto* mesh = std::get_if<p3_mesh::Mesh>(&result);
    return mesh ? *mesh : p3_mesh::Mesh{};
}

// When a mesh was loaded it returns "(loaded)", so an EXPECT_EQ against an expected error text
// shows that the load wrongly succeeded.
std::string messageOf(const p3_mesh::MeshResult& result) {
    const auto* error = std::get_if<p3_mesh::MeshError>(&result);
    return error ? error->message : "(loaded)";
}

// A rotation about z and a rotation mixing x and w: an isometry of P³ that moves the origin.
p3_mesh::Placement somePlacement() {
    // The first matrix mixes x and w by 0.3 radians and is combined with a z rotation of 1.1. The
    // second member is the radius that model coordinates are divided by, as the round-trip
    // arithmetic below shows.
    const double c = std::cos(0.3), s = std::sin(0.3);
    const auto xw = p3_kernel::PGL4::fromRowMajor({{{c, 0, 0, -s}, {0, 1, 0, 0}, {0, 0, 1, 0}, {s, 0, 0, c}}});
    return {p3_kernel::mul(xw, p3_kernel::pglRotateZ(1.1)), 5838400.0};
}

// Standard base64: each group of three bytes becomes four digits. A last group of one byte ends in
// "==" and one of two bytes ends in "=". For example, 4 bytes encode to 8 characters: one full
// group, then one byte followed by two pad characters.
std::string base64(const std::vector<unsigned char>& data) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        // Missing bytes of a short final group count as zero, so its leading digits still come out
        // right.
        const unsigned v = (unsigned{data[i]} << 16) | (i + 1 < data.size() ? unsigned{data[i + 1]} << 8 : 0u) |
                           (i + 2 < data.size() ? unsigned{data[i + 2]} : 0u);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < data.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? digits[v & 63] : '=';
    }
    return out;
}

// Appends the raw in-memory bytes of the values. glTF binary data is little-endian, so these
// fixtures match only on a little-endian host.
template <typename T>
void put(std::vector<unsigned char>& out, const std::vector<T>& values) {
    const auto* p = reinterpret_cast<const unsigned char*>(values.data());
    out.insert(out.end(), p, p + values.size() * sizeof(T));
}

// A glTF with one buffer (a data URI) holding `data`; the rest of the JSON as given.
std::string gltfWith(const std::vector<unsigned char>& data, const std::string& rest) {
    // byteLength is the count before encoding. The closing brace is appended here, so rest must
    // begin with a key and must not end with a comma.
    return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(data.size()) +
           R"(,"uri":"data:application/octet-stream;base64,)" + base64(data) + R"("}],)" + rest + "}";
}

// One triangle: three float positions (36 bytes) and three u16 indices (6 bytes).
std::string triangleGltf(float x0, const std::string& position_accessor, const std::string& indices = "0,1,2",
                         const std::string& mode = "4") {
    // The triangle is (x0,0,0), (1,0,0), (0,1,0). Only x0 varies, so a NaN can be placed in
    // position 0.
    std::vector<unsigned char> data;
    put(data, std::vector<float>{x0, 0, 0, 1, 0, 0, 0, 1, 0});
    std::vector<std::uint16_t> idx;
    // Splits the comma-separated decimal list. When find returns npos it is clamped to the size,
    // so the last number runs to the end. Each value is cast to u16, so numbers above 65535 wrap,
    // and an empty list gives no indices.
    for (std::size_t start = 0; start < indices.size();) {
        const std::size_t comma = std::min(indices.find(',', start), indices.size());
        idx.push_back(static_cast<std::uint16_t>(std::stoi(indices.substr(start, comma - start))));
        start = comma + 1;
    }
    put(data, idx);
    // The index view starts at byte 36 and is two bytes per parsed index long, so odd counts such
    // as "0,1" still fit exactly. mode is spliced into the JSON unquoted.
    return gltfWith(data, R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},
        {"buffer":0,"byteOffset":36,"byteLength":)" +
                              std::to_string(2 * idx.size()) + R"(}],
      "accessors":[)" + position_accessor +
                              R"(,
        {"bufferView":1,"componentType":5123,"count":)" +
                              std::to_string(idx.size()) + R"(,"type":"SCALAR"}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"mode":)" +
                              mode + "}]}]");
}

// Component type 5126 is float. Three VEC3 elements fill the 36-byte first view exactly, so any
// change here moves the out-of-bounds case.
const std::string GOOD_POSITIONS = R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"})";

// --- round trips ---------------------------------------------------------------

struct RoundTrip {
    // Scratch file name. Its extension also makes loadMesh pick the matching parser.
    const char* file;
    // Chooses writeGltf over writeObj.
    bool gltf;
    // Chooses the binary container; only consulted when gltf is set.
    bool binary;
};

// Parameters only; there is no shared setup.
class MeshRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(MeshRoundTrip, LoadsThePlacedPointsBitForBit) {
    const RoundTrip param = GetParam();
    // The same generated model serves as the writer's input and as the reference for every
    // comparison below.
    const p3_mesh::ModelMesh model = p3_mesh::makeTorus(3.0, 1.25, 17, 9);
    const fs::path path = scratch(param.file);
    // Both writers return an empty value on success and an error carrying a message otherwise.
    const auto written = param.gltf ? p3_mesh::writeGltf(path, model, param.binary) : p3_mesh::writeObj(path, model);
    ASSERT_FALSE(written) << written->message;

    const p3_mesh::Placement placement = somePlacement();
    const p3_mesh::MeshResult result = p3_mesh::loadMesh(path, placement);
    const p3_mesh::Mesh mesh = meshOf(result);
    // These must pass before the loop, which indexes the mesh with the model's vertex count.
    ASSERT_EQ(mesh.positions.size(), model.positions.size());
    ASSERT_EQ(mesh.planes.size(), model.positions.size());
    EXPECT_EQ(mesh.indices, model.indices);
    EXPECT_EQ(mesh.uvs, model.uvs);
    EXPECT_EQ(mesh.colors, model.colors);
    const double R = placement.radius_m;
    for (std::size_t i = 0; i < model.positions.size(); ++i) {
        const double x = static_cast<double>(model.positions[i][0]), y = static_cast<double>(model.positions[i][1]),
                     z = static_cast<double>(model.positions[i][2]);
        const double nx = static_cast<double>(model.normals[i][0]), ny = static_cast<double>(model.normals[i][1]),
                     nz = static_cast<double>(model.normals[i][2]);
        // The documented arithmetic, written out.
        const HomVec4 p = placement.isometry.apply(HomVec4::init(x / R, y / R, z / R, 1.0));
        // The grouping is kept because the comparison is exact; another summation order could
        // round differently and fail a vertex.
        const double d = (nx * x + ny * y) + nz * z;
        // Before rounding, the plane (n, −d/R) dotted with the point (x/R, y/R, z/R, 1) is (n·x −
        // d)/R = 0, so each plane passes through its vertex.
        const HomVec4 pi = placement.isometry.apply(HomVec4::init(nx, ny, nz, -(d / R)));
        ASSERT_EQ(mesh.positions[i], p) << "vertex " << i;
        ASSERT_EQ(mesh.planes[i], pi) << "vertex " << i;
        // With R = 5838400, a torus coordinate near 4.25 becomes about 7.3e-7, so exact incidence
        // leaves a dot product far below this bound.
        EXPECT_LT(std::abs(mesh.planes[i].dot(mesh.positions[i])), 1e-15) << "vertex " << i;
    }
    // From memory: the same mesh.
    const auto format = !param.gltf ? MeshFormat::obj : param.binary ? MeshFormat::glb : MeshFormat::gltf;
    // The third argument is only a name used in messages. The bytes and the placement are the same
    // as for the path load, so every array must match.
    const p3_mesh::Mesh again = meshOf(p3_mesh::loadMeshFromMemory(readAll(path), format, param.file, placement));
    EXPECT_EQ(again.positions, mesh.positions);
    EXPECT_EQ(again.planes, mesh.planes);
    EXPECT_EQ(again.indices, mesh.indices);
}

// The name generator yields "obj", "gltf" and "glb" as the test-name suffixes.
INSTANTIATE_TEST_SUITE_P(Formats, MeshRoundTrip,
                         testing::Values(RoundTrip{"rt.obj", false, false}, RoundTrip{"rt.gltf", true, false},
                                         RoundTrip{"rt.glb", true, true}),
                         [](const testing::TestParamInfo<RoundTrip>& p) {
                             return std::string(p.param.gltf ? (p.param.binary ? "glb" : "gltf") : "obj");
                         });

TEST(MeshNormals, ComputedFromTrianglesWhenTheFileHasNone) {
    // A unit square in z = 0 of two triangles, and a vertex no triangle uses.
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 5 5 5\nf 1 2 3 4\n";
    // "f 1 2 3 4" is fanned from its first corner into (0,1,2) and (0,2,3), which the next line
    // checks.
    const p3_mesh::Mesh mesh = meshOf(p3_mesh::loadMeshFromMemory(bytesOf(obj), MeshFormat::obj, "sq.obj", {}));
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    ASSERT_EQ(mesh.planes.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(mesh.planes[i].x, 0.0);
        EXPECT_EQ(mesh.planes[i].y, 0.0);
        // Every computed plane has w = 0 because the square's plane z = 0 passes through the
        // origin.
        EXPECT_GT(mesh.planes[i].z, 0.0);  // counter-clockwise seen from +z
        EXPECT_EQ(mesh.planes[i].w, 0.0);
    }
    // Vertex 5 5 5 is used by no face, so it keeps an all-zero plane instead of a normal.
    EXPECT_EQ(mesh.planes[4], HomVec4::init(0, 0, 0, 0));

    // Only degenerate triangles: no normals at all.
    const std::string flat = "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n";
    // Three collinear points give a zero cross product. The loader then leaves planes empty rather
    // than filling it with zeros.
    EXPECT_TRUE(meshOf(p3_mesh::loadMeshFromMemory(bytesOf(flat), MeshFormat::obj, "d.obj", {})).planes.empty());
}

TEST(MeshObj, FacesIndicesAndSharedAttributes) {
    // Negative indices, a pentagon fanned from its first corner, uvs and normals numbered apart from positions.
    const std::string obj =
        "# comment\no thing\nv 0 0 0 1 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 2 0\nvt 0.25 0.75\nvn 0 0 1\n"
        "s off\nf -5/1/1 -4/1/1 -3/1/1 -2/1/1 -1/1/1\n";
    // "v 0 0 0 1 0 0" carries a colour after the position. The negative indices −5…−1, counted
    // back from the five vertices, give 0…4, fanned as (0,1,2), (0,2,3), (0,3,4).
    const p3_mesh::Mesh mesh = meshOf(p3_mesh::loadMeshFromMemory(bytesOf(obj), MeshFormat::obj, "p.obj", {}));
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    ASSERT_EQ(mesh.colors.size(), 5u);
    EXPECT_EQ(mesh.colors[0], (std::array<float, 4>{1, 0, 0, 1}));
    // Vertices without a colour get opaque white.
    EXPECT_EQ(mesh.colors[1], (std::array<float, 4>{1, 1, 1, 1}));
    ASSERT_EQ(mesh.uvs.size(), 5u);
    // Every corner names vt 1, so every vertex, including the last, gets (0.25, 0.75).
    EXPECT_EQ(mesh.uvs[4], (std::array<float, 2>{0.25f, 0.75f}));
    // The normal comes from vn 1 and the offset is zero, so the expected w is a negated zero.
    EXPECT_EQ(mesh.planes[3], HomVec4::init(0, 0, 1, -0.0));
}

TEST(MeshGltf, PrimitivesAreJoinedAndAttributesFilled) {
    // Primitive 0: indexed (u8) with normalised u8 colours; primitive 1: the same positions, no indices, no colours.
    std::vector<unsigned char> data;
    // Primitive 1 reuses accessor 0, so the joined mesh holds these three positions twice.
    put(data, std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0});                              // 0..36
    put(data, std::vector<unsigned char>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 51});  // 36..48
    put(data, std::vector<unsigned char>{2, 1, 0, 0});  // 48..52, one byte of padding
    const std::string gltf = gltfWith(data, R"("bufferViews":[{"buffer":0,"byteLength":36},
        {"buffer":0,"byteOffset":36,"byteLength":12},{"buffer":0,"byteOffset":48,"byteLength":3}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
        {"bufferView":1,"componentType":5121,"normalized":true,"count":3,"type":"VEC4"},
        {"bufferView":2,"componentType":5121,"count":3,"type":"SCALAR"}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0,"COLOR_0":1},"indices":2}]},
                {"primitives":[{"attributes":{"POSITION":0}}]}])");
    // The second primitive has no indices and gets 0,1,2, offset by the three vertices already
    // joined, so it becomes 3,4,5.
    const p3_mesh::Mesh mesh = meshOf(p3_mesh::loadMeshFromMemory(bytesOf(gltf), MeshFormat::gltf, "j.gltf", {}));
    EXPECT_EQ(mesh.positions.size(), 6u);
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{2, 1, 0, 3, 4, 5}));
    ASSERT_EQ(mesh.colors.size(), 6u);
    // The normalised bytes 0,0,255,51 of vertex 2 become 0, 0, 1 and 51/255.
    EXPECT_EQ(mesh.colors[2], (std::array<float, 4>{0.0f, 0.0f, 1.0f, 51.0f / 255.0f}));
    // Vertex 5 belongs to the primitive without COLOR_0, so it is filled with white.
    EXPECT_EQ(mesh.colors[5], (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_TRUE(mesh.uvs.empty());
    // There is no NORMAL attribute, so all six planes are computed from the triangles.
    EXPECT_EQ(mesh.planes.size(), 6u);
}

TEST(MeshGltf, ExternalBuffersOnlyBesideTheFile) {
    // scratch does not create the returned path, so the next line makes both levels.
    const fs::path dir = scratch("external");
    fs::create_directories(dir / "sub");
    std::vector<unsigned char> data;
    put(data, std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Writes exactly the 36 bytes that the buffer's byteLength declares.
    std::ofstream(dir / "tri.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 36);
    // Builds a glTF whose only buffer is the given relative URI, read through GOOD_POSITIONS.
    const auto gltf = [](const std::string& uri) {
        return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36,"uri":")" + uri +
               R"("}],"bufferViews":[{"buffer":0,"byteLength":36}],"accessors":[)" + GOOD_POSITIONS +
               R"(],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})";
    };
    std::ofstream(dir / "tri.gltf") << gltf("tri.bin");
    std::ofstream(dir / "sub" / "up.gltf") << gltf("../tri.bin");
    EXPECT_EQ(meshOf(p3_mesh::loadMesh(dir / "tri.gltf", {})).positions.size(), 3u);
    // "../" would leave the file's directory, so it is refused even though the target exists.
    EXPECT_EQ(messageOf(p3_mesh::loadMesh(dir / "sub" / "up.gltf", {})),
              (dir / "sub" / "up.gltf").string() + ": File not found : ../tri.bin");
    // A memory load has no directory to look beside, so even a plain file name is not found.
    EXPECT_EQ(messageOf(p3_mesh::loadMeshFromMemory(bytesOf(gltf("tri.bin")), MeshFormat::gltf, "m.gltf", {})),
              "m.gltf: File not found : tri.bin");
}

// --- refused files ----------------------------------------------------------------

struct BadFile {
    // Shown when a case fails, since the loop below has no scoped trace.
    const char* what;
    MeshFormat format;
    std::string bytes;
    // The full expected text. It begins "f: " because every case is loaded under the name "f".
    std::string message;
};

std::string eightVertices() {
    std::string obj;
    for (int i = 0; i < 8; ++i) obj += "v " + std::to_string(i) + " 0 0\n";
    return obj;
}

// A real glb of a grid, returned as a string so that cases can truncate or corrupt copies of it.
std::string goodGlb() {
    const fs::path path = scratch("good.glb");
    EXPECT_FALSE(p3_mesh::writeGltf(path, p3_mesh::makeGrid(1, 1, 1, 1), true));
    const auto bytes = readAll(path);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(MeshBadFiles, EachGivesOneLineNamingTheFile) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string glb = goodGlb();
    std::string wrong_magic = glb;
    // Changes only the first header byte; the declared length stays consistent.
    wrong_magic[0] = 'x';
    // In the junk row, the explicit length 15 keeps the control bytes. The message shows them as
    // '?' and cuts the statement at the first space. The absurd count is refused against the limit
    // 16777216 before any data is read. The missing-accessor row finds the 12-character text
    // "POSITION":0 in an identical freshly built string, so the offset applies to the copy being
    // edited.
    const std::vector<BadFile> cases = {
        {"truncated glb", MeshFormat::glb, glb.substr(0, 100),
         "f: glb header gives " + std::to_string(glb.size()) + " bytes but there are 100 (truncated)"},
        {"short glb", MeshFormat::glb, glb.substr(0, 10), "f: truncated: 10 bytes, too short for a glb header"},
        {"wrong magic", MeshFormat::glb, wrong_magic, "f: not a glb file (wrong magic)"},
        {"obj index out of range", MeshFormat::obj, eightVertices() + "f 1 2 9\n",
         "f: line 9: index 9 out of range (8 vertices)"},
        {"obj index zero", MeshFormat::obj, eightVertices() + "f 1 0 2\n", "f: line 9: index 0 (indices start at 1)"},
        {"obj nan position", MeshFormat::obj, "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n",
         "f: position 1 is NaN or infinite"},
        {"obj huge number", MeshFormat::obj, "v 1e60 0 0\n", "f: line 1: number '1e60' out of range"},
        {"obj two-corner face", MeshFormat::obj, "v 0 0 0\nv 1 0 0\nf 1 2\n",
         "f: line 3: a face needs at least 3 corners, this one has 2"},
        {"obj junk", MeshFormat::obj, std::string("\x01\x02garbage here\n", 15),
         "f: line 1: unknown statement '??garbage'"},
        {"gltf nan position", MeshFormat::gltf, triangleGltf(nan, GOOD_POSITIONS), "f: position 0 is NaN or infinite"},
        {"gltf absurd count", MeshFormat::gltf,
         triangleGltf(0, R"({"bufferView":0,"componentType":5126,"count":100000000,"type":"VEC3"})"),
         "f: mesh 0 primitive 0: accessor 0 (POSITION) has 100000000 elements, more than the limit of 16777216"},
        {"gltf accessor out of bounds", MeshFormat::gltf,
         triangleGltf(0, R"({"bufferView":0,"byteOffset":4,"componentType":5126,"count":3,"type":"VEC3"})"),
         "f: mesh 0 primitive 0: accessor 0 reads past its buffer view"},
        {"gltf index out of range", MeshFormat::gltf, triangleGltf(0, GOOD_POSITIONS, "0,1,5"),
         "f: mesh 0 primitive 0: index 5 out of range (3 vertices)"},
        {"gltf lines", MeshFormat::gltf, triangleGltf(0, GOOD_POSITIONS, "0,1,2", "1"),
         "f: mesh 0 primitive 0: mode 1 is not supported, only triangles (4)"},
        {"gltf wrong type", MeshFormat::gltf,
         triangleGltf(0, R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC2"})"),
         "f: mesh 0 primitive 0: accessor 0 (POSITION) has the wrong type (2 components)"},
        {"gltf two indices", MeshFormat::gltf, triangleGltf(0, GOOD_POSITIONS, "0,1"),
         "f: mesh 0 primitive 0: 2 indices, not a multiple of 3"},
        {"gltf missing accessor", MeshFormat::gltf,
         triangleGltf(0, GOOD_POSITIONS)
             .replace(triangleGltf(0, GOOD_POSITIONS).find("\"POSITION\":0"), 12, "\"POSITION\":7"),
         "f: mesh 0 primitive 0: POSITION refers to accessor 7, which does not exist"},
        {"empty gltf", MeshFormat::gltf, "", "f: empty file"},
    };
    for (const BadFile& c : cases) {
        // An empty placement is enough, because every case is refused before placement matters.
        const p3_mesh::MeshResult result =
            p3_mesh::loadMeshFromMemory(bytesOf(c.bytes), c.format, "f", p3_mesh::Placement{});
        EXPECT_EQ(messageOf(result), c.message) << c.what;
    }
}

TEST(MeshBadFiles, ByPath) {
    const fs::path missing = scratch("missing.gltf");
    // The message ends with the system's text for the failed open.
    EXPECT_EQ(messageOf(p3_mesh::loadMesh(missing, {})), missing.string() + ": cannot open: No such file or directory");
    const fs::path other = scratch("mesh.stl");
    // The extension is checked first, so a missing .stl file gets this message rather than the
    // open error.
    EXPECT_EQ(messageOf(p3_mesh::loadMesh(other, {})),
              other.string() + ": unknown extension '.stl' (expected .gltf, .glb or .obj)");
    const fs::path dir = scratch("folder.obj");
    fs::create_directories(dir);
    // A directory named folder.obj passes the extension check and is then refused as not a regular
    // file.
    EXPECT_EQ(messageOf(p3_mesh::loadMesh(dir, {})), dir.string() + ": cannot read: not a regular file");
}

TEST(MeshSamples, TheGeneratedFilesLoad) {
    // The sample directory comes from the P3_SAMPLE_MESH_DIR macro.
    const fs::path dir = P3_SAMPLE_MESH_DIR;
    for (const char* name : {"torus.obj", "torus.gltf", "torus.glb", "icosphere.glb", "grid.obj"}) {
        const p3_mesh::Mesh mesh = meshOf(p3_mesh::loadMesh(dir / name, somePlacement()));
        EXPECT_FALSE(mesh.indices.empty()) << name;
        EXPECT_EQ(mesh.planes.size(), mesh.positions.size()) << name;
    }
    const p3_mesh::Mesh big = meshOf(p3_mesh::loadMesh(dir / "torus_100k.glb", somePlacement()));
    // 300000 indices are 100000 triangles.
    EXPECT_EQ(big.indices.size(), 300000u);
    for (std::size_t i = 0; i < big.positions.size(); ++i) {
        // ASSERT stops at the first bad vertex, so a systematic error does not flood the log.
        ASSERT_LT(std::abs(big.planes[i].dot(big.positions[i])), 1e-15) << i;
    }
}

}  // namespace
