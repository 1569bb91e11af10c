// The frame graph on a leak-checking memory resource: passes kept in order and
// sharing the caller's arrays, growth by a factor, every refused allocation
// (whatever the resource throws) leaving the graph as it was, moved-from and
// released graphs empty and reusable, and each block released exactly once, to
// the resource that handed it out.

#include "p3_rhi/frame_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "p3_rhi/self_checks.hpp"
#include "p3_selfcheck/driver.hpp"
#include "p3_selfcheck/leak_checking_resource.hpp"
#include "p3_selfcheck/report.hpp"

#include "enum_values.hpp"

namespace {

using rhi_test::numberedInOrder;

using p3_rhi::AllocError;
using p3_rhi::FrameGraph;
using p3_rhi::FramePass;
using p3_rhi::GpuCommand;
using p3_rhi::ImageId;
using p3_rhi::PassType;
using selfcheck::CheckError;
using selfcheck::LeakCheckingResource;

// Pins the pass type to a one-byte enum, so the casts in passNumber and samePass work on small
// integers.
static_assert(std::is_enum_v<PassType> && std::is_same_v<std::underlying_type_t<PassType>, std::uint8_t>);
// Lists the nine pass types in order; passNumber depends on there being nine, because it casts i %
// 9 to PassType.
static_assert(numberedInOrder({PassType::clear, PassType::geometry, PassType::lighting, PassType::post_process,
                               PassType::ui, PassType::p3_geodesic, PassType::p3_fs_compute, PassType::p3_idempotent,
                               PassType::p3_dehomogenize}));

// Used as the number of passes in the bulk and refusal tests; the name table holds one more entry
// (0 to MANY inclusive), so passNumber(MANY) is still in range.
constexpr std::size_t MANY = 1000;

// The caller's arrays that passes view; they outlive every graph here.
const ImageId IMAGES[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}};
// Three commands, so commands.first(i % 4) in passNumber gives views of 0 to 3 of them.
const GpuCommand COMMANDS[] = {
    GpuCommand{p3_rhi::ClearCommand{ImageId{1, 1}, 0, 0, 0, 1, 1}},
    GpuCommand{p3_rhi::BeginPassCommand{}},
    GpuCommand{p3_rhi::EndPassCommand{}},
};

// Pass i: a name of its own, views of varying length into the arrays above
// (empty ones included), and a type cycling through all nine.
FramePass passNumber(std::size_t i) {
    // The names are built once and never changed, so each string keeps one address for the whole
    // run and every call to passNumber(i) returns the same name pointer; samePass relies on that.
    // names.at throws for i above MANY.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (std::size_t k = 0; k <= MANY; ++k) v.push_back("pass " + std::to_string(k));
        return v;
    }();
    // IMAGES has four entries, so first(i % 5) and last((i + 2) % 5) cover every length from 0 to
    // 4; for example, i = 7 gives the first 2 images, the last 4 images, the first 3 commands and
    // type 7.
    const std::span<const ImageId> images(IMAGES);
    const std::span<const GpuCommand> commands(COMMANDS);
    return {names.at(i), images.first(i % 5), images.last((i + 2) % 5), commands.first(i % 4),
            static_cast<PassType>(i % 9)};
}

// Same name, same arrays (not merely equal contents) and same type.
testing::AssertionResult samePass(const FramePass& actual, const FramePass& expected) {
    // Compares pointers and sizes, not text, so a graph that copied the name into storage of its
    // own fails here even when the text matches.
    if (actual.name.data() != expected.name.data() || actual.name.size() != expected.name.size()) {
        return testing::AssertionFailure() << "name \"" << actual.name << "\", expected \"" << expected.name << "\"";
    }
    // All three views must point into the same caller arrays with the same lengths; equal contents
    // in other storage count as a failure.
    if (actual.reads.data() != expected.reads.data() || actual.reads.size() != expected.reads.size() ||
        actual.writes.data() != expected.writes.data() || actual.writes.size() != expected.writes.size() ||
        actual.commands.data() != expected.commands.data() || actual.commands.size() != expected.commands.size()) {
        return testing::AssertionFailure() << "pass \"" << actual.name << "\" views other arrays";
    }
    if (actual.pass_type != expected.pass_type) {
        // The types are printed as integers because PassType has no stream output here.
        return testing::AssertionFailure()
               << "pass \"" << actual.name << "\" has type " << static_cast<int>(actual.pass_type) << ", expected "
               << static_cast<int>(expected.pass_type);
    }
    return testing::AssertionSuccess();
}

