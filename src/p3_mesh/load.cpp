/*
 * Loads a mesh from a file or a memory buffer and converts it with placeModel. loadMesh picks the
 * format from the lower-cased extension, reads the whole file, and passes its folder so glTF
 * external buffers can be resolved. The memory entry points pass no folder, so no other file is
 * read. Errors become MeshError text prefixed with the name, and allocation failure during reading
 * or placing is reported as "out of memory".
 */
#include "p3_mesh/load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "readers.hpp"

namespace p3_mesh {

namespace detail {
// Example: fail("a.obj", "empty file") gives the message "a.obj: empty file".
MeshError fail(std::string_view name, std::string_view what) {
    std::string message(name);
    message += ": ";
    message += what;
    return MeshError{std::move(message)};
}
}  // namespace detail

namespace {

using detail::fail;

// The switch returns for every named MeshFormat; any other value falls through to "unknown
// format".
std::variant<ModelMesh, MeshError> read(std::span<const std::byte> bytes, MeshFormat format, std::string_view name,
                                        const std::filesystem::path* base_dir) {
    try {
        switch (format) {
            case MeshFormat::gltf: return detail::readGltf(bytes, false, name, base_dir);
            case MeshFormat::glb: return detail::readGltf(bytes, true, name, base_dir);
            case MeshFormat::obj: return detail::readObj(bytes, name);
        }
    } catch (const std::bad_alloc&) {
        return fail(name, "out of memory");
    }
    return fail(name, "unknown format");
}

MeshResult place(std::variant<ModelMesh, MeshError> model, const Placement& placement, std::string_view name) {
    // A reader error is passed on unchanged, so placeModel only ever sees a parsed model.
    if (auto* error = std::get_if<MeshError>(&model)) return std::move(*error);
    try {
        return placeModel(std::get<ModelMesh>(model), placement, name);
    } catch (const std::bad_alloc&) {
        return fail(name, "out of memory");
    }
}

// ASCII only: ".GLB" becomes ".glb", and other bytes are left as they are.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The whole file, or why it could not be read.
std::variant<std::vector<std::byte>, MeshError> readFile(const std::filesystem::path& path, const std::string& name) {
    // O_CLOEXEC keeps the descriptor out of child processes; Closer closes it on every return
    // below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(name, std::string("cannot open: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // fstat on the open descriptor, so the type and size checks apply to the file actually opened.
    if (::fstat(fd, &info) != 0) return fail(name, std::string("cannot read: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail(name, "cannot read: not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > MAX_FILE_BYTES) return fail(name, "larger than the limit of 2 GiB");
    std::vector<std::byte> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // Reads until the size fstat reported, retrying on EINTR and accepting short reads; bytes
    // beyond that size are not read.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(name, std::string("cannot read: ") + std::strerror(errno));
        if (got == 0) break;  // the file shrank while being read
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::variant<ModelMesh, MeshError> readModelFromMemory(std::span<const std::byte> bytes, MeshFormat format,
                                                       std::string_view name) {
    return read(bytes, format, name, nullptr);
}

MeshResult loadMeshFromMemory(std::span<const std::byte> bytes, MeshFormat format, std::string_view name_for_messages,
                              const Placement& placement) {
    return place(read(bytes, format, name_for_messages, nullptr), placement, name_for_messages);
}

MeshResult loadMesh(const std::filesystem::path& path, const Placement& placement) {
    const std::string name = path.string();
    const std::string extension = lower(path.extension().string());
    MeshFormat format{};
    if (extension == ".gltf") {
        format = MeshFormat::gltf;
    } else if (extension == ".glb") {
        format = MeshFormat::glb;
    } else if (extension == ".obj") {
        format = MeshFormat::obj;
    } else {
        return fail(name, "unknown extension '" + path.extension().string() + "' (expected .gltf, .glb or .obj)");
    }
    try {
        auto bytes = readFile(path, name);
        if (auto* error = std::get_if<MeshError>(&bytes)) return std::move(*error);
        // "model.gltf" has an empty parent, so "." is used instead.
        const std::filesystem::path base = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
        return place(read(std::get<std::vector<std::byte>>(bytes), format, name, &base), placement, name);
    } catch (const std::bad_alloc&) {
        return fail(name, "out of memory");
    }
}

}  // namespace p3_mesh
