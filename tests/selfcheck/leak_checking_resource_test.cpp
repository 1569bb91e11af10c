/*
 * Tests `LeakCheckingResource`, a `std::pmr::memory_resource` that keeps track of live
 * allocations. The tests cover balanced use, one-line leak reports naming the allocation site,
 * allocation failure injected through `failAfter`, and reports of wrong-size, wrong-alignment,
 * double and foreign frees. They also check that counters and report lines stay exact under
 * concurrent use. Reports go to standard error as "[gpa] (err): ..." lines and are captured. Each
 * such line also raises the process-wide logged-error count from report.hpp, which the fixture
 * resets in `SetUp` so that a test counts only its own lines.
 */
#include "p3_selfcheck/leak_checking_resource.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "capture.hpp"
#include "p3_selfcheck/report.hpp"

namespace {

using selfcheck::LeakCheckingResource;
using selfcheck_test::captureStderr;

// Each test gets a fresh resource and a zeroed global error count.
class LeakCheckingResourceTest : public testing::Test {
protected:
    void SetUp() override { selfcheck::resetLoggedErrorCount(); }
    LeakCheckingResource resource;
};

// `noinline` keeps this frame separate from the test body, so a backtrace can name it as the
// allocation site (checked at 178).
[[gnu::noinline]] void* allocateForTheLeakTest(std::pmr::memory_resource& r) { return r.allocate(24, 8); }

TEST_F(LeakCheckingResourceTest, balancedUseReportsNothing) {
    void* a = resource.allocate(16, 8);
    void* b = resource.allocate(100, 64);
    // The requested 64-byte alignment must be honoured.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 64, 0u);
    EXPECT_EQ(resource.liveAllocations(), 2u);
    resource.deallocate(a, 16, 8);
    resource.deallocate(b, 100, 64);
    // `leaks` starts at 1 so that the test proves `reportLeaks` returned 0 instead of leaving the
    // variable untouched.
    std::size_t leaks = 1;
    EXPECT_EQ(captureStderr([&] { leaks = resource.reportLeaks(); }), "");
    EXPECT_EQ(leaks, 0u);
    // `allocationCount` counts every allocation ever made, not the live ones: it is still 2 after
    // both frees.
    EXPECT_EQ(resource.allocationCount(), 2u);
    EXPECT_EQ(selfcheck::loggedErrorCount(), 0u);
}

TEST_F(LeakCheckingResourceTest, aLeakIsOneErrorLineNamingWhereItWasAllocated) {
    void* p = allocateForTheLeakTest(resource);
    std::size_t leaks = 0;
    const std::string err = captureStderr([&] { leaks = resource.reportLeaks(); });
    EXPECT_EQ(leaks, 1u);
    EXPECT_EQ(selfcheck::loggedErrorCount(), 1u);

    std::string address = "0x";
    selfcheck::appendHex(address, reinterpret_cast<std::uintptr_t>(p));
    // The report begins with the error level and the exact leaked address in hex, and the
    // allocation site follows "leaked: ".
    const std::string prefix = "[gpa] (err): memory address " + address + " leaked: ";
    ASSERT_EQ(err.substr(0, prefix.size()), prefix);
    EXPECT_EQ(err.back(), '\n');
    // The only newline is the final character, so each leak is exactly one line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line per leak";
#if P3_HAVE_LIBBACKTRACE
    EXPECT_NE(err.find("allocateForTheLeakTest"), std::string::npos) << err;
    EXPECT_NE(err.find("leak_checking_resource_test.cpp:"), std::string::npos) << err;
#endif
    // The resource releases leaked memory itself; the sanitizer build checks that.
}

TEST_F(LeakCheckingResourceTest, failAfterLetsExactlyThatManyThrough) {
    // With `failAfter(2)`, two allocations succeed and every later one throws `bad_alloc` until
    // `failAfter(std::nullopt)` lifts the limit at 191. Refused requests neither become live nor
    // count as misuse.
    resource.failAfter(2);
    void* a = resource.allocate(8, 8);
    void* b = resource.allocate(8, 8);
    EXPECT_THROW((void)resource.allocate(8, 8), std::bad_alloc);
    EXPECT_THROW((void)resource.allocate(8, 8), std::bad_alloc);
    EXPECT_EQ(resource.liveAllocations(), 2u);
    resource.failAfter(std::nullopt);
    void* c = resource.allocate(8, 8);
    for (void* p : {a, b, c}) resource.deallocate(p, 8, 8);
    EXPECT_EQ(resource.liveAllocations(), 0u);
    EXPECT_EQ(selfcheck::loggedErrorCount(), 0u) << "a refused allocation is not misuse";
}

TEST_F(LeakCheckingResourceTest, misuseIsReportedAndLosesNothing) {
    // Each case allocates 16 bytes at alignment 16, then frees them with the listed size and
    // alignment, twice when `free_twice` is set.
    struct Misuse {
        const char* name;
        std::size_t free_bytes;
        std::size_t free_alignment;
        bool free_twice;
        const char* message;
    };
    const Misuse cases[] = {
        {"wrong size", 32, 16, false,
         " allocated with size 16 and alignment 16 was freed with size 32 and alignment 16"},
        {"wrong alignment", 16, 8, false,
         " allocated with size 16 and alignment 16 was freed with size 16 and alignment 8"},
        {"double free", 16, 16, true, "double free of memory address 0x"},
    };
    for (const Misuse& c : cases) {
        SCOPED_TRACE(c.name);
        selfcheck::resetLoggedErrorCount();
        // A new resource per case makes `misuseCount` start at zero for each case.
        LeakCheckingResource r;
        void* p = r.allocate(16, 16);
        const std::string err = captureStderr([&] {
            r.deallocate(p, c.free_bytes, c.free_alignment);
            if (c.free_twice) r.deallocate(p, c.free_bytes, c.free_alignment);
        });
        // `rfind` at position 0 tests for a prefix: the report must be an err-level line.
        EXPECT_EQ(err.rfind("[gpa] (err): ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // A double free with the right size and alignment is one misuse: only the second free is
        // wrong.
        EXPECT_EQ(r.misuseCount(), 1u);
        EXPECT_EQ(selfcheck::loggedErrorCount(), 1u);
        EXPECT_EQ(r.liveAllocations(), 0u) << "the memory went back despite the misuse";
    }
}

TEST_F(LeakCheckingResourceTest, unknownPointerIsReportedAndNotFreed) {
    // A static buffer with a valid alignment that the resource never handed out. Freeing it must
    // be reported and must not touch the resource's accounting.
    alignas(16) static unsigned char not_from_the_resource[16];
    const std::string err = captureStderr([&] { resource.deallocate(not_from_the_resource, 16, 16); });
    EXPECT_NE(err.find("which this allocator did not allocate"), std::string::npos) << err;
    EXPECT_EQ(resource.misuseCount(), 1u);
}

// Four threads each make 2000 allocate/free pairs, so exactly 8000 allocations must be counted,
// none left live and no misuse. Any lost update breaks one of these totals.
TEST_F(LeakCheckingResourceTest, concurrentUseLosesNoUpdate) {
    constexpr int threads = 4;
    constexpr int rounds = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                void* p = resource.allocate(32, 8);
                resource.deallocate(p, 32, 8);
            }
        });
    }
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(resource.allocationCount(), std::uint64_t{threads} * rounds);
    EXPECT_EQ(resource.liveAllocations(), 0u);
    EXPECT_EQ(resource.misuseCount(), 0u);
}