// The graph holds exactly passes 0 to count − 1, in order.
testing::AssertionResult holdsPassesUpTo(const FrameGraph& graph, std::size_t count) {
    // Checks that passCount and the span agree, so neither can drift from the other.
    if (graph.passCount() != count || graph.passes().size() != count) {
        return testing::AssertionFailure() << graph.passCount() << " passes, expected " << count;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // passNumber(i) rebuilds the expected pass from the same static arrays and names, so a
        // pointer comparison is meaningful; the index is appended so a failure shows which entry
        // differs.
        if (auto same = samePass(graph.passes()[i], passNumber(i)); !same) return same << " at index " << i;
    }
    return testing::AssertionSuccess();
}

// Counts the allocations needed to add `count` passes on an unlimited resource; the refusal test
// uses this count to try every possible point of failure. The count is read before the graph and
// resource are destroyed.
std::uint64_t allocationsToAdd(std::size_t count) {
    LeakCheckingResource counting;
    FrameGraph graph = FrameGraph::init(counting);
    for (std::size_t i = 0; i < count; ++i) {
        if (graph.addPass(passNumber(i)) != AllocError::none) ADD_FAILURE() << "unlimited resource refused";
    }
    return counting.allocationCount();
}

// Every test shares one leak-checking resource; graphs are locals of the test body, so they are
// gone before TearDown inspects the resource.
class FrameGraphTest : public testing::Test {
protected:
    // Resets the global logged-error count so errors from an earlier test do not fail this one.
    void SetUp() override { selfcheck::resetLoggedErrorCount(); }
    // Every graph of a test is gone by now: whatever it took is back, each block once.
    void TearDown() override {
        // A nonzero count here means a graph kept a block past its destruction; the misuse count
        // catches blocks released twice or to the wrong resource.
        EXPECT_EQ(resource.liveAllocations(), 0u);
        EXPECT_EQ(resource.misuseCount(), 0u);
        EXPECT_EQ(selfcheck::loggedErrorCount(), 0u);
    }
    LeakCheckingResource resource;
};

TEST_F(FrameGraphTest, aNewGraphIsEmptyAndObtainsNothing) {
    {
        FrameGraph graph = FrameGraph::init(resource);
        EXPECT_EQ(graph.passCount(), 0u);
        EXPECT_EQ(graph.frame_index(), 0u);
        EXPECT_TRUE(graph.passes().empty());
        // Exercises explicit release on a graph that holds nothing.
        graph.deinit();
    }
    { const FrameGraph released_by_destruction_only = FrameGraph::init(resource); }
    // No allocation at all means init and an empty graph's release never touch the resource.
    EXPECT_EQ(resource.allocationCount(), 0u);
}

TEST_F(FrameGraphTest, manyPassesKeepTheirOrderAndStorageGrowsByAFactor) {
    FrameGraph graph = FrameGraph::init(resource);
    for (std::size_t i = 0; i < MANY; ++i) ASSERT_EQ(graph.addPass(passNumber(i)), AllocError::none) << i;
    EXPECT_TRUE(holdsPassesUpTo(graph, MANY));
    // Growing one record at a time would take about a thousand allocations.
    EXPECT_LE(resource.allocationCount(), 20u);
    // Adding passes never moves the frame index.
    EXPECT_EQ(graph.frame_index(), 0u);
}

