/*
 * Tests the stream printing of HomVec4, PGL4 and related values. readNumbers pulls the printed
 * doubles back out of the text with from_chars. The tests then check three things: each value
 * reads back to the same bits whatever the stream's own settings, the exact text for special
 * values and a translation matrix, and a printed matrix rebuilt row by row through fromRowMajor
 * equals the original.
 */
#include "p3_kernel/io.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "p3_kernel/builders.hpp"

namespace {

using p3_kernel::HomVec4;
using p3_kernel::PGL4;

constexpr double inf = std::numeric_limits<double>::infinity();

// The numbers between the printer's punctuation, read back with from_chars.
std::vector<double> readNumbers(const std::string& text) {
    std::vector<double> numbers;
    const char* const end = text.data() + text.size();
    // Reading starts at the first bracket so the digit 4 in the type's name is not taken as a
    // number.
    const char* p = text.data() + text.find_first_of("([");  // past the type's name
    while (p < end) {
        // A digit, a minus sign or the first letter of inf or nan starts a number, since
        // from_chars also reads "inf", "-inf" and "nan"; commas, spaces and brackets are skipped
        // one character at a time.
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == 'i' || *p == 'n') {
            double v = 0;
            const auto r = std::from_chars(p, end, v);
            EXPECT_EQ(r.ec, std::errc{}) << "at: " << p;
            numbers.push_back(v);
            // Resuming after the parsed text keeps the exponent of, say, 1e-300 from being read
            // again as a second number.
            p = r.ptr;
        } else {
            ++p;
        }
    }
    return numbers;
}

TEST(Printer, writesTheShortestDigitsThatReadBackToTheSameBits) {
    const double awkward[] = {0.1,
                              1.0 / 3.0,
                              -0.0,
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::max(),
                              -2.2250738585072014e-308,
                              5838.4,
                              1e23,
                              inf,
                              -inf,
                              0.7853981633974483,
                              123456789012345680.0,
                              6.123233995736766e-17};
    for (const double a : awkward) {
        SCOPED_TRACE(a);
        // With a = 0.1 the vector holds 0.1, -0.1, 0.1/7 and 1, so negation and a rounded quotient
        // are printed as well.
        const HomVec4 v = HomVec4::init(a, -a, a / 7, 1.0);
        std::ostringstream os;
        // The stream's own settings must not matter.
        os << std::setprecision(3) << std::fixed << std::showpos;
        os << v;
        const std::vector<double> back = readNumbers(os.str());
        ASSERT_EQ(back.size(), 4u) << os.str();
        // Comparing bit patterns tells -0 from 0, which == would not.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back[0]), std::bit_cast<std::uint64_t>(v.x));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back[1]), std::bit_cast<std::uint64_t>(v.y));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back[2]), std::bit_cast<std::uint64_t>(v.z));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back[3]), std::bit_cast<std::uint64_t>(v.w));
    }
}

TEST(Printer, exactText) {
    const auto text = [](const auto& value) {
        std::ostringstream os;
        os << value;
        return os.str();
    };
    EXPECT_EQ(text(HomVec4::init(1, -0.0, 0.1, inf)), "HomVec4(1, -0, 0.1, inf)");
    EXPECT_EQ(text(HomVec4::init(std::numeric_limits<double>::quiet_NaN(), 1e-300, 2.5e10, -3)),
              "HomVec4(nan, 1e-300, 2.5e+10, -3)");
    // Rows as read on paper: the translation is the last column.
    EXPECT_EQ(text(p3_kernel::pglTranslate(10, 20, 30)),
              "PGL4[[1, 0, 0, 10], [0, 1, 0, 20], [0, 0, 1, 30], [0, 0, 0, 1]]");
    EXPECT_EQ(text(HomVec4::init(1, 0, 0, 0).pickBestCard()), "UX");
    EXPECT_EQ(text(p3_kernel::KernelPath::sse2), "sse2");
}

TEST(Printer, aMatrixReadsBackThroughFromRowMajor) {
    PGL4 m{};
    // Entries run from (0 − 7.5)/3·1e-5 = −2.5e-5 to (15 − 7.5)/3·1e-5 = 2.5e-5, and none is zero
    // because i − 7.5 never is.
    for (std::size_t i = 0; i < 16; ++i) m.data[i] = (static_cast<double>(i) - 7.5) / 3.0 * 1e-5;
    std::ostringstream os;
    // The classic locale keeps '.' as the decimal point, which from_chars expects.
    os.imbue(std::locale::classic());
    os << m;
    const std::vector<double> rows = readNumbers(os.str());
    ASSERT_EQ(rows.size(), 16u);
    p3_kernel::RowMajor4x4 read{};
    for (std::size_t r = 0; r < 4; ++r) {
        // The text lists rows in order, so number r*4 + c is row r, column c; index 6, for
        // example, is row 1, column 2.
        for (std::size_t c = 0; c < 4; ++c) read[r][c] = rows[r * 4 + c];
    }
    // Equality shows that the printed order and fromRowMajor agree, whatever order data is stored
    // in.
    EXPECT_EQ(PGL4::fromRowMajor(read), m);
}

}  // namespace
