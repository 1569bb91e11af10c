// p3.Device: a p3_vulkan::Device with buffers, uploads, distances, transforms and geodesic pictures.
//
// The device is used by one thread at a time; calls release the GIL while the device works, so a mutex per
// Device keeps two Python threads from entering it together. Every refusal of the executor is raised as the
// exception class of its ErrorCode (errors.cpp), and a refused call changes nothing. Buffers the array-level
// calls make for themselves are destroyed whatever happens.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arrays.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "kernel_values.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_rhi/gpu_command.hpp"
#include "p3_vulkan/device.hpp"

namespace py = pybind11;
using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using p3_rhi::BufferId;
using p3_rhi::GpuCommand;

namespace p3_python {
namespace {

enum class BufferKind { points, transforms, distances };

// The element kinds a buffer can hold; a kind fixes the element size, the buffer descriptor and
// the shape that read returns.
constexpr std::uint64_t elementSize(BufferKind kind) {
    // Bytes per element. descriptorOf multiplies this by the count to get a buffer size, and the
    // Buffer.size property shows the same product to Python.
    switch (kind) {
        case BufferKind::points: return sizeof(HomVec4);
        case BufferKind::transforms: return sizeof(PGL4);
        case BufferKind::distances: return sizeof(double);
    }
    // Reached only for a value outside the three enumerators; a zero size would then follow.
    return 0;
}

// The inverse of parseKind, used by Buffer.kind and Buffer.__repr__.
const char* kindName(BufferKind kind) {
    switch (kind) {
        case BufferKind::points: return "points";
        case BufferKind::transforms: return "transforms";
        case BufferKind::distances: return "distances";
    }
    return "";
}

// Matching is exact and case-sensitive. Any other string raises ValueError before the device is
// touched.
BufferKind parseKind(const std::string& name) {
    if (name == "points") return BufferKind::points;
    if (name == "transforms") return BufferKind::transforms;
    if (name == "distances") return BufferKind::distances;
    throw py::value_error("kind must be \"points\", \"transforms\" or \"distances\", got \"" + name + "\"");
}

/// A buffer of the device: its id and what it holds.
struct Buffer {
    // The executor's handle. After destroy_buffer this value still holds the id, and the executor
    // refuses it from then on.
    BufferId id;
    // Chooses the upload path, the shape of the array read returns, and whether read transposes.
    BufferKind kind;
    // The element count given at creation. read sizes its whole output from it, and
    // compute_fs_distances and run_transform take their default counts from it.
    std::uint64_t count;
};

// Count 0 passes through with size 0, and the device refuses it. The 2^40 bound keeps count times
// any element size under 2^24 bytes below 2^64, so the product cannot wrap.
p3_rhi::BufferDescriptor descriptorOf(BufferKind kind, std::uint64_t count) {
    // Sizes beyond every device's limits are left to the device to refuse, once they are known not to wrap.
    if (count > (std::uint64_t{1} << 40)) {
        throw py::value_error("count " + std::to_string(count) + " is beyond any device's buffers");
    }
    const std::uint64_t size = count * elementSize(kind);
    // Points and transforms live in device-local memory with their p3 buffer types and formats.
    // Distances are plain storage buffers in the readback heap with no format.
    switch (kind) {
        case BufferKind::points:
            return {
                size, 32, p3_rhi::BufferType::p3_positions, p3_rhi::Format::homvec4_f64, p3_rhi::HeapType::device_local,
                true};
        case BufferKind::transforms:
            return {
                size, 128, p3_rhi::BufferType::p3_transforms, p3_rhi::Format::pgl4_f64, p3_rhi::HeapType::device_local,
                true};
        case BufferKind::distances:
            return {size, 8, p3_rhi::BufferType::storage, p3_rhi::Format::undefined, p3_rhi::HeapType::readback, false};
    }
    // Unreachable for the three enumerators; it only silences the missing-return path.
    return {};
}

// The executor's commands carry 32-bit counts. Larger counts raise ValueError here, before any
// device work.
std::uint32_t count32(std::uint64_t n, const char* what) {
    if (n > UINT32_MAX) throw py::value_error(std::string(what) + ": more than 2^32 - 1 elements");
    return static_cast<std::uint32_t>(n);
}

// Views the rows of an (N, 4) float64 array as N HomVec4 values. This needs each row to be four
// consecutive doubles. The span borrows the array's memory, so the array must outlive every
// command that holds the span.
std::span<const HomVec4> pointsOf(const py::array_t<double>& a) {
    return {reinterpret_cast<const HomVec4*>(a.data()), static_cast<std::size_t>(a.shape(0))};
}

// Matrices given as a PGL4, or as a float64 array of shape (N, 4, 4) indexed [n, row, col].
std::vector<PGL4> matricesOf(const py::object& value) {
    // A single PGL4 becomes a one-element list and is not transposed, since it already has PGL4's
    // layout.
    if (py::isinstance<PGL4>(value)) return {value.cast<PGL4>()};
    const py::array_t<double> a = float64Array(value, {"transforms", {-1, 4, 4}});
    std::vector<PGL4> out(static_cast<std::size_t>(a.shape(0)));
    const double* rows = a.data();
    for (std::size_t n = 0; n < out.size(); ++n) {
        for (std::size_t r = 0; r < 4; ++r) {
            // Transposes from row-major input to PGL4's column-major data, where element (r, c)
            // sits at data[c*4+r]. For example, row 0, column 1 of matrix n is rows[n*16+1] and
            // lands in data[4].
            for (std::size_t c = 0; c < 4; ++c) out[n].data[c * 4 + r] = rows[n * 16 + r * 4 + c];
        }
    }
    return out;
}

// Holds the executor, the lock that serialises it, and the pipelines cached per device. The
// optional is empty once the device is closed.
class Device {
public:
    // Device creation runs without the GIL. The release object dies when the lambda returns, so
    // take runs with the GIL held and can raise the Python exception for a failed creation.
    Device(bool validation, const std::string& device_name, std::uint32_t frames_in_flight) {
        p3_vulkan::DeviceOptions options;
        options.validation = validation;
        options.device_name = device_name;
        options.frames_in_flight = frames_in_flight;
        p3_vulkan::Result<p3_vulkan::Device> made = [&] {
            py::gil_scoped_release released;
            return p3_vulkan::Device::create(options);
        }();
        // A live device is stored only if take returned. If creation failed, no Device object is
        // constructed.
        device_.emplace(take(std::move(made)));
    }