TEST_F(FrameGraphTest, theSamePassTwiceIsTwoEntriesAndNamesMayRepeat) {
    FrameGraph graph = FrameGraph::init(resource);
    // All three views are empty, so only the name and type tell the entries apart.
    const FramePass twin{"twin", {}, {}, {}, PassType::ui};
    ASSERT_EQ(graph.addPass(twin), AllocError::none);
    ASSERT_EQ(graph.addPass(twin), AllocError::none);
    // A different pass that reuses the name is also accepted; names are not keys.
    ASSERT_EQ(graph.addPass({"twin", {}, {}, {}, PassType::p3_dehomogenize}), AllocError::none);
    ASSERT_EQ(graph.passCount(), 3u);
    EXPECT_TRUE(samePass(graph.passes()[0], twin));
    EXPECT_TRUE(samePass(graph.passes()[1], twin));
    EXPECT_EQ(graph.passes()[2].name, "twin");
    EXPECT_EQ(graph.passes()[2].pass_type, PassType::p3_dehomogenize);
}

TEST_F(FrameGraphTest, framesAndPassesAreCountedIndependently) {
    FrameGraph graph = FrameGraph::init(resource);
    std::size_t passes = 0;
    std::uint64_t frames = 0;
    // A new frame keeps the passes, and a new pass keeps the frame index.
    for (const char op : std::string_view("ppfffpfpppff")) {
        if (op == 'p') {
            ASSERT_EQ(graph.addPass(passNumber(passes)), AllocError::none);
            ++passes;
        } else {
            graph.advanceFrame();
            ++frames;
        }
        EXPECT_TRUE(holdsPassesUpTo(graph, passes));
        EXPECT_EQ(graph.frame_index(), frames);
    }
}

TEST_F(FrameGraphTest, aRefusedAllocationLeavesTheGraphAsItWasAndUsable) {
    // needed is the exact number of allocations 1000 passes take, so any limit n below it must
    // cause a refusal before the loop ends.
    const std::uint64_t needed = allocationsToAdd(MANY);
    ASSERT_GT(needed, 0u);
    for (std::uint64_t n = 0; n < needed; ++n) {
        SCOPED_TRACE(testing::Message() << "allocations allowed: " << n);
        LeakCheckingResource limited;
        {
            FrameGraph graph = FrameGraph::init(limited);
            // Advancing the frame first lets the test check that a refusal leaves the frame index
            // at 1.
            graph.advanceFrame();
            // Lets n more allocations through, then refuses; with n = 0 the very first addPass
            // fails and the graph stays empty.
            limited.failAfter(n);
            std::size_t added = 0;
            AllocError error = AllocError::none;
            while (added < MANY && (error = graph.addPass(passNumber(added))) == AllocError::none) ++added;
            ASSERT_EQ(error, AllocError::out_of_memory) << "no refusal in " << MANY << " passes";

            // Taken after the refusal, so the repeat attempt below must neither reallocate nor
            // free this storage.
            const FramePass* storage = graph.passes().data();
            // The limit is still in force, so a second attempt must fail the same way.
            EXPECT_EQ(graph.addPass(passNumber(added)), AllocError::out_of_memory);
            EXPECT_TRUE(holdsPassesUpTo(graph, added));
            EXPECT_EQ(graph.passes().data(), storage);
            EXPECT_EQ(graph.frame_index(), 1u);

            // Lifts the limit; the same graph must then grow and go on working.
            limited.failAfter(std::nullopt);
            ASSERT_EQ(graph.addPass(passNumber(added)), AllocError::none);
            EXPECT_TRUE(holdsPassesUpTo(graph, added + 1));
            graph.advanceFrame();
            EXPECT_EQ(graph.frame_index(), 2u);

            // The graph is released explicitly here; its later destructor must not release the
            // block again, which the counts after the scope check.
            graph.deinit();
            EXPECT_EQ(limited.liveAllocations(), 0u);
        }
        EXPECT_EQ(limited.liveAllocations(), 0u);
        EXPECT_EQ(limited.misuseCount(), 0u);
    }
}

