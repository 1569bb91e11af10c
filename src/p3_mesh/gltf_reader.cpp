// glTF 2.0 and .glb: tinygltf parses the JSON; every index, offset, stride and
// count it hands over is checked here before a byte of a buffer is read.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <tiny_gltf.h>

#include "readers.hpp"

namespace p3_mesh::detail {
namespace {

// u32At and View read raw bytes into native integers and floats with memcpy and no byte swapping,
// so the build stops on a host of the other byte order.
static_assert(std::endian::native == std::endian::little, "buffers are read as little-endian values");

// --- file access for external buffers ---------------------------------------

// Where external buffers may be read from; without a folder none are.
struct FsContext {
    // Not owned; readGltf points it at the caller's folder, or leaves it null when loading from
    // memory, in which case insideBase refuses every uri.
    const std::filesystem::path* base_dir = nullptr;
};

// A relative path that stays inside the folder, or nothing.
std::optional<std::filesystem::path> insideBase(const std::string& uri, void* user) {
    // user is the FsContext given to SetFsCallbacks. Refuses empty, absolute and rooted paths and
    // any ".." component, even one that would end up inside: "bin/a.bin" becomes
    // base_dir/bin/a.bin, while "x/../a.bin" is refused.
    const auto* context = static_cast<const FsContext*>(user);
    if (context == nullptr || context->base_dir == nullptr || uri.empty()) return std::nullopt;
    const std::filesystem::path relative(uri);
    if (relative.is_absolute() || relative.has_root_name()) return std::nullopt;
    for (const auto& part : relative) {
        if (part == "..") return std::nullopt;
    }
    return *context->base_dir / relative;
}

bool fileExists(const std::string& path, void* user) {
    const auto full = insideBase(path, user);
    std::error_code error;
    // The error_code overload turns a failing status query into false instead of an exception.
    return full && std::filesystem::is_regular_file(*full, error);
}

// Returns the uri untouched, so the other callbacks see it exactly as the file wrote it and
// insideBase alone decides where it points.
std::string expandFilePath(const std::string& path, void*) { return path; }

bool readWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    const auto full = insideBase(path, user);
    std::error_code error;
    // With no allowed path, size is left 0 and the failure below is reported; a file whose size
    // cannot be read or which exceeds MAX_FILE_BYTES fails the same way, with text appended to
    // err.
    const auto size = full ? std::filesystem::file_size(*full, error) : std::uintmax_t{0};
    if (!full || error || size > MAX_FILE_BYTES) {
        if (err) *err += "cannot read external buffer " + path;
        return false;
    }
    std::FILE* file = std::fopen(full->c_str(), "rb");
    bool ok = file != nullptr;
    if (ok) {
        out->resize(static_cast<std::size_t>(size));
        // A short read counts as failure, so a buffer is either filled completely or refused.
        ok = std::fread(out->data(), 1, out->size(), file) == out->size();
        std::fclose(file);
    }
    if (!ok) {
        if (err) *err += "cannot read external buffer " + path;
        return false;
    }
    return true;
}

bool writeWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    // Every write request from the parser fails with this text.
    if (err) *err += "writing is not allowed while loading";
    return false;
}

// Images are not decoded: their bytes are left alone.
bool skipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
    // Returning true reports success, so a model that lists images still loads.
    return true;
}

