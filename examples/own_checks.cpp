// Run checks of your own the way p3_selfcheck runs the libraries': a table of
// named checks handed to the driver, which gives each a fresh leak-checking
// allocator, prints the report (or serves a test runner with --listen=-) and
// sets the exit status.

#include <p3_kernel/builders.hpp>
#include <p3_kernel/hom_vec4.hpp>
#include <p3_kernel/pgl4.hpp>
#include <p3_selfcheck/check.hpp>
#include <p3_selfcheck/driver.hpp>

#include <csignal>
#include <memory_resource>
#include <vector>

namespace {

using p3_kernel::HomVec4;
using selfcheck::CheckContext;
using selfcheck::CheckError;

// A check returns CheckError::none or the first error; P3_TRY passes an error
// up and records where, so a failure prints the chain of call sites.
CheckError expectSamePoint(CheckContext& ctx, const HomVec4& a, const HomVec4& b) {
    P3_TRY(ctx, selfcheck::expect(a.isSamePoint(b, 1e-12)));
    return CheckError::none;
}

CheckError translationMovesTheOrigin(CheckContext& ctx) {
    const HomVec4 moved = p3_kernel::pglTranslate(1.0, 2.0, 3.0).apply(HomVec4::fromCartesian(0.0, 0.0, 0.0));
    P3_TRY(ctx, expectSamePoint(ctx, moved, HomVec4::fromCartesian(1.0, 2.0, 3.0)));
    return CheckError::none;
}

CheckError normalizedPointsLieOnTheUnitSphere(CheckContext& ctx) {
    P3_TRY(ctx, selfcheck::expectApproxEqAbs(HomVec4::init(3.0, 0.0, 0.0, 4.0).normalize().norm(), 1.0, 1e-15));
    return CheckError::none;
}

// Memory comes from the allocator the check is given: whatever is still held
// when the check returns is reported as a leak with where it was allocated.
CheckError pointsKeptOnTheCheckAllocator(CheckContext& ctx) {
    std::pmr::vector<HomVec4> points(&ctx.allocator);
    for (double x = 0.0; x < 100.0; x += 1.0) points.push_back(HomVec4::fromCartesian(x, 0.0, 0.0));
    P3_TRY(ctx, selfcheck::expect(points.size() == 100));
    return CheckError::none;
}

// The run order is the table's order.
constexpr selfcheck::Check checks[] = {
    {"engine.test.translation moves the origin", translationMovesTheOrigin},
    {"engine.test.normalized points lie on S3", normalizedPointsLieOnTheUnitSphere},
    {"engine.test.points on the check allocator", pointsKeptOnTheCheckAllocator},
};

}  // namespace

int main(int argc, char** argv) {
    // In server mode a test runner that goes away must not kill the program
    // mid-reply: with SIGPIPE ignored the failed write ends it with a message.
    std::signal(SIGPIPE, SIG_IGN);
    return selfcheck::runMain(argc, argv, checks);
}