TEST_F(FrameGraphTest, aMovedFromGraphReleasesNothing) {
    {
        FrameGraph from = FrameGraph::init(resource);
        // Five passes fit in one block, which is why exactly one block is live below.
        for (std::size_t i = 0; i < 5; ++i) ASSERT_EQ(from.addPass(passNumber(i)), AllocError::none);
        from.advanceFrame();
        const FramePass* storage = from.passes().data();
        const std::uint64_t allocations = resource.allocationCount();

        // Move construction takes over the block; the const target is still destroyed normally at
        // the end of the scope.
        const FrameGraph to(std::move(from));
        // The storage itself moved: nothing was copied or obtained.
        EXPECT_EQ(to.passes().data(), storage);
        EXPECT_EQ(resource.allocationCount(), allocations);
        // The source is emptied, so its destructor has nothing to give back.
        EXPECT_EQ(from.passCount(), 0u);
        EXPECT_TRUE(holdsPassesUpTo(to, 5));
        EXPECT_EQ(to.frame_index(), 1u);
        EXPECT_EQ(resource.liveAllocations(), 1u);
    }
    // The fixture checks that the one block went back once.
}

TEST_F(FrameGraphTest, deinitReleasesAndDestructionDoesNotReleaseAgain) {
    {
        FrameGraph graph = FrameGraph::init(resource);
        // Forty passes force the storage to grow several times before release.
        for (std::size_t i = 0; i < 40; ++i) ASSERT_EQ(graph.addPass(passNumber(i)), AllocError::none);
        ASSERT_GT(resource.liveAllocations(), 0u);
        graph.deinit();
        EXPECT_EQ(resource.liveAllocations(), 0u);
    }
    // Had destruction released again, the fixture's misuse count would be nonzero.
    EXPECT_EQ(resource.liveAllocations(), 0u);
}

// Forwards to `upstream` until armed, then every allocation throws whatever `thrower` throws.
class ThrowingResource final : public std::pmr::memory_resource {
public:
    // Throwers are captureless lambdas converted to function pointers; each one in THROWN throws,
    // so an armed resource never reaches upstream.
    ThrowingResource(std::pmr::memory_resource& upstream, void (*thrower)()) : upstream_(upstream), thrower_(thrower) {}
    // Public so a test can switch failures on and off around particular addPass calls.
    bool armed = false;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (armed) thrower_();
        return upstream_.allocate(bytes, alignment);
    }
    // Releases are always forwarded, even while armed, so blocks obtained earlier still go back to
    // upstream.
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        upstream_.deallocate(p, bytes, alignment);
    }
    // Only the same object counts as equal, because blocks come from upstream through this
    // particular wrapper.
    [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    std::pmr::memory_resource& upstream_;
    void (*thrower_)();
};

// A type that does not derive from std::exception, so the graph must catch anything, not just
// standard errors.
struct CallersOwnFailure {
    int code;
};

struct Thrown {
    std::string_view name;
    void (*thrower)();
};

// Covers bad_alloc, two other standard exceptions, a plain int and a caller type; each must come
// out of addPass as out_of_memory.
const Thrown THROWN[] = {
    {"std::bad_alloc", [] { throw std::bad_alloc(); }},
    {"std::length_error", [] { throw std::length_error("too long"); }},
    {"std::runtime_error", [] { throw std::runtime_error("device lost"); }},
    {"int", [] { throw 42; }},
    {"a type of the caller's own", [] { throw CallersOwnFailure{7}; }},
};

// addPass is noexcept, so an exception escaping it would end the process.
static_assert(noexcept(std::declval<FrameGraph&>().addPass(std::declval<const FramePass&>())));

