// A program's own checks run by the installed self-check driver: the API, the
// driver and what a static driver links (libbacktrace, threads) must all come
// with find_package(p3).

#include <p3_selfcheck/check.hpp>
#include <p3_selfcheck/driver.hpp>

#include <csignal>
#include <memory_resource>
#include <vector>

namespace {

using selfcheck::CheckContext;
using selfcheck::CheckError;

CheckError allocatesAndFreesOnTheCheckAllocator(CheckContext& ctx) {
    std::pmr::vector<int> values(&ctx.allocator);
    for (int i = 0; i < 1000; ++i) values.push_back(i);
    P3_TRY(ctx, selfcheck::expect(values.back() == 999));
    return CheckError::none;
}

CheckError comparesWithinATolerance(CheckContext& ctx) {
    P3_TRY(ctx, selfcheck::expectApproxEqAbs(0.1 + 0.2, 0.3, 1e-15));
    return CheckError::none;
}

constexpr selfcheck::Check checks[] = {
    {"consumer.test.allocator", allocatesAndFreesOnTheCheckAllocator},
    {"consumer.test.tolerance", comparesWithinATolerance},
};

}  // namespace

int main(int argc, char** argv) {
    // A runner that goes away must not kill the program mid-reply.
    std::signal(SIGPIPE, SIG_IGN);
    return selfcheck::runMain(argc, argv, checks);
}
