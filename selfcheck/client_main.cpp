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
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t request_exit = 0;
constexpr std::uint32_t request_query_test_metadata = 1;
constexpr std::uint32_t request_run_test = 2;
constexpr std::uint32_t reply_hello = 0;
constexpr std::uint32_t reply_test_metadata = 1;
constexpr std::uint32_t reply_test_results = 2;
constexpr int skipped_status = 77;

void appendU32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xffu);
}

std::string request(std::uint32_t tag, std::string_view body = {}) {
    std::string out;
    appendU32(out, tag);
    appendU32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    return out;
}

bool readU32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    in.remove_prefix(4);
    return true;
}

struct Reply {
    std::uint32_t tag;
    std::string_view body;
};

std::vector<Reply> parseReplies(std::string_view in, bool& well_formed) {
    std::vector<Reply> replies;
    well_formed = true;
    while (!in.empty()) {
        std::uint32_t tag = 0, length = 0;
        if (!readU32(in, tag) || !readU32(in, length) || in.size() < length) {
            well_formed = false;
            break;
        }
        replies.push_back({tag, in.substr(0, length)});
        in.remove_prefix(length);
    }
    return replies;
}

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

std::vector<std::string> names(std::string_view body, bool& ok) {
    std::vector<std::string> out;
    std::uint32_t count = 0;
    ok = readU32(body, count);
    for (std::uint32_t i = 0; ok && i < count; ++i) {
        std::uint32_t length = 0;
        ok = readU32(body, length) && body.size() >= length;
        if (ok) {
            out.emplace_back(body.substr(0, length));
            body.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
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

    std::string input = request(request_query_test_metadata);
    if (mode == "--run") {
        std::string body;
        appendU32(body, index);
        input += request(request_run_test, body);
    }
    input += request(request_exit);

    std::string output;
    int status = 0;
    if (!converse(argv[1], input, output, status))
        return fail(std::string("cannot run ") + argv[1] + ": " + std::strerror(errno));
    bool well_formed = false;
    const std::vector<Reply> replies = parseReplies(output, well_formed);
    if (status != 0 || !well_formed || replies.size() < 2 || replies[0].tag != reply_hello ||
        replies[1].tag != reply_test_metadata) {
        return fail("the server did not answer as expected (status " + std::to_string(status) + ")");
    }
    bool ok = false;
    const std::vector<std::string> registered = names(replies[1].body, ok);
    if (!ok) return fail("malformed test_metadata reply");
    if (mode == "--list") {
        for (const std::string& name : registered) std::printf("%s\n", name.c_str());
        return 0;
    }

    std::string_view body = replies.size() == 3 && replies[2].tag == reply_test_results ? replies[2].body : "";
    std::uint32_t echoed = 0, flags = 0, logged = 0;
    if (!readU32(body, echoed) || !readU32(body, flags) || !readU32(body, logged) || echoed != index) {
        return fail("malformed test_results reply");
    }
    const bool failed = (flags & 1u) != 0, skipped = (flags & 2u) != 0, leaked = (flags & 4u) != 0;
    std::printf("%s: %s%s, %u errors logged\n", registered[index].c_str(),
                failed    ? "FAIL"
                : skipped ? "SKIP"
                          : "OK",
                leaked ? ", leaked memory" : "", logged);
    if (failed || leaked || logged != 0) return 1;
    return skipped ? skipped_status : 0;
}
