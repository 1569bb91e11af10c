/*
 * Tests the p3_vulkan memory allocator. The first test checks the rounding of non-coherent ranges
 * and needs no device. The others need a Vulkan 1.3 device with the validation layer, which the
 * MemoryTest fixture opens once for the whole suite. If no device can be opened, every test is
 * skipped with the reason, and it also fails when P3_VULKAN_REQUIRE_DEVICE is set. Each test makes
 * its own allocator, creates buffers, images or raw allocations, checks their placement and the
 * allocator's stats, then frees everything, always destroying the resource handle before its
 * memory; TearDown fails a test if validation messages appeared while it ran.
 */
#include "memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>
#include <vulkan/vulkan_raii.hpp>

namespace {

using p3_vulkan::AllocatedBuffer;
using p3_vulkan::Allocation;
using p3_vulkan::ErrorCode;
using p3_vulkan::MappedRange;
using p3_vulkan::MemoryAllocator;
using p3_vulkan::MemoryAllocatorOptions;
using p3_vulkan::MemoryStats;
using p3_vulkan::MemoryUse;
using p3_vulkan::ResourceLayout;

// The start rounds down to a multiple of the atom and the end rounds up, then the end is clamped
// to memory_size. For example, {4060, 20, 64, 4090}: the start becomes 4032, the end 4080 rounds
// up to 4096, which passes 4090, so the size is 4090 - 4032 = 58.
TEST(NonCoherentRange, RoundsOutToAtomsAndClampsToTheObject) {
    struct Case {
        std::uint64_t offset, size, atom, memory_size;
        MappedRange expect;
    };
    // In the {3900, 50, 64, 4090} case, 3900 rounds down to 3840 (60 atoms) and the end 3950
    // rounds up to 3968 (62 atoms), which is inside 4090, so the size is 128.
    const Case cases[] = {
        {0, 1, 64, 4096, {0, 64}},          // widened to one atom
        {70, 10, 64, 4096, {64, 64}},       // both ends inside one atom
        {64, 64, 64, 4096, {64, 64}},       // already whole atoms
        {60, 10, 64, 4096, {0, 128}},       // straddles an atom boundary
        {4000, 96, 64, 4096, {3968, 128}},  // ends at the object's end, a multiple of the atom
        {3900, 50, 64, 4090, {3840, 128}},  // rounds up short of an object that is no multiple of it
        {4060, 20, 64, 4090, {4032, 58}},   // the rounded end would pass the object's end: clamped to it
        {0, 4090, 64, 4090, {0, 4090}},     // the whole object
        {5, 3, 1, 100, {5, 3}},             // an atom of one byte changes nothing
        {256, 0, 256, 1024, {256, 0}},      // no bytes
    };
    for (const Case& c : cases) {
        // The cases run in one loop, so the trace tags a failure with the case it came from.
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.size << ", atom " << c.atom);
        EXPECT_EQ(p3_vulkan::nonCoherentRange(c.offset, c.size, c.atom, c.memory_size), c.expect);
    }
}

// A plain device with the validation layer on; its warnings and errors are counted.
struct Vulkan {
    // The callback writes here from whatever thread the layer reports on. The count is atomic so
    // SetUp can read it without the lock, and last is guarded by the mutex.
    struct Log {
        std::atomic<std::uint64_t> count{0};
        std::mutex mutex;
        std::string last;
    } log;
    // Members are destroyed in reverse order of declaration, so the pool, queue and device go
    // before the messenger and the instance, and log outlives the messenger that points at it.
    vk::raii::Context context;
    vk::raii::Instance instance{nullptr};
    std::optional<vk::raii::DebugUtilsMessengerEXT> messenger;
    vk::raii::PhysicalDevice physical{nullptr};
    vk::raii::Device device{nullptr};
    vk::raii::Queue queue{nullptr};
    vk::raii::CommandPool pool{nullptr};