// The first line of a parser's report, control characters and all, cut to a sensible length.
std::string oneLine(const std::string& text) {
    // Keeps the first non-empty line: a leading newline is skipped while line is empty, carriage
    // returns are dropped, and other control characters become spaces.
    std::string line;
    for (const char c : text) {
        if (c == '\n' && !line.empty()) break;
        if (c == '\n' || c == '\r') continue;
        line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
        if (line.size() >= 200) {
            line += "...";
            break;
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
    // Trailing spaces and dots are trimmed; if nothing is left, a fixed text is returned so a
    // message is never empty.
    return line.empty() ? std::string("cannot parse") : line;
}

// --- the .glb container -----------------------------------------------------

std::uint32_t u32At(std::span<const std::byte> bytes, std::size_t offset) {
    // memcpy reads unaligned data; callers must first make sure offset + 4 is within bytes.
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Header: magic, version, total length at 0, 4 and 8; JSON chunk length and type at 12 and 16,
// JSON data from 20. The magic is only compared when four bytes exist, so a 2-byte file is
// reported as truncated.
std::optional<std::string> checkGlbContainer(std::span<const std::byte> bytes) {
    constexpr std::uint32_t MAGIC = 0x46546C67;  // "glTF"
    constexpr std::uint32_t JSON_CHUNK = 0x4E4F534A;
    constexpr std::uint32_t BIN_CHUNK = 0x004E4942;
    const std::size_t size = bytes.size();
    if (size >= 4 && u32At(bytes, 0) != MAGIC) return "not a glb file (wrong magic)";
    if (size < 20) return "truncated: " + std::to_string(size) + " bytes, too short for a glb header";
    if (const auto version = u32At(bytes, 4); version != 2) return "glb version " + std::to_string(version) + ", not 2";
    if (const auto length = u32At(bytes, 8); length != size) {
        return "glb header gives " + std::to_string(length) + " bytes but there are " + std::to_string(size) +
               (length > size ? " (truncated)" : "");
    }
    const std::size_t json_length = u32At(bytes, 12);
    if (u32At(bytes, 16) != JSON_CHUNK) return "the first glb chunk is not JSON";
    // size ≥ 20 here, so size - 20 cannot wrap.
    if (json_length == 0 || json_length > size - 20) return "the JSON chunk runs past the end of the file";
    const std::size_t rest = size - 20 - json_length;
    if (rest == 0) return std::nullopt;
    if (rest < 8) return "truncated chunk header after the JSON chunk";
    // Example: size 1000 with json_length 600 leaves rest 380; the BIN header sits at 620 and 624,
    // and bin_length may be at most 372. A file with nothing after the JSON chunk is accepted.
    const std::size_t bin_length = u32At(bytes, 20 + json_length);
    if (u32At(bytes, 24 + json_length) != BIN_CHUNK) return "the second glb chunk is not BIN";
    if (bin_length > rest - 8) return "the BIN chunk runs past the end of the file";
    return std::nullopt;
}

// --- accessors ---------------------------------------------------------------

std::size_t componentBytes(int type) {
    // 0 for any other component type; accessorView rejects those through the rule before a size is
    // used.
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
        default: return 0;
    }
}

const char* componentName(int type) {
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return "unsigned byte";
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return "unsigned short";
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return "unsigned int";
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return "float";
        default: return "unknown";
    }
}

// 0 for matrix and other types, which then show up as "0 components" in the type error.
std::size_t typeComponents(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR: return 1;
        case TINYGLTF_TYPE_VEC2: return 2;
        case TINYGLTF_TYPE_VEC3: return 3;
        case TINYGLTF_TYPE_VEC4: return 4;
        default: return 0;
    }
}

// Elements of an accessor, checked to lie inside their buffer.
struct View {
    // Points at element 0 inside a buffer owned by the tinygltf::Model, so a View is only valid
    // while that model lives.
    const unsigned char* data = nullptr;
    std::size_t stride = 0;
    std::size_t count = 0;
    std::size_t components = 0;
    int component_type = 0;
    // A default View has present false, which collect uses for an attribute the primitive lacks.
    bool present = false;

    // Component c of element i as a float; unsigned integers are normalised (c / 255, c / 65535).
    float at(std::size_t i, std::size_t c) const {
        // No bounds check here; accessorView has proved that every element and component lies
        // inside the buffer view. Example: unsigned byte 255 gives 1.0, 128 gives about 0.502.
        const unsigned char* p = data + i * stride + c * componentBytes(component_type);
        switch (component_type) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return static_cast<float>(*p) / 255.0f;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                std::uint16_t v = 0;
                std::memcpy(&v, p, 2);
                return static_cast<float>(v) / 65535.0f;
            }
            default: {
                float v = 0;
                std::memcpy(&v, p, 4);
                return v;
            }
        }
    }

    // Index components are returned as integers, not normalised; the default branch serves
    // unsigned int.
    std::uint32_t index(std::size_t i) const {
        const unsigned char* p = data + i * stride;
        switch (component_type) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return *p;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                std::uint16_t v = 0;
                std::memcpy(&v, p, 2);
                return v;
            }
            default: {
                std::uint32_t v = 0;
                std::memcpy(&v, p, 4);
                return v;
            }
        }
    }
};