    // Runs `f(device)` with the GIL released and the device to itself.
    template <class F>
    auto run(F&& f) {
        // The GIL is released before the lock is taken, so the lock guard is destroyed first. The
        // mutex is therefore freed before this thread waits for the GIL again. A thread blocked on
        // the mutex never holds the GIL, and no deadlock can form between the two.
        py::gil_scoped_release released;
        const std::lock_guard lock(mutex_);
        // Checked under the lock: another thread may have closed the device meanwhile.
        if (!device_) throw py::value_error("the device is closed");
        return f(*device_);
    }

    // A second close returns at once. The device is destroyed under the lock, so no call running
    // in another thread can still be using it.
    void close() {
        if (!device_) return;
        py::gil_scoped_release released;
        const std::lock_guard lock(mutex_);
        device_.reset();
        // The cached pipeline ids belonged to the destroyed device, so they are dropped with it.
        pipelines_ = {};
    }

    Buffer createBuffer(BufferKind kind, std::uint64_t count) {
        // The descriptor is built before run, so a ValueError for an oversized count is raised
        // with the GIL held and no lock taken.
        const p3_rhi::BufferDescriptor descriptor = descriptorOf(kind, count);
        return {take(run([&](p3_vulkan::Device& d) { return d.createBuffer(descriptor); })), kind, count};
    }

    void destroyBuffer(const Buffer& b) {
        check(run([&](p3_vulkan::Device& d) { return d.destroyBuffer(b.id); }));
    }