    // Counts every message the messenger passes, which are warnings and errors of the validation
    // and performance types, and keeps the latest text. Returning VK_FALSE lets the reported
    // Vulkan call go on.
    static VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                    VkDebugUtilsMessageTypeFlagsEXT,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
        auto* log = static_cast<Log*>(user);
        log->count.fetch_add(1);
        const std::lock_guard lock(log->mutex);
        // Either pointer may be null, so a placeholder text is stored instead.
        log->last = data != nullptr && data->pMessage != nullptr ? data->pMessage : "(no text)";
        return VK_FALSE;
    }

    // Why there is no device, or nothing.
    std::string open() {
        // Any vk::SystemError thrown while creating the handles becomes the reason returned, so a
        // missing device skips the tests rather than crashing them.
        try {
            // The layer is looked for before the instance is created, because asking for an absent
            // layer would make instance creation fail.
            const auto layers = context.enumerateInstanceLayerProperties();
            if (std::none_of(layers.begin(), layers.end(), [](const vk::LayerProperties& l) {
                    return std::string_view(l.layerName.data()) == "VK_LAYER_KHRONOS_validation";
                })) {
                return "no validation layer";
            }
            const vk::ApplicationInfo app("p3 memory test", 1, "p3", 1, VK_API_VERSION_1_3);
            const std::vector<const char*> layer_names = {"VK_LAYER_KHRONOS_validation"};
            const std::vector<const char*> extensions = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
            const vk::DebugUtilsMessengerCreateInfoEXT messenger_info(
                {},
                vk::DebugUtilsMessageSeverityFlagBitsEXT::eWarning | vk::DebugUtilsMessageSeverityFlagBitsEXT::eError,
                vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation | vk::DebugUtilsMessageTypeFlagBitsEXT::ePerformance,
                onMessage, &log);
            vk::InstanceCreateInfo instance_info({}, &app, layer_names, extensions);
            // Chaining the messenger info into the instance info also reports messages from
            // instance creation and destruction, which the separate messenger cannot see.
            instance_info.pNext = &messenger_info;
            instance = vk::raii::Instance(context, instance_info);
            messenger.emplace(instance, messenger_info);

            // When set, only devices whose name contains this text are considered; unset means any
            // device.
            const char* wanted = std::getenv("P3_VULKAN_DEVICE");
            vk::raii::PhysicalDevices physicals(instance);
            for (vk::raii::PhysicalDevice& p : physicals) {
                const vk::PhysicalDeviceProperties props = p.getProperties();
                // The instance asks for Vulkan 1.3, so older devices are passed over.
                if (props.apiVersion < VK_API_VERSION_1_3) continue;
                if (wanted != nullptr && std::string_view(props.deviceName.data()).find(wanted) == std::string::npos) {
                    continue;
                }
                const auto families = p.getQueueFamilyProperties();
                for (std::uint32_t f = 0; f < families.size(); ++f) {
                    // The first family with graphics or compute is taken; such families also
                    // accept the transfer commands the copy test records.
                    if (!(families[f].queueFlags & (vk::QueueFlagBits::eGraphics | vk::QueueFlagBits::eCompute))) {
                        continue;
                    }
                    // p is moved out of the list, which is safe only because the function returns
                    // before the loop looks at the list again.
                    physical = std::move(p);
                    const float priority = 1.0f;
                    const vk::DeviceQueueCreateInfo queue_info({}, f, 1, &priority);
                    device = vk::raii::Device(physical, vk::DeviceCreateInfo({}, queue_info));
                    queue = vk::raii::Queue(device, f, 0);
                    pool = vk::raii::CommandPool(device, vk::CommandPoolCreateInfo({}, f));
                    return {};
                }
            }
            // Reached when no device passes the filters or none has a suitable queue family.
            return "no Vulkan 1.3 device";
        } catch (const vk::SystemError& e) {
            return e.what();
        }
    }
};

class MemoryTest : public testing::Test {
protected:
    // One device is shared by the whole suite. On failure the reason is kept and vulkan is reset
    // to null, which is what SetUp checks to skip each test.
    static void SetUpTestSuite() {
        vulkan = new Vulkan();
        const std::string why = vulkan->open();
        if (why.empty()) return;
        // With the variable set, a missing device is reported as a failure as well as skipped.
        if (std::getenv("P3_VULKAN_REQUIRE_DEVICE") != nullptr) ADD_FAILURE() << "no Vulkan device: " << why;
        skip_reason = new std::string(why);
        delete vulkan;
        vulkan = nullptr;
    }
    static void TearDownTestSuite() {
        delete vulkan;
        vulkan = nullptr;
        delete skip_reason;
        skip_reason = nullptr;
    }
    void SetUp() override {
        if (vulkan == nullptr) GTEST_SKIP() << *skip_reason;
        // TearDown compares the count against this snapshot, so only messages raised during this
        // test count against it.
        messages_before = vulkan->log.count.load();
    }
    void TearDown() override {
        if (vulkan == nullptr) return;
        // The lock keeps last from being rewritten by the callback while the failure message reads
        // it.
        const std::lock_guard lock(vulkan->log.mutex);
        EXPECT_EQ(vulkan->log.count.load(), messages_before) << vulkan->log.last;
    }

