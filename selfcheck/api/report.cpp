/*
 * Serialises report output to standard error under one mutex, so lines from several threads do not
 * interleave, and keeps at most one transient progress line. showProgress writes that line without
 * a newline, and the next writeReport, showProgress or clearProgress first erases it. log filters
 * by an atomic threshold and counts err messages whether or not they are printed. The append
 * helpers format numbers with std::to_chars into the caller's string.
 */
#include "p3_selfcheck/report.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>

namespace selfcheck {
namespace {

// A function-local static is built on first use, so reporting works even during another file's
// static initialisation.
std::mutex& reportMutex() noexcept {
    static std::mutex mutex;
    return mutex;
}

bool progress_shown = false;  // guarded by reportMutex()
std::atomic<LogLevel> threshold{LogLevel::warn};
std::atomic<std::uint64_t> logged_errors{0};

void writeAll(std::string_view text) noexcept {
    while (!text.empty()) {
        // write may be partial, so the rest is resent; EINTR retries, and any other failure or a
        // zero write gives up.
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // ignored: the report is best effort
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void eraseProgressLocked() noexcept {
    if (progress_shown) {
        // A carriage return goes back to column 0 and ESC [K clears to the end of the line; this
        // erases the progress text only if it did not wrap.
        writeAll("\r\x1b[K");
        progress_shown = false;
    }
}

std::string_view levelName(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::err: return "err";
        case LogLevel::warn: return "warn";
        case LogLevel::info: return "info";
        case LogLevel::debug: return "debug";
    }
    return "?";
}

template <class T>
void appendChars(std::string& out, T value, auto... format) {
    // 64 bytes hold any scientific double, about 24 characters, and any 64-bit integer in base 10
    // or 16.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format...);
    out.append(buffer, result.ptr);
}

}  // namespace

void writeReport(std::string_view text) noexcept {
    const std::lock_guard lock(reportMutex());
    eraseProgressLocked();
    writeAll(text);
}

namespace {

// Cuts `text` to fewer code points than the terminal has columns: a wrapped
// progress line could not be erased by returning to the start of the line.
std::string_view fitTerminalWidth(std::string_view text) noexcept {
    winsize size{};
    // A failing ioctl, as when standard error is not a terminal, or a reported width of 0 leaves
    // the text uncut.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return text;
    std::size_t code_points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted. The text is
        // cut before the code point that would reach ws_col, so 80 columns keep at most 79 code
        // points.
        if ((byte & 0xc0u) != 0x80u && ++code_points == size.ws_col) return text.substr(0, i);
    }
    return text;
}

}  // namespace

void showProgress(std::string_view text) noexcept {
    const std::lock_guard lock(reportMutex());
    eraseProgressLocked();
    writeAll(fitTerminalWidth(text));
    // Set after the write, so the next output erases this line first.
    progress_shown = true;
}

void clearProgress() noexcept {
    const std::lock_guard lock(reportMutex());
    eraseProgressLocked();
}

void setLogThreshold(LogLevel level) noexcept { threshold.store(level); }
LogLevel logThreshold() noexcept { return threshold.load(); }

void log(LogLevel level, std::string_view scope, std::string_view message) noexcept {
    if (level == LogLevel::err) {
        // The count saturates at the maximum instead of wrapping; a failed compare_exchange_weak
        // reloads count and retries. It runs before the threshold test, so filtered errors still
        // count.
        std::uint64_t count = logged_errors.load();
        while (count != std::numeric_limits<std::uint64_t>::max() &&
               !logged_errors.compare_exchange_weak(count, count + 1)) {}
    }
    if (level > logThreshold()) return;
    try {
        std::string line;
        line.reserve(scope.size() + message.size() + 16);
        // The line reads "[scope] (level): message", for example "[gpa] (err): ...".
        line.append("[").append(scope).append("] (").append(levelName(level)).append("): ");
        line.append(message).append("\n");
        writeReport(line);
    } catch (...) {
        // Out of memory while formatting: the line is lost, the count is not.
    }
}

std::uint64_t loggedErrorCount() noexcept { return logged_errors.load(); }
void resetLoggedErrorCount() noexcept { logged_errors.store(0); }
void detail::setLoggedErrorCount(std::uint64_t value) noexcept { logged_errors.store(value); }

void appendScientific(std::string& out, double value) { appendChars(out, value, std::chars_format::scientific); }
void appendScientific(std::string& out, float value) { appendChars(out, value, std::chars_format::scientific); }
void appendDecimal(std::string& out, std::uint64_t value) { appendChars(out, value); }
void appendHex(std::string& out, std::uintptr_t value) { appendChars(out, value, 16); }

}  // namespace selfcheck