TEST_F(FrameGraphTest, whateverTheResourceThrowsIsOutOfMemoryWithTheGraphUnchanged) {
    for (const Thrown& thrown : THROWN) {
        SCOPED_TRACE(thrown.name);
        // Wraps the fixture's resource, so blocks that leak despite the exception show up in
        // TearDown.
        ThrowingResource throwing(resource, thrown.thrower);
        {
            FrameGraph graph = FrameGraph::init(throwing);
            // Three passes obtain storage before any failure is armed.
            for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(graph.addPass(passNumber(i)), AllocError::none);
            graph.advanceFrame();
            // From here every allocation throws; releases still go through.
            throwing.armed = true;
            // Passes that fit the capacity already obtained still go in; the first that needs storage fails.
            std::size_t added = 3;
            AllocError error = AllocError::none;
            while (added < MANY && (error = graph.addPass(passNumber(added))) == AllocError::none) ++added;
            ASSERT_EQ(error, AllocError::out_of_memory) << "no refusal in " << MANY << " passes";

            const FramePass* storage = graph.passes().data();
            // Still armed, so a second attempt must fail and leave the storage pointer untouched.
            EXPECT_EQ(graph.addPass(passNumber(added)), AllocError::out_of_memory);
            EXPECT_TRUE(holdsPassesUpTo(graph, added));
            EXPECT_EQ(graph.passes().data(), storage);
            EXPECT_EQ(graph.frame_index(), 1u);

            // Disarmed: the same graph must grow normally again.
            throwing.armed = false;
            ASSERT_EQ(graph.addPass(passNumber(added)), AllocError::none);
            EXPECT_TRUE(holdsPassesUpTo(graph, added + 1));
        }
        // Each graph is destroyed at the end of its scope, so all its blocks must be back before
        // the next exception type is tried.
        EXPECT_EQ(resource.liveAllocations(), 0u);
    }
}

TEST_F(FrameGraphTest, aMovedFromGraphIsEmptyAndReusableOnItsResource) {
    FrameGraph from = FrameGraph::init(resource);
    for (std::size_t i = 0; i < 5; ++i) ASSERT_EQ(from.addPass(passNumber(i)), AllocError::none);
    from.advanceFrame();
    // Two frames, so the target's frame index of 2 shows that the index moved too.
    from.advanceFrame();

    // Unlike the earlier move test, the source here is reused afterwards.
    FrameGraph to(std::move(from));
    EXPECT_EQ(from.passCount(), 0u);
    EXPECT_TRUE(from.passes().empty());
    EXPECT_EQ(from.frame_index(), 0u);
    EXPECT_TRUE(holdsPassesUpTo(to, 5));
    EXPECT_EQ(to.frame_index(), 2u);

    // Still bound to the same resource: the new storage comes from it.
    const std::uint64_t allocations = resource.allocationCount();
    // The emptied source holds no storage, so its first pass needs exactly one new block.
    ASSERT_EQ(from.addPass(passNumber(0)), AllocError::none);
    EXPECT_EQ(resource.allocationCount(), allocations + 1);
    EXPECT_TRUE(holdsPassesUpTo(from, 1));
    from.advanceFrame();
    EXPECT_EQ(from.frame_index(), 1u);
    // Reusing the source leaves the target's passes and frame index alone.
    EXPECT_TRUE(holdsPassesUpTo(to, 5));
    EXPECT_EQ(to.frame_index(), 2u);
}

// Move assignment must not throw, and copying is refused at compile time, since two graphs owning
// one block would release it twice.
static_assert(std::is_nothrow_move_assignable_v<FrameGraph> && !std::is_copy_assignable_v<FrameGraph>);