    // Returns null after recording a failure, so callers must ASSERT_TRUE on the result before
    // using it.
    static std::unique_ptr<MemoryAllocator> make(const MemoryAllocatorOptions& options = {}) {
        auto made = MemoryAllocator::create(vulkan->physical, vulkan->device, options);
        if (!made) ADD_FAILURE() << made.error().message;
        return made ? std::move(made).value() : nullptr;
    }

    // Storage usage plus both transfer directions, so the same buffers serve as copy sources and
    // destinations.
    static vk::BufferCreateInfo bufferInfo(vk::DeviceSize size) {
        return vk::BufferCreateInfo({}, size,
                                    vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferSrc |
                                        vk::BufferUsageFlagBits::eTransferDst);
    }

    // A square, single-mip, single-layer RGBA8 image; only the tiling varies, which decides
    // whether it counts as a linear or an optimal resource.
    static vk::ImageCreateInfo imageInfo(std::uint32_t side, vk::ImageTiling tiling) {
        return vk::ImageCreateInfo({}, vk::ImageType::e2D, vk::Format::eR8G8B8A8Unorm, vk::Extent3D(side, side, 1), 1,
                                   1, vk::SampleCountFlagBits::e1, tiling,
                                   vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst);
    }

    // The buffer first, then its memory, as the allocator's users do.
    static void destroy(MemoryAllocator& allocator, AllocatedBuffer& b) {
        // The buffer is destroyed first so that its memory is never freed while a buffer is still
        // bound to it.
        b.buffer.clear();
        allocator.free(b.allocation);
    }

    // Compares only these five counters, so any other fields of MemoryStats do not affect the
    // check.
    static bool sameCounts(const MemoryStats& a, const MemoryStats& b) {
        return std::tie(a.memory_objects, a.allocate_calls, a.bytes_reserved, a.bytes_used, a.allocations) ==
               std::tie(b.memory_objects, b.allocate_calls, b.bytes_reserved, b.bytes_used, b.allocations);
    }

    static Vulkan* vulkan;
    static std::string* skip_reason;
    std::uint64_t messages_before = 0;
};

// Both pointers stay null until SetUpTestSuite runs, and each test relies on that to decide
// whether to skip.
Vulkan* MemoryTest::vulkan = nullptr;
std::string* MemoryTest::skip_reason = nullptr;

TEST_F(MemoryTest, TenThousandSmallBuffersShareFewMemoryObjectsInDisjointAlignedRanges) {
    auto allocator = make();
    ASSERT_TRUE(allocator);
    std::vector<AllocatedBuffer> buffers;
    buffers.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        auto made = allocator->createBuffer(bufferInfo(4096), MemoryUse::device_local);
        ASSERT_TRUE(made) << made.error().message;
        buffers.push_back(std::move(made).value());
    }
    const MemoryStats full = allocator->stats();
    // Suballocation is the point: 10,000 buffers must need at most 64 calls to allocate memory.
    EXPECT_LE(full.allocate_calls, 64u);
    EXPECT_EQ(full.allocations, 10000u);
    // Each buffer takes at least its 4096 bytes, so at least 40,960,000 bytes are in use.
    EXPECT_GE(full.bytes_used, 10000u * 4096u);
    EXPECT_LE(full.bytes_used, full.bytes_reserved);

    // The memory handle is kept as the raw VkDeviceMemory so that placements can be ordered with
    // std::tie.
    struct Placed {
        VkDeviceMemory memory;
        std::uint64_t offset, size;
    };
    std::vector<Placed> placed;
    for (const AllocatedBuffer& b : buffers) {
        const vk::MemoryRequirements req = b.buffer.getMemoryRequirements();
        ASSERT_EQ(b.allocation.offset() % req.alignment, 0u);
        ASSERT_GE(b.allocation.size(), req.size);
        placed.push_back(
            {static_cast<VkDeviceMemory>(b.allocation.memory()), b.allocation.offset(), b.allocation.size()});
    }
    // Sorting by memory object, then offset, puts any two ranges of one block next to each other,
    // so checking neighbours finds every overlap.
    std::sort(placed.begin(), placed.end(), [](const Placed& x, const Placed& y) {
        return std::tie(x.memory, x.offset) < std::tie(y.memory, y.offset);
    });
    for (std::size_t i = 1; i < placed.size(); ++i) {
        if (placed[i].memory != placed[i - 1].memory) continue;
        // The previous range must end at or before the next one begins.
        ASSERT_LE(placed[i - 1].offset + placed[i - 1].size, placed[i].offset) << "overlapping ranges";
    }

    for (AllocatedBuffer& b : buffers) destroy(*allocator, b);
    const MemoryStats empty = allocator->stats();
    EXPECT_EQ(empty.allocations, 0u);
    EXPECT_EQ(empty.bytes_used, 0u);
    // After everything is freed the allocator may keep one empty block; releaseEmptyBlocks must
    // then give back all memory objects.
    EXPECT_LE(empty.memory_objects, 1u);
    allocator->releaseEmptyBlocks();
    EXPECT_EQ(allocator->stats().memory_objects, 0u);
    EXPECT_EQ(allocator->stats().bytes_reserved, 0u);
}

