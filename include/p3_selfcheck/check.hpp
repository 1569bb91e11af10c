#pragma once
// What a self-check is: a named function that ends with success or one error,
// and the assertions it judges results with. This is all a module's checks
// need; running them is the driver's business (<p3_selfcheck/driver.hpp>).

#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>

#include "p3_selfcheck_api/export.hpp"

namespace selfcheck {

/// How a check ended. Returned by value and marked [[nodiscard]], so an
/// assertion whose result is dropped does not compile under -Werror.
enum class [[nodiscard]] CheckError : std::uint8_t{
    none, test_unexpected_result, test_expected_approx_eq_abs, out_of_memory, skip,
};

/// The name the report prints for an error ("TestUnexpectedResult", ...).
[[nodiscard]] P3_SELFCHECK_API_EXPORT std::string_view errorName(CheckError error) noexcept;

/// A place in the source. Filled through default arguments, which works in
/// both g++ 12 and clang 14 (the latter has no std::source_location with
/// libstdc++ 12).
struct SourceSite {
    const char* file;
    const char* function;
    std::uint32_t line;

    [[nodiscard]] static constexpr SourceSite current(const char* file = __builtin_FILE(),
                                                      const char* function = __builtin_FUNCTION(),
                                                      std::uint32_t line = __builtin_LINE()) noexcept {
        return {file, function, line};
    }
};

/// The call sites an error was passed up through, innermost (the failed
/// assertion) first. Holds at most `capacity` sites; deeper chains keep the
/// innermost ones and count the rest as dropped.
class ErrorTrace {
public:
    static constexpr std::size_t capacity = 32;

    void push(const SourceSite& site) noexcept {
        if (size_ < capacity) {
            sites_[size_++] = site;
        } else {
            ++dropped_;
        }
    }
    void clear() noexcept {
        size_ = 0;
        dropped_ = 0;
    }
    [[nodiscard]] std::span<const SourceSite> sites() const noexcept { return {sites_.data(), size_}; }
    [[nodiscard]] std::size_t dropped() const noexcept { return dropped_; }

private:
    std::array<SourceSite, capacity> sites_{};
    std::size_t size_ = 0;
    std::size_t dropped_ = 0;
};

/// What the driver hands each check: a fresh leak-checked allocator, seen only
/// as a memory resource, and the trace that P3_TRY fills while an error travels up.
struct CheckContext {
    std::pmr::memory_resource& allocator;
    ErrorTrace& trace;
};

/// One registry entry.
struct Check {
    std::string_view name;
    CheckError (*run)(CheckContext&);
};

/// `expect(condition)`: holds when `condition` is true, else
/// TestUnexpectedResult. Prints nothing.
[[nodiscard]] constexpr CheckError expect(bool condition) noexcept {
    return condition ? CheckError::none : CheckError::test_unexpected_result;
}

/// Holds when `expected == actual`, or when neither is NaN and
/// |expected − actual| ≤ tolerance in double precision. On failure writes
/// "actual {}, not within absolute tolerance {} of expected {}" to standard
/// error and returns TestExpectedApproxEqAbs.
/// Precondition: tolerance ≥ 0 and not NaN; a violating tolerance fails the
/// assertion with its own message rather than passing silently.
[[nodiscard]] P3_SELFCHECK_API_EXPORT CheckError expectApproxEqAbs(double expected, double actual,
                                                                   double tolerance) noexcept;

/// The single-precision form: the difference is rounded to single precision.
[[nodiscard]] P3_SELFCHECK_API_EXPORT CheckError expectApproxEqAbs(float expected, float actual,
                                                                   float tolerance) noexcept;

}  // namespace selfcheck

/// Evaluates a CheckError expression; on error records this call site in the
/// context's trace and returns the error from the enclosing function. The
/// chain of these sites is the failure trace the driver prints.
#define P3_TRY(ctx, expr)                                                                                           \
    do {                                                                                                            \
        if (const ::selfcheck::CheckError p3_try_error_ = (expr); p3_try_error_ != ::selfcheck::CheckError::none) { \
            (ctx).trace.push(::selfcheck::SourceSite::current());                                                   \
            return p3_try_error_;                                                                                   \
        }                                                                                                           \
    } while (false)