// What an accessor may be for one role: allowed types and component types, whether integer data
// must carry the normalized flag, and a count limit. role names the accessor in error text.
struct Rule {
    const char* role;
    std::initializer_list<int> types;       // TINYGLTF_TYPE_*
    std::initializer_list<int> components;  // TINYGLTF_COMPONENT_TYPE_*
    bool normalized_integers;               // integer components must be flagged normalized
    std::size_t max_count;
};

// Checks run in order: accessor exists, is dense, has a buffer view, has allowed type, component
// type and normalisation, count within limit; then the view and buffer exist, the view fits its
// buffer and the elements fit the view. The first failure is returned as text.
std::variant<View, std::string> accessorView(const tinygltf::Model& model, int index, const Rule& rule) {
    const std::string which = "accessor " + std::to_string(index) + " (" + rule.role + ")";
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
        return rule.role + std::string(" refers to accessor ") + std::to_string(index) + ", which does not exist";
    }
    const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(index)];
    if (accessor.sparse.isSparse) return which + " is sparse, which is not supported";
    if (accessor.bufferView < 0) return which + " has no buffer view, which is not supported";
    if (std::find(rule.types.begin(), rule.types.end(), accessor.type) == rule.types.end()) {
        return which + " has the wrong type (" + std::to_string(typeComponents(accessor.type)) + " components)";
    }
    if (std::find(rule.components.begin(), rule.components.end(), accessor.componentType) == rule.components.end()) {
        return which + " has component type " + componentName(accessor.componentType) + ", which is not allowed here";
    }
    if (rule.normalized_integers && accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT && !accessor.normalized) {
        return which + " has integer components that are not normalized";
    }
    if (accessor.count > rule.max_count) {
        return which + " has " + std::to_string(accessor.count) + " elements, more than the limit of " +
               std::to_string(rule.max_count);
    }
    const auto view_index = accessor.bufferView;
    if (static_cast<std::size_t>(view_index) >= model.bufferViews.size()) {
        return which + " refers to buffer view " + std::to_string(view_index) + ", which does not exist";
    }
    const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(view_index)];
    const std::string view_name = "buffer view " + std::to_string(view_index);
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size()) {
        return view_name + " refers to buffer " + std::to_string(view.buffer) + ", which does not exist";
    }
    const std::vector<unsigned char>& buffer = model.buffers[static_cast<std::size_t>(view.buffer)].data;
    // byteOffset is checked first so buffer.size() - byteOffset cannot wrap.
    if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset) {
        return view_name + " lies outside buffer " + std::to_string(view.buffer);
    }
    const std::size_t components = typeComponents(accessor.type);
    const std::size_t element = components * componentBytes(accessor.componentType);
    // Example: a VEC3 float accessor has element 12, and byteStride 0 means tightly packed, stride
    // 12. With count 10 and accessor byteOffset 8, the view needs 9 × 12 + 12 = 120 bytes after
    // that offset, so byteLength at least 128.
    const std::size_t stride = view.byteStride == 0 ? element : view.byteStride;
    if (stride < element || stride > 252) {
        return view_name + " has a stride of " + std::to_string(view.byteStride) + " bytes, which does not fit " +
               which;
    }
    // count ≤ 2^26 and stride ≤ 252: the product cannot wrap.
    if (accessor.count != 0 && (accessor.byteOffset > view.byteLength ||
                                (accessor.count - 1) * stride + element > view.byteLength - accessor.byteOffset)) {
        return "accessor " + std::to_string(index) + " reads past its buffer view";
    }
    View result;
    // For count 0 the accessor offset is neither checked nor added, so data stays at the start of
    // the view, which lies inside the buffer.
    result.data = buffer.data() + view.byteOffset + (accessor.count != 0 ? accessor.byteOffset : 0);
    result.stride = stride;
    result.count = accessor.count;
    result.components = components;
    result.component_type = accessor.componentType;
    result.present = true;
    return result;
}

