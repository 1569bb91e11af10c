/*
 * Runs a child program with its three standard streams on pipes, feeds it input and collects its
 * output under a deadline, and builds and parses the length-prefixed messages the self-check tests
 * exchange. runProcess makes the pipes, spawns through posix_spawn with SIGPIPE reset and no
 * signals blocked for the child, closes the parent's copies of the child's ends, then polls until
 * both output pipes reach end of file or the deadline passes and the child is killed. Fd and
 * SpawnSetup release their resources on every exit, including exceptions from throwErrno. In wire
 * every integer is four bytes, low byte first, and a message is tag, body length, body.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <system_error>

namespace cli_test {
namespace {

[[noreturn]] void throwErrno(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Non-copyable owner of one descriptor, -1 meaning none; reset closes the held one before taking
// the new one.
class Fd {
public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool open() const noexcept { return fd_ >= 0; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

void makePipe(Pipe& p) {
    int fds[2];
    // Close-on-exec: the child must hold only the ends it is given, or it would
    // keep its own standard input open and never see its end.
    if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "pipe2");
    p.read_end.reset(fds[0]);
    p.write_end.reset(fds[1]);
}

// Owns the spawn attributes and file actions for the duration of one spawn.
class SpawnSetup {
public:
    // If the attribute init fails, the already initialised actions are destroyed here, since a
    // throwing constructor never runs the destructor.
    SpawnSetup() {
        if (const int e = ::posix_spawn_file_actions_init(&actions_)) throwErrno(e, "posix_spawn_file_actions_init");
        if (const int e = ::posix_spawnattr_init(&attr_)) {
            ::posix_spawn_file_actions_destroy(&actions_);
            throwErrno(e, "posix_spawnattr_init");
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attr_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    // Public so runProcess can hand their addresses to the posix_spawn calls.
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

void ignoreSigpipeOnce() {
    // A child that stops reading early turns our next write into EPIPE; that
    // must be an error code here, not a signal that ends the test program.
    static const bool done = [] {
        // The static initialiser runs once per process, so later calls do nothing.
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
        return true;
    }();
    (void)done;
}

// Retries on EINTR and returns the raw status for the W* macros.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throwErrno(errno, "waitpid");
    }
    return status;
}

// Reads one chunk of up to 64 KiB. At end of file or on a real error it closes the Fd and returns
// false, which removes that stream from the poll loop; EINTR and EAGAIN leave it open.
bool readInto(Fd& fd, std::string& out) {
    char buffer[65536];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    fd.reset();
    return false;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                         const RunOptions& options) {
    ignoreSigpipeOnce();
    Pipe in, out, err;
    makePipe(in);
    makePipe(out);
    makePipe(err);

    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(&setup.actions_, in.read_end.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions_, out.write_end.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions_, err.write_end.get(), STDERR_FILENO);
    // The child starts with SIGPIPE at its default, whatever this process did with it.
    sigset_t default_signals;
    ::sigemptyset(&default_signals);
    ::sigaddset(&default_signals, SIGPIPE);
    // An empty mask, so the child runs with no signals blocked.
    sigset_t no_signals;
    ::sigemptyset(&no_signals);
    ::posix_spawnattr_setsigdefault(&setup.attr_, &default_signals);
    ::posix_spawnattr_setsigmask(&setup.attr_, &no_signals);
    ::posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    // argv points into storage's strings, which must therefore stay alive and unmodified until
    // posix_spawn returns; environ passes this process's environment on.
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (const int e = ::posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attr_, argv.data(), environ)) {
        throwErrno(e, "posix_spawn");
    }
    // Closing the parent's copies of the child's ends is what lets the reads see end of file once
    // the child exits.
    in.read_end.reset();
    out.write_end.reset();
    err.write_end.reset();

    ProcessResult result;
    ::fcntl(in.write_end.get(), F_SETFL, O_NONBLOCK);
    // With no input the child's stdin is closed at once, so it reads end of file, unless
    // keep_stdin_open asks otherwise.
    if (input.empty() && !options.keep_stdin_open) in.write_end.reset();

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // The loop ends when both output pipes reach end of file, not when the child exits, so any
    // process still holding their write ends keeps it running until the deadline.
    while (out.read_end.open() || err.read_end.open()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The milliseconds are truncated, so with under 1 ms left the count is 0 and the child is
        // killed; the break leads to the reaping waitFor below.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        // Under keep_stdin_open the write end can stay open with nothing left to send; it is then
        // not polled.
        const bool writing = in.write_end.open() && !input.empty();
        if (writing) fds[count++] = {in.write_end.get(), POLLOUT, 0};
        if (out.read_end.open()) fds[count++] = {out.read_end.get(), POLLIN, 0};
        if (err.read_end.open()) fds[count++] = {err.read_end.get(), POLLIN, 0};
        const int ready = ::poll(fds, count, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::kill(pid, SIGKILL);
            waitFor(pid);
            throwErrno(e, "poll");
        }
        for (nfds_t i = 0; i < count; ++i) {
            // revents may report POLLHUP or POLLERR rather than POLLIN; readInto then sees end of
            // file or the error and closes the stream.
            if (fds[i].revents == 0) continue;
            if (writing && fds[i].fd == in.write_end.get()) {
                const ssize_t n = ::write(in.write_end.get(), input.data(), input.size());
                if (n > 0) {
                    input.remove_prefix(static_cast<std::size_t>(n));
                } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    input = {};  // the child closed its input; the rest stays unsent
                    in.write_end.reset();
                }
                // Once all input is sent, closing stdin lets the child see end of file.
                if (input.empty() && !options.keep_stdin_open) in.write_end.reset();
            } else if (fds[i].fd == out.read_end.get()) {
                readInto(out.read_end, result.out);
            } else if (fds[i].fd == err.read_end.get()) {
                readInto(err.read_end, result.err);
            }
        }
    }
    // Closing stdin before waiting lets a child still reading under keep_stdin_open see end of
    // file and exit, so waitFor cannot hang on it.
    in.write_end.reset();
    out.read_end.reset();
    err.read_end.reset();

    const int status = waitFor(pid);
    // Each field is set only for its own kind of ending and otherwise keeps its ProcessResult
    // default.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    return result;
}

namespace wire {
namespace {

// Low byte first, read from byte 3 down: bytes 01 02 00 00 give 0x0201 = 513. The caller must
// supply at least 4 bytes.
std::uint32_t readU32(std::string_view bytes) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

}  // namespace

// Emits the low byte first, so 513 becomes 01 02 00 00.
std::string u32(std::uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xffu);
    return out;
}

std::string header(std::uint32_t tag, std::uint32_t body_length) { return u32(tag) + u32(body_length); }

std::string message(std::uint32_t tag, std::string_view body) {
    std::string out = header(tag, static_cast<std::uint32_t>(body.size()));
    out += body;
    return out;
}

std::string exitRequest() { return message(request_exit, {}); }
std::string metadataRequest() { return message(request_query_test_metadata, {}); }
std::string runTestRequest(std::uint32_t index) { return message(request_run_test, u32(index)); }

Reply hello(std::string_view text) { return {reply_hello, std::string(text)}; }

// The body is the name count, then each name as its byte length followed by its bytes: {"ab"}
// gives 01 00 00 00, 02 00 00 00, 'a', 'b'.
Reply testMetadata(const std::vector<std::string>& names) {
    std::string body = u32(static_cast<std::uint32_t>(names.size()));
    for (const std::string& name : names) {
        body += u32(static_cast<std::uint32_t>(name.size()));
        body += name;
    }
    return {reply_test_metadata, body};
}

// A 12-byte body: index, flags, logged error count.
Reply testResults(std::uint32_t index, std::uint32_t flags, std::uint32_t logged_errors) {
    return {reply_test_results, u32(index) + u32(flags) + u32(logged_errors)};
}

// Splits a byte stream into whole messages and stops at the first incomplete header or body;
// trailing_bytes counts what is left, e.g. 15 after a message cut at 15 of its 20 bytes.
ParsedReplies parseReplies(std::string_view bytes) {
    ParsedReplies parsed;
    while (bytes.size() >= 8) {
        const std::uint32_t length = readU32(bytes.substr(4));
        // Comparing against size - 8 rather than adding 8 to length keeps a huge claimed length
        // from overflowing the sum.
        if (bytes.size() - 8 < length) break;
        parsed.replies.push_back({readU32(bytes), std::string(bytes.substr(8, length))});
        bytes.remove_prefix(8 + std::size_t{length});
    }
    parsed.trailing_bytes = bytes.size();
    return parsed;
}

// googletest finds this PrintTo through argument-dependent lookup and uses it when an assertion
// prints a Reply.
void PrintTo(const Reply& reply, std::ostream* os) {
    std::string_view body = reply.body;
    switch (reply.tag) {
        case reply_hello: *os << "hello \"" << body << '"'; return;
        case reply_test_results:
            // Only a 12-byte body is decoded; any other size falls through to the generic tag
            // line.
            if (body.size() == 12) {
                *os << "test_results {index " << readU32(body) << ", flags " << readU32(body.substr(4)) << ", logged "
                    << readU32(body.substr(8)) << '}';
                return;
            }
            break;
        case reply_test_metadata:
            if (body.size() >= 4) {
                std::uint32_t count = readU32(body);
                body.remove_prefix(4);
                *os << "test_metadata [" << count << ':';
                // Stops after count names or when fewer than 4 bytes remain; a length past the end
                // prints what bytes there are.
                for (; count > 0 && body.size() >= 4; --count) {
                    const std::uint32_t length = readU32(body);
                    body.remove_prefix(4);
                    *os << " \"" << body.substr(0, length) << '"';
                    body.remove_prefix(std::min<std::size_t>(length, body.size()));
                }
                // Names short of the count, or bytes left over, mark the body as malformed.
                if (count != 0 || !body.empty()) *os << " (malformed)";
                *os << ']';
                return;
            }
            break;
        default: break;
    }
    *os << "tag " << reply.tag << " with " << reply.body.size() << " body bytes";
}

}  // namespace wire
}  // namespace cli_test