    // Arrays are converted and checked against their shapes while the GIL is held. The commands
    // borrow the array or vector memory, which stays alive until submit returns inside run.
    // Whether the data fits the buffer is left to the executor.
    void upload(const Buffer& b, const py::object& data) {
        if (b.kind == BufferKind::points) {
            const py::array_t<double> points = float64Array(data, {"points", {-1, 4}});
            const GpuCommand commands[] = {{p3_rhi::P3UploadPositionsCommand{b.id, pointsOf(points)}}};
            check(run([&](p3_vulkan::Device& d) { return d.submit(commands); }));
        } else if (b.kind == BufferKind::transforms) {
            const std::vector<PGL4> matrices = matricesOf(data);
            const GpuCommand commands[] = {{p3_rhi::P3UploadPgl4Command{b.id, matrices}}};
            check(run([&](p3_vulkan::Device& d) { return d.submit(commands); }));
        } else {
            throw py::value_error("upload: a distances buffer is written by compute_fs_distances, not uploaded");
        }
    }

    py::array read(const Buffer& b) {
        // The output array covers the whole buffer: count×4 doubles for points, count×16 for
        // transforms, count for distances.
        const auto n = static_cast<py::ssize_t>(b.count);
        py::array_t<double> out = b.kind == BufferKind::points       ? newFloat64Array({n, 4})
                                  : b.kind == BufferKind::transforms ? newFloat64Array({n, 4, 4})
                                                                     : newFloat64Array({n});
        const std::span<std::byte> bytes(reinterpret_cast<std::byte*>(out.mutable_data()),
                                         static_cast<std::size_t>(out.nbytes()));
        check(run([&](p3_vulkan::Device& d) { return d.readBuffer(b.id, 0, bytes); }));
        // Storage is column-major, so the bytes read into the array come out transposed per
        // matrix.
        if (b.kind == BufferKind::transforms) {
            // Column-major storage to [n, row, col].
            double* m = out.mutable_data();
            for (std::size_t k = 0; k < b.count; ++k, m += 16) {
                for (std::size_t r = 0; r < 4; ++r) {
                    // Each pair above the diagonal is swapped once with its mirror, which
                    // transposes in place. For example, stored m[1] is row 1, column 0, and it
                    // moves to m[4], the row-major offset of [1][0].
                    for (std::size_t c = r + 1; c < 4; ++c) std::swap(m[r * 4 + c], m[c * 4 + r]);
                }
            }
        }
        return out;
    }

    // The count defaults to out.count and goes through count32, so an explicit count above 2^32 -
    // 1 raises ValueError before submission.
    void computeFsDistances(const Buffer& a, const Buffer& b, const Buffer& out, std::optional<std::uint64_t> n) {
        const GpuCommand commands[] = {
            {p3_rhi::P3ComputeFsDistanceCommand{a.id, b.id, out.id, count32(n.value_or(out.count), "count")}}};
        check(run([&](p3_vulkan::Device& d) { return d.submit(commands); }));
    }

    void runTransform(const Buffer& matrix, const Buffer& in, const Buffer& out) {
        // The invocation count comes from out.count. The input buffer is bound with the same byte
        // length.
        const std::uint32_t n = count32(out.count, "out");
        const std::uint64_t bytes = out.count * sizeof(HomVec4);
        // The commands are built inside run because the pipeline id comes from the device.
        check(run([&](p3_vulkan::Device& d) {
            // Only the first PGL4 of the matrix buffer is bound, at binding 0. The input points go
            // at binding 1 and the output at binding 2.
            const GpuCommand commands[] = {{p3_rhi::BindUniformCommand{matrix.id, 0, sizeof(PGL4), 0}},
                                           {p3_rhi::BindUniformCommand{in.id, 0, bytes, 1}},
                                           {p3_rhi::BindUniformCommand{out.id, 0, bytes, 2}},
                                           {p3_rhi::DispatchCommand{d.transformPipeline(), (n + 63) / 64, 1, 1}}};
            return d.submit(commands);
        }));
    }