// Move assignment between graphs on two resources: the target gives its storage back to its own resource and
// follows the source's storage to the source's resource, so each block goes back exactly once, to the resource that
// handed it out. The fixture's resource is `mine`; `theirs` is checked here.
TEST_F(FrameGraphTest, moveAssignmentReleasesThroughItsOwnResourceAndAdoptsTheOther) {
    // An alias for the fixture's resource, whose leaks TearDown checks.
    LeakCheckingResource& mine = resource;
    // Declared outside the inner scope so it outlives every graph that draws on it.
    LeakCheckingResource theirs;
    {
        FrameGraph graph = FrameGraph::init(mine);
        for (std::size_t i = 0; i < 40; ++i) ASSERT_EQ(graph.addPass(passNumber(i)), AllocError::none);
        graph.advanceFrame();

        // A fresh graph on another resource.
        graph = FrameGraph::init(theirs);
        // The forty-pass storage went back to `mine` when init's result was assigned over it.
        EXPECT_EQ(mine.liveAllocations(), 0u);
        EXPECT_EQ(graph.passCount(), 0u);
        EXPECT_EQ(graph.frame_index(), 0u);
        ASSERT_EQ(graph.addPass(passNumber(0)), AllocError::none);
        EXPECT_EQ(theirs.liveAllocations(), 1u);
        EXPECT_EQ(mine.liveAllocations(), 0u);

        // A graph with passes: its storage moves as it is, nothing is copied or obtained.
        FrameGraph source = FrameGraph::init(mine);
        for (std::size_t i = 0; i < 7; ++i) ASSERT_EQ(source.addPass(passNumber(i)), AllocError::none);
        source.advanceFrame();
        source.advanceFrame();
        const FramePass* storage = source.passes().data();
        const std::uint64_t mine_allocations = mine.allocationCount();
        const std::uint64_t their_allocations = theirs.allocationCount();
        // The target's single block from `theirs` must be released to `theirs`; the source's block
        // moves over unchanged.
        graph = std::move(source);
        EXPECT_EQ(theirs.liveAllocations(), 0u);
        EXPECT_EQ(graph.passes().data(), storage);
        EXPECT_TRUE(holdsPassesUpTo(graph, 7));
        EXPECT_EQ(graph.frame_index(), 2u);
        EXPECT_EQ(mine.allocationCount(), mine_allocations);
        EXPECT_EQ(theirs.allocationCount(), their_allocations);
        // The source is as init left it, on its own resource.
        EXPECT_EQ(source.passCount(), 0u);
        EXPECT_EQ(source.frame_index(), 0u);
        ASSERT_EQ(source.addPass(passNumber(0)), AllocError::none);
        // The emptied source draws its next block from `mine`, the resource it was created on.
        EXPECT_EQ(mine.allocationCount(), mine_allocations + 1);

        // Assigning a graph to itself changes nothing.
        FrameGraph& same = graph;
        // Moving through a reference makes the target and the source one object; the storage must
        // survive unchanged.
        graph = std::move(same);
        EXPECT_EQ(graph.passes().data(), storage);
        EXPECT_TRUE(holdsPassesUpTo(graph, 7));
        EXPECT_EQ(graph.frame_index(), 2u);

        // The storage goes back when the graphs are destroyed, so both resources must outlive them.
        EXPECT_EQ(mine.liveAllocations(), 2u);
    }
    // Both graphs were destroyed at the end of the scope: the one block from `theirs` was released
    // and then adopted, so none remains.
    EXPECT_EQ(theirs.liveAllocations(), 0u);
    EXPECT_EQ(theirs.misuseCount(), 0u);
}

