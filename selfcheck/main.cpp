#include <csignal>

#include "p3_selfcheck/driver.hpp"
#include "registry.hpp"

int main(int argc, char** argv) {
    // A runner that goes away must not kill us mid-reply; the failed write says so.
    ::signal(SIGPIPE, SIG_IGN);
    return selfcheck::runMain(argc, argv, selfcheck::registry());
}