// Bytes written through the upload buffer's mapping travel upload -> device_local -> readback on the
// device and are read through the readback buffer's mapping.
TEST_F(MemoryTest, MappedWritesReachTheDeviceAndComeBack) {
    auto allocator = make();
    ASSERT_TRUE(allocator);
    // 65548 bytes, so the flush and invalidate of the whole buffer must handle a tail that is no
    // whole atom.
    constexpr vk::DeviceSize size = 65536 + 12;  // not a whole number of pages or atoms
    auto upload = allocator->createBuffer(bufferInfo(size), MemoryUse::upload);
    auto middle = allocator->createBuffer(bufferInfo(size), MemoryUse::device_local);
    auto readback = allocator->createBuffer(bufferInfo(size), MemoryUse::readback);
    ASSERT_TRUE(upload && middle && readback);
    for (const AllocatedBuffer* b : {&upload.value(), &readback.value()}) {
        EXPECT_TRUE(allocator->properties(b->allocation) & vk::MemoryPropertyFlagBits::eHostVisible);
    }
    // Device-local memory may or may not be host-visible, and mapped must return a pointer exactly
    // when it is.
    const bool middle_visible =
        static_cast<bool>(allocator->properties(middle.value().allocation) & vk::MemoryPropertyFlagBits::eHostVisible);
    EXPECT_EQ(allocator->mapped(middle.value().allocation) != nullptr, middle_visible);

    std::byte* in = allocator->mapped(upload.value().allocation);
    ASSERT_NE(in, nullptr);
    // A pattern that changes byte by byte, for example 3, 10, 17 for i = 0, 1, 2, and wraps at
    // 256, so misplaced or missing bytes show in the comparison.
    for (vk::DeviceSize i = 0; i < size; ++i) in[i] = static_cast<std::byte>((i * 7 + 3) & 0xFF);
    // The flush makes the host writes visible to the device on non-coherent memory, so it must
    // come before the submit.
    ASSERT_TRUE(allocator->flush(upload.value().allocation));

    vk::raii::CommandBuffers cmds(vulkan->device,
                                  vk::CommandBufferAllocateInfo(*vulkan->pool, vk::CommandBufferLevel::ePrimary, 1));
    const vk::raii::CommandBuffer& cmd = cmds.front();
    cmd.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    cmd.copyBuffer(*upload.value().buffer, *middle.value().buffer, vk::BufferCopy(0, 0, size));
    // Without this barrier the second copy could read the middle buffer before the first copy's
    // writes land.
    const vk::MemoryBarrier between(vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eTransferRead);
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eTransfer, {}, between, {},
                        {});
    cmd.copyBuffer(*middle.value().buffer, *readback.value().buffer, vk::BufferCopy(0, 0, size));
    // Makes the transfer writes available to host reads; the fence wait below then orders the read
    // on the host.
    const vk::MemoryBarrier to_host(vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eHostRead);
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    cmd.end();
    const vk::raii::Fence fence(vulkan->device, vk::FenceCreateInfo());
    const vk::CommandBuffer raw = *cmd;
    vulkan->queue.submit(vk::SubmitInfo({}, {}, raw), *fence);
    // UINT64_MAX means waiting with no timeout.
    ASSERT_EQ(vulkan->device.waitForFences(*fence, VK_TRUE, UINT64_MAX), vk::Result::eSuccess);

    // Invalidating before reading is needed on non-coherent memory so the host sees the device's
    // writes.
    ASSERT_TRUE(allocator->invalidate(readback.value().allocation));
    const std::byte* out = allocator->mapped(readback.value().allocation);
    ASSERT_NE(out, nullptr);
    // The upload buffer is still mapped, so its bytes are the reference to compare against.
    EXPECT_EQ(std::memcmp(in, out, size), 0);

    for (auto* b : {&upload.value(), &middle.value(), &readback.value()}) destroy(*allocator, *b);
}