int attribute(const tinygltf::Primitive& primitive, const char* name) {
    const auto it = primitive.attributes.find(name);
    // -1 when absent, the same convention tinygltf uses for primitive.indices.
    return it == primitive.attributes.end() ? -1 : it->second;
}

// Appends every triangle primitive of the model to `out`.
std::optional<std::string> collect(const tinygltf::Model& model, ModelMesh& out) {
    // Each primitive is checked and then appended; base shifts its indices past earlier vertices.
    // On any error out may hold part of the model, which readGltf discards along with it.
    constexpr int F = TINYGLTF_COMPONENT_TYPE_FLOAT;
    constexpr int U8 = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    constexpr int U16 = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    constexpr int U32 = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    const Rule position_rule{"POSITION", {TINYGLTF_TYPE_VEC3}, {F}, false, MAX_VERTICES};
    const Rule normal_rule{"NORMAL", {TINYGLTF_TYPE_VEC3}, {F}, false, MAX_VERTICES};
    const Rule color_rule{"COLOR_0", {TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4}, {F, U8, U16}, true, MAX_VERTICES};
    const Rule uv_rule{"TEXCOORD_0", {TINYGLTF_TYPE_VEC2}, {F, U8, U16}, true, MAX_VERTICES};
    const Rule index_rule{"indices", {TINYGLTF_TYPE_SCALAR}, {U8, U16, U32}, false, MAX_INDICES};

    // Normals are kept only if every primitive had them, because a vertex without one gets zeros.
    // Colours and uvs are kept if any primitive had them, and the others are padded with white and
    // (0, 0).
    bool all_normals = true;
    bool any_colors = false;
    bool any_uvs = false;
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        const auto& primitives = model.meshes[m].primitives;
        for (std::size_t p = 0; p < primitives.size(); ++p) {
            const tinygltf::Primitive& primitive = primitives[p];
            const std::string where = "mesh " + std::to_string(m) + " primitive " + std::to_string(p) + ": ";
            if (primitive.mode != TINYGLTF_MODE_TRIANGLES) {
                return where + "mode " + std::to_string(primitive.mode) + " is not supported, only triangles (4)";
            }
            const int position_index = attribute(primitive, "POSITION");
            if (position_index < 0) return where + "no POSITION attribute";
            auto positions = accessorView(model, position_index, position_rule);
            if (auto* e = std::get_if<std::string>(&positions)) return where + *e;
            const View& pos = std::get<View>(positions);
            const std::size_t base = out.positions.size();
            // Written as a subtraction so the test cannot overflow; base never exceeds
            // MAX_VERTICES because earlier primitives passed this test.
            if (pos.count > MAX_VERTICES - base) {
                return where + "more than the limit of " + std::to_string(MAX_VERTICES) + " vertices in all";
            }
            const auto optional = [&](const char* name, const Rule& rule) -> std::variant<View, std::string> {
                const int index = attribute(primitive, name);
                if (index < 0) return View{};
                auto v = accessorView(model, index, rule);
                if (auto* e = std::get_if<std::string>(&v)) return where + *e;
                // Every present attribute must match the position count, so one i addresses all of
                // them in the copy loop.
                if (std::get<View>(v).count != pos.count) {
                    return where + name + " has " + std::to_string(std::get<View>(v).count) + " elements for " +
                           std::to_string(pos.count) + " positions";
                }
                return v;
            };
            auto normals = optional("NORMAL", normal_rule);
            // Errors from optional already carry the where prefix.
            if (auto* e = std::get_if<std::string>(&normals)) return *e;
            auto colors = optional("COLOR_0", color_rule);
            if (auto* e = std::get_if<std::string>(&colors)) return *e;
            auto uvs = optional("TEXCOORD_0", uv_rule);
            if (auto* e = std::get_if<std::string>(&uvs)) return *e;
            View indices;
            if (primitive.indices >= 0) {
                auto v = accessorView(model, primitive.indices, index_rule);
                if (auto* e = std::get_if<std::string>(&v)) return where + *e;
                indices = std::get<View>(v);
            }
            // A primitive without indices uses its vertices in order, three per triangle.
            const std::size_t index_count = primitive.indices >= 0 ? indices.count : pos.count;
            if (index_count % 3 != 0) {
                return where + std::to_string(index_count) + " indices, not a multiple of 3";
            }
            if (index_count > MAX_INDICES - out.indices.size()) {
                return where + "more than the limit of " + std::to_string(MAX_INDICES) + " indices in all";
            }

            const auto& nv = std::get<View>(normals);
            const auto& cv = std::get<View>(colors);
            const auto& uv = std::get<View>(uvs);
            all_normals = all_normals && nv.present;
            any_colors = any_colors || cv.present;
            any_uvs = any_uvs || uv.present;
            for (std::size_t i = 0; i < pos.count; ++i) {
                out.positions.push_back({pos.at(i, 0), pos.at(i, 1), pos.at(i, 2)});
                out.normals.push_back(nv.present ? std::array<float, 3>{nv.at(i, 0), nv.at(i, 1), nv.at(i, 2)}
                                                 : std::array<float, 3>{0.0f, 0.0f, 0.0f});
                if (cv.present) {
                    out.colors.push_back(
                        {cv.at(i, 0), cv.at(i, 1), cv.at(i, 2), cv.components == 4 ? cv.at(i, 3) : 1.0f});
                } else {
                    out.colors.push_back({1.0f, 1.0f, 1.0f, 1.0f});
                }
                out.uvs.push_back(uv.present ? std::array<float, 2>{uv.at(i, 0), uv.at(i, 1)}
                                             : std::array<float, 2>{0.0f, 0.0f});
            }
            for (std::size_t i = 0; i < index_count; ++i) {
                const std::uint32_t index = primitive.indices >= 0 ? indices.index(i) : static_cast<std::uint32_t>(i);
                if (index >= pos.count) {
                    return where + "index " + std::to_string(index) + " out of range (" + std::to_string(pos.count) +
                           " vertices)";
                }
                // Example: with 24 vertices from earlier primitives, local index 5 becomes 29.
                out.indices.push_back(static_cast<std::uint32_t>(base + index));
            }
        }
    }
    // With no vertices at all, all_normals stays true, so the empty case is cleared explicitly.
    if (!all_normals || out.positions.empty()) out.normals.clear();
    if (!any_colors) out.colors.clear();
    if (!any_uvs) out.uvs.clear();
    return std::nullopt;
}

}  // namespace

