// A self-check program whose checks print to standard output every way a
// check might: through std::cout, through C stdio, and with write(1, ...).
// Run in server mode, none of it may reach the replies.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "p3_selfcheck/driver.hpp"

namespace {

using selfcheck::CheckContext;
using selfcheck::CheckError;

CheckError printsThroughCout(CheckContext&) {
    std::cout << "cout flushed" << std::endl;
    std::cout << "cout left in the buffer\n";
    return CheckError::none;
}

CheckError printsThroughStdio(CheckContext&) {
    std::printf("printf left in the buffer\n");
    std::puts("puts left in the buffer");
    return CheckError::none;
}

CheckError writesToDescriptorOne(CheckContext&) {
    constexpr char text[] = "raw write to fd 1\n";
    return selfcheck::expect(::write(STDOUT_FILENO, text, sizeof text - 1) == sizeof text - 1);
}

CheckError printsThenFails(CheckContext& ctx) {
    std::cout << "cout before a failure" << std::endl;
    P3_TRY(ctx, selfcheck::expect(false));
    return CheckError::none;
}

constexpr selfcheck::Check checks[] = {
    {"noisy.cout", printsThroughCout},
    {"noisy.stdio", printsThroughStdio},
    {"noisy.write", writesToDescriptorOne},
    {"noisy.fails", printsThenFails},
};

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    return selfcheck::runMain(argc, argv, checks);
}