    // Scratch buffers are made, filled, computed into and read back within one run, under one lock
    // hold. Scratch frees the buffers on every path before the lock is released.
    py::array_t<double> fsDistances(const py::object& a_in, const py::object& b_in) {
        const py::array_t<double> a = float64Array(a_in, {"a", {-1, 4}});
        const py::array_t<double> b = float64Array(b_in, {"b", {-1, 4}});
        requireSameLength(b.shape(0), "b", a.shape(0), "a");
        py::array_t<double> out = newFloat64Array({a.shape(0)});
        // Empty input returns the empty array without touching the device, which would refuse
        // zero-size buffers.
        if (a.shape(0) == 0) return out;
        const std::uint32_t n = count32(static_cast<std::uint64_t>(a.shape(0)), "a");
        check(run([&](p3_vulkan::Device& d) -> p3_vulkan::Status {
            Scratch s(d);
            BufferId ba{}, bb{}, bo{};
            // An early return hands back the creation error. Scratch still destroys whatever
            // buffers were made before it.
            if (auto e = s.make(descriptorOf(BufferKind::points, n), ba)) return *e;
            if (auto e = s.make(descriptorOf(BufferKind::points, n), bb)) return *e;
            if (auto e = s.make(descriptorOf(BufferKind::distances, n), bo)) return *e;
            const GpuCommand commands[] = {{p3_rhi::P3UploadPositionsCommand{ba, pointsOf(a)}},
                                           {p3_rhi::P3UploadPositionsCommand{bb, pointsOf(b)}},
                                           {p3_rhi::P3ComputeFsDistanceCommand{ba, bb, bo, n}}};
            // A refused submission skips the read, and out is returned to Python only if the whole
            // chain succeeds.
            if (p3_vulkan::Status st = d.submit(commands); !st) return st;
            // The read happens in the return expression, before Scratch's destructor frees bo, and
            // it fills exactly n doubles of out.
            return d.readBuffer(bo, 0, std::as_writable_bytes(std::span(out.mutable_data(), n)));
        }));
        return out;
    }

    // Follows the pattern of fsDistances. The matrix is uploaded as a one-element transforms
    // buffer, then the same bindings and dispatch as runTransform are applied.
    py::array_t<double> transformPoints(const PGL4& m, const py::object& points_in) {
        const py::array_t<double> points = float64Array(points_in, {"points", {-1, 4}});
        py::array_t<double> out = newFloat64Array({points.shape(0), 4});
        if (points.shape(0) == 0) return out;
        const std::uint32_t n = count32(static_cast<std::uint64_t>(points.shape(0)), "points");
        // Computed in 64 bits so that n times sizeof(HomVec4) cannot wrap.
        const std::uint64_t bytes = std::uint64_t{n} * sizeof(HomVec4);
        check(run([&](p3_vulkan::Device& d) -> p3_vulkan::Status {
            Scratch s(d);
            BufferId bm{}, bi{}, bo{};
            if (auto e = s.make(descriptorOf(BufferKind::transforms, 1), bm)) return *e;
            if (auto e = s.make(descriptorOf(BufferKind::points, n), bi)) return *e;
            if (auto e = s.make(descriptorOf(BufferKind::points, n), bo)) return *e;
            const GpuCommand commands[] = {{p3_rhi::P3UploadPgl4Command{bm, std::span(&m, 1)}},
                                           {p3_rhi::P3UploadPositionsCommand{bi, pointsOf(points)}},
                                           {p3_rhi::BindUniformCommand{bm, 0, sizeof(PGL4), 0}},
                                           {p3_rhi::BindUniformCommand{bi, 0, bytes, 1}},
                                           {p3_rhi::BindUniformCommand{bo, 0, bytes, 2}},
                                           {p3_rhi::DispatchCommand{d.transformPipeline(), (n + 63) / 64, 1, 1}}};
            if (p3_vulkan::Status st = d.submit(commands); !st) return st;
            // n points of four doubles each fill the (N, 4) output.
            return d.readBuffer(bo, 0, std::as_writable_bytes(std::span(out.mutable_data(), std::size_t{n} * 4)));
        }));
        return out;
    }

