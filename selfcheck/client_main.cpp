// p3_selfcheck_client: runs one self-check of a p3_selfcheck executable through
// its server mode, the way a build runner would, so that every check can be a
// test of its own (CTest registers one per check).
//
//   p3_selfcheck_client SELFCHECK --list       the registered names, one per line
//   p3_selfcheck_client SELFCHECK --run INDEX  runs check INDEX (0-based); exit
//       status 0 if it passed without leaking or logging an error, 77 if it was
//       skipped, 1 otherwise. The check's own report goes to standard error.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "selfcheck/protocol.hpp"

namespace {

namespace protocol = selfcheck::protocol;

constexpr int skipped_status = 77;

int fail(const std::string& message) {
    std::fprintf(stderr, "p3_selfcheck_client: %s\n", message.c_str());
    return 1;
}

// Starts `program --listen=-`, writes `input` to it, returns everything it wrote to standard output.
bool converse(const char* program, const std::string& input, std::string& output, int& status) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    char listen[] = "--listen=-";
    std::string path = program;
    char* argv[] = {path.data(), listen, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (spawned != 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        errno = spawned;
        return false;
    }
    // The requests are a few bytes and the server reads them before it answers much,
    // so writing them all first cannot fill both pipes at once.
    std::string_view pending = input;
    while (!pending.empty()) {
        const ssize_t n = ::write(to_child[1], pending.data(), pending.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(to_child[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(from_child[0]);
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {}
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return true;
}

// Everything the server wrote, as replies; a torn or malformed one is an error.
bool decodeReplies(const std::string& output, std::vector<protocol::Reply>& replies, std::string& error) {
    std::span<const std::byte> rest = std::as_bytes(std::span(output.data(), output.size()));
    while (!rest.empty()) {
        const protocol::DecodeReplyResult result = protocol::decodeReply(rest);
        if (const auto* decoded = std::get_if<protocol::DecodedReply>(&result)) {
            replies.push_back(decoded->reply);
            rest = rest.subspan(decoded->consumed);
        } else if (const auto* bad = std::get_if<protocol::ProtocolError>(&result)) {
            error = "malformed reply: " + bad->message;
            return false;
        } else {
            error = "the server's output ends inside a reply";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The server may exit before reading all requests; the failed write must not kill us.
    ::signal(SIGPIPE, SIG_IGN);
    const std::string_view mode = argc >= 3 ? argv[2] : "";
    std::uint32_t index = 0;
    if (mode == "--run" && argc == 4) {
        const std::string_view text = argv[3];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
        if (error != std::errc() || end != text.data() + text.size()) return fail("INDEX must be a number");
    } else if (!(mode == "--list" && argc == 3)) {
        std::fprintf(stderr, "usage: p3_selfcheck_client SELFCHECK --list | --run INDEX\n");
        return 2;
    }

    std::string input = protocol::encodeQueryTestMetadata();
    if (mode == "--run") input += protocol::encodeRunTest(index);
    input += protocol::encodeExit();

    std::string output;
    int status = 0;
    if (!converse(argv[1], input, output, status))
        return fail(std::string("cannot run ") + argv[1] + ": " + std::strerror(errno));
    std::vector<protocol::Reply> replies;
    std::string error;
    if (!decodeReplies(output, replies, error)) return fail(error);
    const auto* metadata = replies.size() >= 2 && std::holds_alternative<protocol::Hello>(replies[0])
                               ? std::get_if<protocol::TestMetadata>(&replies[1])
                               : nullptr;
    if (metadata == nullptr) {
        return fail("the server did not answer as expected (status " + std::to_string(status) + ")");
    }
    const std::vector<std::string>& registered = metadata->names;
    if (mode == "--list") {
        if (status != 0 || replies.size() != 2) return fail("the server did not end the session as expected");
        for (const std::string& name : registered) std::printf("%s\n", name.c_str());
        return 0;
    }

    // The server refuses an index outside its registry; saying so beats its exit status.
    if (index >= registered.size()) {
        return fail("INDEX " + std::to_string(index) + " is out of range: " + argv[1] + " registers " +
                    std::to_string(registered.size()) + " checks");
    }
    const auto* results = replies.size() == 3 ? std::get_if<protocol::TestResults>(&replies[2]) : nullptr;
    if (status != 0 || results == nullptr) {
        return fail("the server did not answer as expected (status " + std::to_string(status) + ")");
    }
    if (results->index >= registered.size()) {
        return fail("test_results reply for check " + std::to_string(results->index) + ", but the server registers " +
                    std::to_string(registered.size()) + " checks");
    }
    if (results->index != index) {
        return fail("test_results reply for check " + std::to_string(results->index) + ", but check " +
                    std::to_string(index) + " was asked for");
    }
    const bool failed = (results->flags & protocol::flag_failed) != 0;
    const bool skipped = (results->flags & protocol::flag_skipped) != 0;
    const bool leaked = (results->flags & protocol::flag_leaked) != 0;
    std::printf("%s: %s%s, %u errors logged\n", registered[index].c_str(),
                failed    ? "FAIL"
                : skipped ? "SKIP"
                          : "OK",
                leaked ? ", leaked memory" : "", results->logged_errors);
    if (failed || leaked || results->logged_errors != 0) return 1;
    return skipped ? skipped_status : 0;
}