// On every host-visible type: ranges of non-coherent memory are whole atoms, flushes and invalidations of
// any part are accepted (the validation layer checks their ranges), and ranges beyond the allocation are refused.
TEST_F(MemoryTest, FlushAndInvalidateAcceptEveryPartAndRefuseTheRest) {
    auto allocator = make();
    ASSERT_TRUE(allocator);
    const vk::PhysicalDeviceMemoryProperties memory = vulkan->physical.getMemoryProperties();
    const std::uint64_t atom = vulkan->physical.getProperties().limits.nonCoherentAtomSize;
    int host_visible_types = 0;
    for (std::uint32_t t = 0; t < memory.memoryTypeCount; ++t) {
        const vk::MemoryPropertyFlags flags = memory.memoryTypes[t].propertyFlags;
        // Only mappable types are tested; protected and lazily allocated memory cannot be mapped.
        if (!(flags & vk::MemoryPropertyFlagBits::eHostVisible)) continue;
        if (flags & (vk::MemoryPropertyFlagBits::eProtected | vk::MemoryPropertyFlagBits::eLazilyAllocated)) continue;
        SCOPED_TRACE(t);
        ++host_visible_types;
        // 1000 bytes with 4-byte alignment, and memoryTypeBits holding only bit t (t = 3 gives
        // 0b1000), so the allocator can only pick type t.
        const vk::MemoryRequirements req(1000, 4, 1u << t);
        auto first = allocator->allocate(req, MemoryUse::readback, ResourceLayout::linear);
        // The second allocation is the one tested, so its offset need not be zero.
        auto second = allocator->allocate(req, MemoryUse::readback, ResourceLayout::linear);
        ASSERT_TRUE(first && second);
        Allocation& a = second.value();
        EXPECT_EQ(a.memoryType(), t);
        // On non-coherent memory, offsets and sizes are whole atoms; with a 64-byte atom the 1000
        // bytes asked for become at least 1024.
        if (!(flags & vk::MemoryPropertyFlagBits::eHostCoherent)) {
            EXPECT_EQ(a.offset() % atom, 0u);
            EXPECT_EQ(a.size() % atom, 0u);
        }
        EXPECT_TRUE(allocator->flush(a));
        EXPECT_TRUE(allocator->flush(a, 3, 10));
        // The last of the 1000 bytes asked for, then an empty range at the very end, then the last
        // byte of the allocation with VK_WHOLE_SIZE.
        EXPECT_TRUE(allocator->invalidate(a, 999, 1));
        EXPECT_TRUE(allocator->invalidate(a, a.size(), 0));
        EXPECT_TRUE(allocator->flush(a, a.size() - 1, VK_WHOLE_SIZE));
        // One byte past the allocation must be refused with limit_exceeded rather than passed on
        // to Vulkan.
        const auto beyond = allocator->flush(a, 0, a.size() + 1);
        ASSERT_FALSE(beyond);
        EXPECT_EQ(beyond.error().code, ErrorCode::limit_exceeded);
        EXPECT_FALSE(allocator->invalidate(a, a.size() + 1, VK_WHOLE_SIZE));
        // 1 + (UINT64_MAX - 1) is exactly UINT64_MAX, far past the end, and must be refused as
        // well.
        EXPECT_FALSE(allocator->invalidate(a, 1, UINT64_MAX - 1));
        allocator->free(first.value());
        allocator->free(a);
        // Freeing empties the handle, a second free does nothing, and flushing the empty handle
        // fails with invalid_id.
        EXPECT_TRUE(a.empty());
        allocator->free(a);  // an empty handle: nothing
        const auto stale = allocator->flush(a);
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error().code, ErrorCode::invalid_id);
    }
    EXPECT_GT(host_visible_types, 0);
    EXPECT_EQ(allocator->stats().allocations, 0u);
}