    // The float16 picture is allocated before the device work. The device's render target is read
    // straight into its bytes.
    py::array renderGeodesics(const py::object& points_in, const PGL4& transform, std::uint32_t width,
                              std::uint32_t height, const std::array<float, 3>& color,
                              const std::array<float, 4>& background, bool fs_depth) {
        const py::array_t<double> points = float64Array(points_in, {"points", {-1, 4}});
        // Points are counted before the picture exists, so an oversized array raises ValueError
        // without any device work.
        const std::uint32_t n = count32(static_cast<std::uint64_t>(points.shape(0)), "points");
        py::array picture(py::dtype("float16"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(height),
                                                                         static_cast<py::ssize_t>(width), 4});
        const std::span<std::byte> texels(static_cast<std::byte*>(picture.mutable_data()),
                                          static_cast<std::size_t>(picture.nbytes()));
        check(run([&](p3_vulkan::Device& d) -> p3_vulkan::Status {
            // Slot 0 holds the pipeline without Fubini–Study depth, slot 1 the one with it. The
            // cache is read and filled under the device lock.
            std::optional<p3_rhi::PipelineId>& pipeline = pipelines_[fs_depth ? 1 : 0];
            if (!pipeline) {
                p3_rhi::GraphicsPipelineDescriptor pd;
                pd.type = p3_rhi::PipelineType::p3_projective;
                pd.topology = p3_rhi::PrimitiveTopology::geodesic_list;
                pd.depth.fs_depth = fs_depth;
                p3_vulkan::Result<p3_rhi::PipelineId> made = d.createProjectivePipeline(pd);
                // A failed creation leaves the slot empty, so the next call tries again.
                if (!made) return made.error();
                pipeline = made.value();
            }
            // Scratch is declared after the pipeline is cached, so pipelines outlive the call
            // while images and buffers do not.
            Scratch s(d);
            p3_rhi::ImageId color_image{}, depth_image{};
            if (auto e = s.make(p3_rhi::ImageDescriptor::initP3RenderTarget(width, height), color_image)) return *e;
            if (auto e = s.make(p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::depth32_float, width, height,
                                                                p3_rhi::ImageUsage::depth_stencil_attachment),
                                depth_image)) {
                return *e;
            }
            BufferId matrix{}, positions{};
            if (auto e = s.make(descriptorOf(BufferKind::transforms, 1), matrix)) return *e;
            // The matrix upload comes first, then the colour target is cleared to the background
            // and the depth target to 1.0.
            std::vector<GpuCommand> commands = {
                {p3_rhi::P3UploadPgl4Command{matrix, std::span(&transform, 1)}},
                {p3_rhi::ClearCommand{color_image, background[0], background[1], background[2], background[3], 0}},
                {p3_rhi::ClearCommand{depth_image, 0, 0, 0, 0, 1.0f}}};
            // With fewer than two points there is no pair to join, so no positions buffer is made
            // and nothing is drawn. The pass still runs, and the picture comes back as background
            // alone.
            if (n >= 2) {
                if (auto e = s.make(descriptorOf(BufferKind::points, n), positions)) return *e;
                commands.push_back({p3_rhi::P3UploadPositionsCommand{positions, pointsOf(points)}});
            }
            const p3_rhi::ImageId attachments[] = {color_image};
            commands.push_back({p3_rhi::BindUniformCommand{matrix, 0, sizeof(PGL4), 0}});
            commands.push_back({p3_rhi::BeginPassCommand{attachments, depth_image}});
            // The cached pipeline goes in as its own command, after the pass begins and before the
            // draw.
            commands.push_back({*pipeline});
            if (n >= 2) {
                commands.push_back({p3_rhi::P3RenderGeodesicsCommand{positions, n, color[0], color[1], color[2]}});
            }
            commands.push_back({p3_rhi::EndPassCommand{}});
            if (p3_vulkan::Status st = d.submit(commands); !st) return st;
            // The colour target is read before Scratch's destructor frees it. The bytes fill the
            // (height, width, 4) float16 picture.
            return d.readImage(color_image, texels);
        }));
        return picture;
    }

private:
    // Buffers and images made for one call, destroyed when it returns, whether it succeeded or not.
    class Scratch {
    public:
        // Scratch lives inside a run lambda, so it is created and destroyed while the device lock
        // is held.
        explicit Scratch(p3_vulkan::Device& d) : d_(d) {}
        Scratch(const Scratch&) = delete;
        Scratch& operator=(const Scratch&) = delete;
        ~Scratch() {
            // Results are discarded: cleanup cannot report errors, and it must not stop the
            // remaining frees. Buffers are freed before images.
            for (const BufferId b : buffers_) (void)d_.destroyBuffer(b);
            for (const p3_rhi::ImageId i : images_) (void)d_.destroyImage(i);
        }
        // On failure, out is untouched and nothing is recorded. On success, the id is written to
        // out and kept for destruction.
        std::optional<p3_vulkan::Error> make(const p3_rhi::BufferDescriptor& descriptor, BufferId& out) {
            p3_vulkan::Result<BufferId> made = d_.createBuffer(descriptor);
            if (!made) return made.error();
            out = made.value();
            buffers_.push_back(out);
            return std::nullopt;
        }
        std::optional<p3_vulkan::Error> make(const p3_rhi::ImageDescriptor& descriptor, p3_rhi::ImageId& out) {
            p3_vulkan::Result<p3_rhi::ImageId> made = d_.createImage(descriptor);
            if (!made) return made.error();
            out = made.value();
            images_.push_back(out);
            return std::nullopt;
        }