TEST_F(LeakCheckingResourceTest, concurrentMisuseIsEachReportedOnce) {
    // Every thread double-frees, frees with a wrong size and frees an unknown pointer:
    // three misuses each, none lost between threads, all memory back.
    constexpr int threads = 4;
    // Each round produces three misuses, so 4 × 50 × 3 = 600 reports are expected.
    constexpr int rounds = 50;
    std::vector<std::thread> workers;
    const std::string err = captureStderr([&] {
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                // Each thread's own stack buffer, never allocated by the resource, so freeing it
                // is always the unknown-pointer misuse.
                alignas(16) unsigned char foreign[16];
                for (int i = 0; i < rounds; ++i) {
                    void* p = resource.allocate(48, 16);
                    resource.deallocate(p, 48, 16);
                    resource.deallocate(p, 48, 16);  // double free (unless another thread got p meanwhile)
                    void* q = resource.allocate(24, 8);
                    // 24 bytes allocated but freed as 32 is the wrong-size misuse. The memory
                    // still goes back.
                    resource.deallocate(q, 32, 8);
                    resource.deallocate(foreign, 16, 16);
                }
            });
        }
        for (std::thread& w : workers) w.join();
    });
    constexpr std::uint64_t expected = std::uint64_t{threads} * rounds * 3;
    EXPECT_EQ(resource.misuseCount(), expected);
    EXPECT_EQ(selfcheck::loggedErrorCount(), expected);
    EXPECT_EQ(resource.liveAllocations(), 0u);
    // Each report is one whole line: lines from different threads never interleave.
    std::size_t lines = 0;
    // Walks every newline-terminated line of the capture and requires each one to start with the
    // 13-character "[gpa] (err): " prefix. A line broken up by another thread's output would fail
    // this check or the line count.
    for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_EQ(err.compare(start, 13, "[gpa] (err): "), 0) << err.substr(start, end - start);
        ++lines;
    }
    EXPECT_EQ(lines, expected);
}

// Warn is shown, info falls below the threshold and is dropped, and err is shown and counted. The
// count comes only from the err line.
TEST(LoggedErrorCount, countsErrorLinesWhateverTheThreshold) {
    selfcheck::resetLoggedErrorCount();
    const std::string err = captureStderr([] {
        selfcheck::log(selfcheck::LogLevel::warn, "t", "shown");
        selfcheck::log(selfcheck::LogLevel::info, "t", "suppressed");
        selfcheck::log(selfcheck::LogLevel::err, "t", "counted");
    });
    EXPECT_EQ(err, "[t] (warn): shown\n[t] (err): counted\n");
    EXPECT_EQ(selfcheck::loggedErrorCount(), 1u);
}

TEST(LoggedErrorCount, saturatesInsteadOfWrapping) {
    // Starting at max - 1, three errors must stop at max instead of wrapping to 1. The global
    // count is reset afterwards so the saturated value does not carry into other tests.
    selfcheck::detail::setLoggedErrorCount(std::numeric_limits<std::uint64_t>::max() - 1);
    const std::string err = captureStderr([] {
        for (int i = 0; i < 3; ++i) selfcheck::log(selfcheck::LogLevel::err, "t", "x");
    });
    EXPECT_EQ(selfcheck::loggedErrorCount(), std::numeric_limits<std::uint64_t>::max());
    selfcheck::resetLoggedErrorCount();
}

}  // namespace