ModelResult readGltf(std::span<const std::byte> bytes, bool binary, std::string_view name,
                     const std::filesystem::path* base_dir) {
    // Checked before the size is narrowed to unsigned int for tinygltf.
    if (bytes.size() > MAX_FILE_BYTES) return fail(name, "larger than the limit of 2 GiB");
    if (binary) {
        if (auto problem = checkGlbContainer(bytes)) return fail(name, *problem);
    } else if (bytes.empty()) {
        return fail(name, "empty file");
    }
    // Lives on the stack for the whole parse; the callbacks receive its address as user data.
    FsContext context{base_dir};
    tinygltf::TinyGLTF parser;
    parser.SetFsCallbacks({&fileExists, &expandFilePath, &readWholeFile, &writeWholeFile, &context});
    parser.SetImageLoader(&skipImage, nullptr);
    tinygltf::Model model;
    std::string err;
    std::string warn;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned int>(bytes.size());
    bool ok = false;
    try {
        // The empty base directory leaves external uris to the callbacks above.
        ok = binary ? parser.LoadBinaryFromMemory(&model, &err, &warn, data, size, "")
                    : parser.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(data), size, "");
    } catch (const std::bad_alloc&) {
        return fail(name, "out of memory while parsing");
    } catch (const std::exception& e) {
        return fail(name, oneLine(e.what()));
    }
    if (!ok) return fail(name, oneLine(err));
    ModelMesh out;
    if (auto problem = collect(model, out)) return fail(name, *problem);
    return out;
}

}  // namespace p3_mesh::detail