    private:
        p3_vulkan::Device& d_;
        std::vector<BufferId> buffers_;
        std::vector<p3_rhi::ImageId> images_;
    };

    // Empty after close. run reports that state as ValueError.
    std::optional<p3_vulkan::Device> device_;
    // Serialises run and close across Python threads.
    std::mutex mutex_;
    // The projective geodesic pipelines, without and with Fubini–Study depth, made on first use.
    std::array<std::optional<p3_rhi::PipelineId>, 2> pipelines_{};
};

}  // namespace

void bindDevice(py::module_& m) {
    // Buffer is exposed read-only, so Python cannot alter the kind or count that read and the
    // default counts rely on.
    py::class_<Buffer>(m, "Buffer",
                       "A buffer of a Device, made by Device.create_buffer: `count` elements of `kind` (\"points\": "
                       "HomVec4, \"transforms\": PGL4, \"distances\": float64).")
        .def_property_readonly(
            "kind", [](const Buffer& b) { return kindName(b.kind); }, "\"points\", \"transforms\" or \"distances\".")
        .def_readonly("count", &Buffer::count, "The number of elements.")
        .def_property_readonly(
            "size", [](const Buffer& b) { return b.count * elementSize(b.kind); }, "The size in bytes.")
        .def("__repr__", [](const Buffer& b) {
            return "Buffer(kind=\"" + std::string(kindName(b.kind)) + "\", count=" + std::to_string(b.count) + ")";
        });

    py::class_<Device>(m, "Device",
                       "A Vulkan device (lavapipe where there is no GPU) that runs p3's work. Errors raise a subclass "
                       "of VulkanError named after the error code; a refused call changes nothing. Use it from one "
                       "thread at a time (calls from several threads are serialised).")
        .def(py::init<bool, const std::string&, std::uint32_t>(), py::arg("validation") = false,
             py::arg("device_name") = "", py::arg("frames_in_flight") = 2,
             "Picks a device with Vulkan 1.3 and double-precision shaders; validation turns on the Khronos "
             "validation layer, whose messages validation_message_count counts. device_name: only devices whose "
             "name contains it (empty: P3_VULKAN_DEVICE, else any). NoVulkanError, NoSuitableDeviceError or "
             "MissingLayerError when there is none.")
        .def_property_readonly(
            "name", [](Device& d) { return d.run([](p3_vulkan::Device& v) { return std::string(v.name()); }); },
            "The device's name.")
        .def_property_readonly(
            "validation_message_count",
            [](Device& d) { return d.run([](p3_vulkan::Device& v) { return v.validationMessageCount(); }); },
            "Validation messages reported since creation (0 without validation).")
        .def_property_readonly(
            "first_validation_message",
            [](Device& d) { return d.run([](p3_vulkan::Device& v) { return v.firstValidationMessage(); }); },
            "The first validation message, usually the cause of the others, or \"\".")
        .def_property_readonly(
            "last_validation_message",
            [](Device& d) { return d.run([](p3_vulkan::Device& v) { return v.lastValidationMessage(); }); },
            "The last validation message, or \"\".")
        .def_property_readonly(
            "float_controls",
            [](Device& d) {
                // The numerics are fetched under the lock, and the dict is built afterwards, once
                // run has returned and the GIL is held again.
                const p3_vulkan::Numerics n = d.run([](p3_vulkan::Device& v) { return v.numerics(); });
                py::dict out;
                out["denorm_preserve_float64"] = n.denorm_preserve_float64;
                out["signed_zero_inf_nan_preserve_float64"] = n.signed_zero_inf_nan_preserve_float64;
                out["rounding_mode_rte_float64"] = n.rounding_mode_rte_float64;
                out["modes_declared"] = n.modes_declared;
                out["shader_int64"] = n.shader_int64;
                return out;
            },
            "What the device guarantees of double-precision shader arithmetic, as a dict of booleans.")
        .def(
            "create_buffer",
            [](Device& d, const std::string& kind, std::uint64_t count) {
                // parseKind raises ValueError for an unknown kind before any descriptor or device
                // work.
                return d.createBuffer(parseKind(kind), count);
            },
            py::arg("kind"), py::arg("count"),
            "A buffer of count elements of kind \"points\" (device memory), \"transforms\" (device memory) or "
            "\"distances\" (readback memory). InvalidDescriptorError for count 0, LimitExceededError beyond the "
            "device's limits.")
        .def("destroy_buffer", &Device::destroyBuffer, py::arg("buffer"),
             "Destroys a buffer; using it afterwards raises StaleIdError.")
        .def("upload", &Device::upload, py::arg("buffer"), py::arg("data"),
             "Writes data to the start of buffer: for \"points\" a float64 array of shape (N, 4), for \"transforms\" "
             "a PGL4 or a float64 array of shape (N, 4, 4) indexed [n, row, col]. InvalidCommandError when it does "
             "not fit.")
        .def("read", &Device::read, py::arg("buffer"),
             "The whole buffer as a new float64 array: (count, 4) for points, (count, 4, 4) [n, row, col] for "
             "transforms, (count,) for distances.")
        .def("compute_fs_distances", &Device::computeFsDistances, py::arg("a"), py::arg("b"), py::arg("out"),
             py::arg("count") = py::none(),
             "out[i] = fs_distance(a[i], b[i]) for i < count (default out.count) on the device, bit for bit "
             "p3.fs_distances; a and b are \"points\" buffers, out a \"distances\" buffer.")
        .def("run_transform", &Device::runTransform, py::arg("matrix"), py::arg("points"), py::arg("out"),
             "out[i] = m.apply(points[i]) for i < out.count on the device, m the first PGL4 of the \"transforms\" "
             "buffer matrix; bit for bit p3.transform_points.")
        .def("fs_distances", &Device::fsDistances, py::arg("a"), py::arg("b"),
             "fs_distance(a[i], b[i]) for float64 arrays of shape (N, 4), computed on the device: a new array of "
             "shape (N,), bit for bit p3.fs_distances.")
        .def("transform_points", &Device::transformPoints, py::arg("m"), py::arg("points"),
             "m.apply(points[i]) for a float64 array of shape (N, 4), computed on the device: a new array of shape "
             "(N, 4), bit for bit p3.transform_points.")
        .def("render_geodesics", &Device::renderGeodesics, py::arg("points"), py::arg("transform"), py::arg("width"),
             py::arg("height"), py::arg("color") = std::array<float, 3>{1.0f, 1.0f, 1.0f},
             py::arg("background") = std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}, py::arg("fs_depth") = false,
             "Draws the geodesics joining consecutive pairs of points (a float64 array of shape (N, 4): 0-1, 2-3, "
             "...; an odd last point is not drawn), each along the shorter arc, transformed by transform, in color "
             "(r, g, b) over background (r, g, b, a). Returns a float16 array of shape (height, width, 4), rows from "
             "the top (clip y = +1). fs_depth: nearer in Fubini-Study distance from the eye point wins.")
        .def("close", &Device::close,
             "Waits for the device and releases it; later calls raise ValueError. Also done by `with` and when "
             "the object is collected.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Device& d, const py::args&) { d.close(); });
}

}  // namespace p3_python