TEST_F(FrameGraphTest, aDeinitGraphIsAsInitLeftItAndReusable) {
    LeakCheckingResource other;
    {
        FrameGraph graph = FrameGraph::init(resource);
        for (std::size_t i = 0; i < 40; ++i) ASSERT_EQ(graph.addPass(passNumber(i)), AllocError::none);
        graph.advanceFrame();
        // Releases forty passes' storage and resets both counters, just as init would have set
        // them.
        graph.deinit();
        EXPECT_EQ(resource.liveAllocations(), 0u);
        EXPECT_EQ(graph.passCount(), 0u);
        EXPECT_EQ(graph.frame_index(), 0u);

        // Reused on the same resource, then released again.
        ASSERT_EQ(graph.addPass(passNumber(0)), AllocError::none);
        EXPECT_TRUE(holdsPassesUpTo(graph, 1));
        EXPECT_EQ(resource.liveAllocations(), 1u);
        graph.deinit();
        EXPECT_EQ(resource.liveAllocations(), 0u);

        // Or given a fresh graph on another resource.
        graph = FrameGraph::init(other);
        ASSERT_EQ(graph.addPass(passNumber(0)), AllocError::none);
        EXPECT_EQ(other.liveAllocations(), 1u);
        EXPECT_EQ(resource.liveAllocations(), 0u);
    }
    // The graph's destructor returned the block to `other`, not to the fixture's resource.
    EXPECT_EQ(other.liveAllocations(), 0u);
    EXPECT_EQ(other.misuseCount(), 0u);
}

const selfcheck::Check& frameGraphSelfCheck() {
    const std::span<const selfcheck::Check> checks = p3_rhi::selfChecks();
    // Looks the check up by its registered name; renaming the registration makes this lookup fail.
    const auto it = std::find_if(checks.begin(), checks.end(),
                                 [](const selfcheck::Check& c) { return c.name == "p3_rhi.test.RHI: Frame graph"; });
    // Throws rather than returning a missing check; googletest reports the uncaught exception as a
    // failure of the calling test.
    if (it == checks.end()) throw std::logic_error("the frame graph self-check is not registered");
    return *it;
}

TEST(FrameGraphSelfCheck, passesThroughTheDriverWithNothingLeaked) {
    selfcheck::resetLoggedErrorCount();
    selfcheck::CheckOutcome outcome{};
    // Captures stderr so that anything the allocator reports during the run fails the test below.
    testing::internal::CaptureStderr();
    // The error callback ignores its arguments; the outcome carries the error and leak flag the
    // test checks.
    outcome = selfcheck::runCheck(frameGraphSelfCheck(), [](CheckError, const selfcheck::ErrorTrace&) {});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.error, CheckError::none);
    EXPECT_FALSE(outcome.leaked);
    EXPECT_EQ(err, "") << "the allocator reported something";
    EXPECT_EQ(selfcheck::loggedErrorCount(), 0u);
}

TEST(FrameGraphSelfCheck, everyRefusedAllocationEndsItWithOutOfMemoryAndNoLeak) {
    const selfcheck::Check& check = frameGraphSelfCheck();
    std::uint64_t needed = 0;
    {
        LeakCheckingResource counting;
        selfcheck::ErrorTrace trace;
        selfcheck::CheckContext ctx{counting, trace};
        ASSERT_EQ(check.run(ctx), CheckError::none);
        needed = counting.allocationCount();
    }
    ASSERT_GT(needed, 0u);
    // Includes n == needed: at exactly the needed count the check must succeed, which shows the
    // count is exact and the run repeats the same way.
    for (std::uint64_t n = 0; n <= needed; ++n) {
        SCOPED_TRACE(testing::Message() << "allocations allowed: " << n);
        LeakCheckingResource limited;
        limited.failAfter(n);
        selfcheck::ErrorTrace trace;
        selfcheck::CheckContext ctx{limited, trace};
        const CheckError error = check.run(ctx);
        if (n < needed) {
            EXPECT_EQ(error, CheckError::out_of_memory);
            // Each refusal must also leave at least one site in the trace.
            EXPECT_FALSE(trace.sites().empty()) << "the error carries no trace";
        } else {
            EXPECT_EQ(error, CheckError::none);
        }
        // Checked for every limit, so a leak on any failure path shows.
        EXPECT_EQ(limited.liveAllocations(), 0u);
        EXPECT_EQ(limited.misuseCount(), 0u);
    }
}

}  // namespace