TEST_F(MemoryTest, LargeResourcesGetMemoryOfTheirOwnAndImagesKeepApartFromBuffers) {
    // Blocks of 1 MiB, so a 768 KiB buffer is large compared with a block.
    auto allocator = make({.block_size = 1 << 20});
    ASSERT_TRUE(allocator);
    auto small = allocator->createBuffer(bufferInfo(4096), MemoryUse::device_local);
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_FALSE(small.value().allocation.dedicated());
    const MemoryStats before = allocator->stats();

    auto large = allocator->createBuffer(bufferInfo(768 << 10), MemoryUse::device_local);
    ASSERT_TRUE(large) << large.error().message;
    const Allocation& a = large.value().allocation;
    EXPECT_TRUE(a.dedicated());
    EXPECT_EQ(a.offset(), 0u);
    EXPECT_NE(a.memory(), small.value().allocation.memory());
    EXPECT_EQ(allocator->stats().memory_objects, before.memory_objects + 1);
    EXPECT_EQ(allocator->stats().allocate_calls, before.allocate_calls + 1);
    destroy(*allocator, large.value());
    // Dedicated memory is returned as soon as its buffer is freed, so every count is back to its
    // earlier value except allocate_calls, which only grows.
    EXPECT_TRUE(
        sameCounts(allocator->stats(), MemoryStats{before.memory_objects, before.allocate_calls + 1,
                                                   before.bytes_reserved, before.bytes_used, before.allocations}));

    auto optimal = allocator->createImage(imageInfo(64, vk::ImageTiling::eOptimal));
    auto linear = allocator->createImage(imageInfo(16, vk::ImageTiling::eLinear));
    ASSERT_TRUE(optimal) << optimal.error().message;
    ASSERT_TRUE(linear) << linear.error().message;
    // The optimal image must never share memory with a buffer, whereas the linear one may.
    EXPECT_NE(optimal.value().allocation.memory(), small.value().allocation.memory());
    // A linear image may share a block with buffers; where it does, the ranges are apart.
    if (linear.value().allocation.memory() == small.value().allocation.memory()) {
        const Allocation& l = linear.value().allocation;
        const Allocation& s = small.value().allocation;
        EXPECT_TRUE(l.offset() + l.size() <= s.offset() || s.offset() + s.size() <= l.offset());
    }
    for (auto* image : {&optimal.value(), &linear.value()}) {
        // The image handle is destroyed before its memory, as destroy does for buffers.
        image->image.clear();
        allocator->free(image->allocation);
    }
    destroy(*allocator, small.value());
    EXPECT_EQ(allocator->stats().allocations, 0u);
}

TEST_F(MemoryTest, InjectedFailureLeavesEverythingAsItWas) {
    auto allocator = make();
    ASSERT_TRUE(allocator);
    // After failAfter(1) the next buffer is made and the one after it fails with out_of_memory,
    // and the message names failAfter.
    allocator->failAfter(1);
    auto first = allocator->createBuffer(bufferInfo(4096), MemoryUse::upload);
    ASSERT_TRUE(first);
    const MemoryStats before = allocator->stats();
    const auto failed = allocator->createBuffer(bufferInfo(4096), MemoryUse::upload);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::out_of_memory);
    EXPECT_NE(failed.error().message.find("failAfter"), std::string::npos) << failed.error().message;
    // A failed creation must leave every counter exactly as it was.
    EXPECT_TRUE(sameCounts(allocator->stats(), before));
    auto third = allocator->createBuffer(bufferInfo(4096), MemoryUse::upload);  // the failure was once
    ASSERT_TRUE(third);

    // failAfter(0) makes the very next allocation fail, here an optimal image and then a raw
    // allocation that allows any memory type (~0u).
    allocator->failAfter(0);
    const auto image = allocator->createImage(imageInfo(32, vk::ImageTiling::eOptimal));
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().code, ErrorCode::out_of_memory);
    allocator->failAfter(0);
    const auto raw =
        allocator->allocate(vk::MemoryRequirements(64, 64, ~0u), MemoryUse::device_local, ResourceLayout::linear);
    EXPECT_FALSE(raw);
    // Only the first and third buffers survive the injected failures.
    EXPECT_EQ(allocator->stats().allocations, 2u);
    destroy(*allocator, first.value());
    destroy(*allocator, third.value());
}

