/*
 * Both writers check the model with checkModel, build the whole file in memory, and hand it to
 * writeBytes, which writes it in one call. The OBJ text uses std::to_chars for floats, which gives
 * the shortest text that parses back to the same float, and it gives every field of a face corner
 * the same 1-based number. The glTF path builds a tinygltf model with one buffer, one triangle
 * primitive, one mesh, one node and one scene. addAccessor appends each attribute array to that
 * buffer, and the model is then encoded to a stream.
 */
#include "p3_mesh/write.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include <tiny_gltf.h>

#include "readers.hpp"

namespace p3_mesh {
namespace {

using detail::fail;

// Writes `text` to `path`, reporting the C library's reason on failure.
std::optional<MeshError> writeBytes(const std::filesystem::path& path, std::string_view text) {
    // The file is opened in binary mode, so newlines are written as they are.
    const std::string name = path.string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return fail(name, std::string("cannot write: ") + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // errno is saved here because fclose may overwrite it. A write error is reported ahead of a
    // close error, and the file is closed on every path once it has been opened.
    const int write_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) return fail(name, std::string("cannot write: ") + std::strerror(write_errno));
    if (!closed) return fail(name, std::string("cannot write: ") + std::strerror(errno));
    return std::nullopt;
}

void append(std::string& out, float value) {
    char buffer[32];
    // Without a precision argument, to_chars writes the shortest text that round-trips, and 32
    // bytes holds any float in that form.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append(std::string& out, std::uint64_t value) {
    // The largest uint64 value has 20 digits, so 24 bytes are enough.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

template <std::size_t N>
void appendFloats(std::string& out, const char* key, const std::array<float, N>& values, std::size_t count = N) {
    out += key;
    for (std::size_t i = 0; i < count; ++i) {
        out += ' ';
        append(out, values[i]);
    }
}

// Appends the bytes of `values` to the buffer and describes them with a view and an accessor.
template <typename T>
int addAccessor(tinygltf::Model& model, const std::vector<T>& values, int type, int component_type, int target) {
    // This needs buffers[0] to exist already; writeGltf creates it before the first call.
    auto& data = model.buffers[0].data;
    tinygltf::BufferView view;
    view.buffer = 0;
    // Views are packed back to back. Element sizes of 12, 16, 8 and 4 bytes keep every offset a
    // multiple of 4.
    view.byteOffset = data.size();
    view.byteLength = values.size() * sizeof(T);
    view.target = target;
    // The elements' in-memory bytes are copied as they are, in native byte order.
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    data.insert(data.end(), bytes, bytes + view.byteLength);
    model.bufferViews.push_back(view);
    tinygltf::Accessor accessor;
    accessor.bufferView = static_cast<int>(model.bufferViews.size() - 1);
    accessor.componentType = component_type;
    accessor.count = values.size();
    accessor.type = type;
    model.accessors.push_back(accessor);
    return static_cast<int>(model.accessors.size() - 1);
}

}  // namespace

std::optional<MeshError> writeObj(const std::filesystem::path& path, const ModelMesh& model) {
    if (auto error = detail::checkModel(model, path.string())) return error;
    std::string out = "# written by p3_mesh\n";
    for (std::size_t i = 0; i < model.positions.size(); ++i) {
        appendFloats(out, "v", model.positions[i]);
        if (!model.colors.empty()) {
            // This writes a 6-number "v x y z r g b" line, which readObj reads back with alpha 1.
            appendFloats(out, "", model.colors[i], 3);
        }
        out += '\n';
    }
    for (const auto& uv : model.uvs) {
        appendFloats(out, "vt", uv);
        out += '\n';
    }
    for (const auto& n : model.normals) {
        appendFloats(out, "vn", n);
        out += '\n';
    }
    const bool uvs = !model.uvs.empty();
    const bool normals = !model.normals.empty();
    for (std::size_t t = 0; t < model.indices.size(); t += 3) {
        out += 'f';
        for (std::size_t k = 0; k < 3; ++k) {
            // The index is widened before the +1 so that the largest uint32 index cannot wrap to
            // 0. OBJ numbers vertices from 1.
            const std::uint64_t index = std::uint64_t{model.indices[t + k]} + 1;
            out += ' ';
            append(out, index);
            // A corner is written as "i", "i/i", "i//i" or "i/i/i". Since every field carries the
            // same number, readObj keeps the vertices as they are and does not deduplicate them.
            if (uvs || normals) {
                out += '/';
                if (uvs) append(out, index);
            }
            if (normals) {
                out += '/';
                append(out, index);
            }
        }
        out += '\n';
    }
    return writeBytes(path, out);
}

std::optional<MeshError> writeGltf(const std::filesystem::path& path, const ModelMesh& model, bool binary) {
    const std::string name = path.string();
    if (auto error = detail::checkModel(model, name)) return error;
    tinygltf::Model gltf;
    gltf.asset.version = "2.0";
    gltf.asset.generator = "p3_mesh";
    gltf.buffers.emplace_back();
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    const int position = addAccessor(gltf, model.positions, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                     TINYGLTF_TARGET_ARRAY_BUFFER);
    // Readers may rely on the bounds of the positions, which glTF requires.
    std::array<double, 3> lo{0, 0, 0};
    std::array<double, 3> hi{0, 0, 0};
    for (std::size_t i = 0; i < model.positions.size(); ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            const double v = static_cast<double>(model.positions[i][c]);
            // The first position seeds both bounds. An empty position list leaves them at 0.
            lo[c] = i == 0 ? v : std::min(lo[c], v);
            hi[c] = i == 0 ? v : std::max(hi[c], v);
        }
    }
    gltf.accessors[static_cast<std::size_t>(position)].minValues.assign(lo.begin(), lo.end());
    gltf.accessors[static_cast<std::size_t>(position)].maxValues.assign(hi.begin(), hi.end());
    primitive.attributes["POSITION"] = position;
    if (!model.normals.empty()) {
        primitive.attributes["NORMAL"] = addAccessor(gltf, model.normals, TINYGLTF_TYPE_VEC3,
                                                     TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    if (!model.colors.empty()) {
        primitive.attributes["COLOR_0"] = addAccessor(gltf, model.colors, TINYGLTF_TYPE_VEC4,
                                                      TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    if (!model.uvs.empty()) {
        primitive.attributes["TEXCOORD_0"] = addAccessor(gltf, model.uvs, TINYGLTF_TYPE_VEC2,
                                                         TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    primitive.indices = addAccessor(gltf, model.indices, TINYGLTF_TYPE_SCALAR, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                    TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    // The check runs after every accessor has been appended, and it refuses any buffer that comes
    // within 4096 bytes of the uint32 maximum.
    if (gltf.buffers[0].data.size() > std::numeric_limits<std::uint32_t>::max() - 4096) {
        return fail(name, "too large for one glTF buffer");
    }
    tinygltf::Mesh mesh;
    mesh.primitives.push_back(primitive);
    gltf.meshes.push_back(mesh);
    tinygltf::Node node;
    node.mesh = 0;
    gltf.nodes.push_back(node);
    tinygltf::Scene scene;
    scene.nodes.push_back(0);
    gltf.scenes.push_back(scene);
    gltf.defaultScene = 0;

    std::ostringstream stream;
    tinygltf::TinyGLTF writer;
    // In tinygltf's argument order, the third argument asks for pretty-printed JSON and the fourth
    // for GLB output.
    if (!writer.WriteGltfSceneToStream(&gltf, stream, !binary, binary)) return fail(name, "cannot encode glTF");
    return writeBytes(path, stream.str());
}

}  // namespace p3_mesh