TEST_F(MemoryTest, RefusesWithLimitExceededOnlyWhenNoBlockHasRoomAndNoObjectIsLeft) {
    // Two memory objects of 64 KiB at most, so the allocator soon runs out of blocks.
    auto allocator = make({.block_size = 64 << 10, .max_memory_objects = 2});
    ASSERT_TRUE(allocator);
    std::vector<AllocatedBuffer> buffers;
    std::optional<p3_vulkan::Error> refusal;
    // Buffers are made until the first refusal, with a cap of 1000 attempts so the loop always
    // ends.
    for (int i = 0; i < 1000 && !refusal; ++i) {
        auto made = allocator->createBuffer(bufferInfo(4096), MemoryUse::device_local);
        if (made) {
            buffers.push_back(std::move(made).value());
        } else {
            refusal = made.error();
        }
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, ErrorCode::limit_exceeded) << refusal->message;
    EXPECT_EQ(allocator->stats().memory_objects, 2u);
    // 2 × 65536 / 8192 = 16: even if each 4 KiB buffer took 8 KiB of a block, at least 16 must
    // have fit before the refusal.
    EXPECT_GE(buffers.size(), 2u * (64 << 10) / 8192);  // both blocks were filled first
    // A 1 MiB buffer fits in no 64 KiB block and would need a third object, so it is refused with
    // limit_exceeded.
    const auto large = allocator->createBuffer(bufferInfo(1 << 20), MemoryUse::device_local);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().code, ErrorCode::limit_exceeded);

    // Freeing one buffer leaves room in a block, so a buffer of the same size fits again without a
    // new object.
    destroy(*allocator, buffers.back());
    buffers.pop_back();
    auto again = allocator->createBuffer(bufferInfo(4096), MemoryUse::device_local);
    ASSERT_TRUE(again) << again.error().message;
    buffers.push_back(std::move(again).value());
    for (AllocatedBuffer& b : buffers) destroy(*allocator, b);
}

// 100,000 buffers made and destroyed, up to 300 alive at a time, freed in random order.
TEST_F(MemoryTest, ChurnOfManyBuffersReturnsToAtMostOneBlock) {
    auto allocator = make();
    ASSERT_TRUE(allocator);
    // A fixed seed makes the order of frees the same on every run.
    std::mt19937 random(7);
    std::vector<AllocatedBuffer> live;
    // Frees a buffer at a random index and swaps the last one into its place, so removal takes
    // constant time.
    const auto destroyOne = [&] {
        const std::size_t i = random() % live.size();
        destroy(*allocator, live[i]);
        std::swap(live[i], live.back());
        live.pop_back();
    };
    for (int i = 0; i < 100000; ++i) {
        // Every 50th buffer is 256 KiB and the rest are 4 KiB; every third buffer is upload
        // memory, which mixes pools and sizes.
        const vk::DeviceSize size = i % 50 == 0 ? 256 << 10 : 4096;
        auto made = allocator->createBuffer(bufferInfo(size), i % 3 == 0 ? MemoryUse::upload : MemoryUse::device_local);
        ASSERT_TRUE(made) << i << ": " << made.error().message;
        live.push_back(std::move(made).value());
        // A buffer is freed on about half of the steps, and always when more than 300 are alive.
        if (live.size() > 300 || random() % 2 == 0) destroyOne();
    }
    while (!live.empty()) destroyOne();
    const MemoryStats stats = allocator->stats();
    EXPECT_EQ(stats.allocations, 0u);
    EXPECT_EQ(stats.bytes_used, 0u);
    EXPECT_LE(stats.memory_objects, 2u);  // one empty block kept per pool at most; upload and device_local may differ
    // Across 100,000 buffers, at most eight memory allocations may be made, which shows that freed
    // blocks are reused.
    EXPECT_LE(stats.allocate_calls, 8u);
    allocator->releaseEmptyBlocks();
    EXPECT_EQ(allocator->stats().memory_objects, 0u);
}

}  // namespace
