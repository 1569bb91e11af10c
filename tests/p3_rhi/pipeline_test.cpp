// Pipeline handles and depth state: validity depends on the number alone, and
// the depth fields are independent of one another.

#include "p3_rhi/pipeline.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>

#include "enum_values.hpp"

namespace {

using rhi_test::numberedInOrder;
using rhi_test::oneByteEnum;

using p3_rhi::BlendFactor;
using p3_rhi::CompareOp;
using p3_rhi::DepthState;
using p3_rhi::PipelineId;
using p3_rhi::PipelineType;
using p3_rhi::PrimitiveTopology;

// Each of the four enums must be one byte wide, and each list of enumerators is checked with
// numberedInOrder; these are static_asserts, so a failure stops the build before any test runs.
static_assert(oneByteEnum<PipelineType> && oneByteEnum<PrimitiveTopology> && oneByteEnum<BlendFactor> &&
              oneByteEnum<CompareOp>);
static_assert(numberedInOrder({PipelineType::graphics, PipelineType::compute, PipelineType::p3_projective}));
static_assert(numberedInOrder({PrimitiveTopology::point_list, PrimitiveTopology::line_list,
                               PrimitiveTopology::line_strip, PrimitiveTopology::triangle_list,
                               PrimitiveTopology::triangle_strip, PrimitiveTopology::geodesic_list}));
static_assert(numberedInOrder({BlendFactor::zero, BlendFactor::one, BlendFactor::src_alpha,
                               BlendFactor::one_minus_src_alpha}));
static_assert(numberedInOrder({CompareOp::never, CompareOp::less, CompareOp::equal, CompareOp::less_equal,
                               CompareOp::greater, CompareOp::not_equal, CompareOp::greater_equal, CompareOp::always}));

// Every factory is tried with every number, twelve cases in all: 0 must come out invalid and 1,
// 2^32 and the largest uint64 valid, whatever the kind, while the type always matches the factory
// and the number is stored unchanged.
TEST(PipelineId, validityDependsOnTheNumberAloneInEveryKind) {
    struct Kind {
        const char* name;
        // make points at the static factory for the kind, such as PipelineId::graphics, which
        // takes the number.
        PipelineId (*make)(std::uint64_t);
        PipelineType type;
    };
    const Kind kinds[] = {
        {"graphics", PipelineId::graphics, PipelineType::graphics},
        {"compute", PipelineId::compute, PipelineType::compute},
        {"p3_projective", PipelineId::p3Projective, PipelineType::p3_projective},
    };
    struct Number {
        std::uint64_t value;
        bool valid;
    };
    // 2^32 catches a number cut to 32 bits: its low 32 bits are 0, so a cut number would read as
    // invalid.
    const Number numbers[] = {
        {0, false}, {1, true}, {std::uint64_t{1} << 32, true}, {std::numeric_limits<std::uint64_t>::max(), true}};
    for (const Kind& k : kinds) {
        for (const Number& n : numbers) {
            // Names the kind and number, so a failure says which of the twelve combinations it
            // came from.
            SCOPED_TRACE(testing::Message() << k.name << " " << n.value);
            const PipelineId id = k.make(n.value);
            EXPECT_EQ(id.type, k.type);
            EXPECT_EQ(id.number, n.value);
            EXPECT_EQ(id.isValid(), n.valid);
        }
    }
}

TEST(DepthState, defaultsAreTestWriteLessWithoutFsDepth) {
    // constexpr also requires the default DepthState to be a constant expression, so a
    // non-constant default would fail to build.
    constexpr DepthState d{};
    EXPECT_TRUE(d.depth_test);
    EXPECT_TRUE(d.depth_write);
    EXPECT_EQ(d.depth_compare, CompareOp::less);
    EXPECT_FALSE(d.fs_depth);
}

// The expected values are aggregates in member order, depth_test, depth_write, depth_compare and
// fs_depth, as the rows show, and all four fields are compared, so a change that spills into
// another field fails.
TEST(DepthState, settingOneFieldLeavesTheOthers) {
    struct Row {
        const char* name;
        // A std::function lets one row set several fields, as the last row does.
        std::function<void(DepthState&)> set;
        DepthState expected;
    };
    const Row rows[] = {
        {"fs_depth on", [](DepthState& d) { d.fs_depth = true; }, {true, true, CompareOp::less, true}},
        {"depth_test off", [](DepthState& d) { d.depth_test = false; }, {false, true, CompareOp::less, false}},
        {"depth_write off", [](DepthState& d) { d.depth_write = false; }, {true, false, CompareOp::less, false}},
        {"compare always",
         [](DepthState& d) { d.depth_compare = CompareOp::always; },
         {true, true, CompareOp::always, false}},
        {"fs_depth on, then compare greater",
         [](DepthState& d) {
             // Two fields set one after the other: changing the comparison after fs_depth must
             // leave fs_depth on.
             d.fs_depth = true;
             d.depth_compare = CompareOp::greater;
         },
         {true, true, CompareOp::greater, true}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from a fresh default, so no row sees another's changes.
        DepthState d{};
        r.set(d);
        EXPECT_EQ(d.depth_test, r.expected.depth_test);
        EXPECT_EQ(d.depth_write, r.expected.depth_write);
        EXPECT_EQ(d.depth_compare, r.expected.depth_compare);
        EXPECT_EQ(d.fs_depth, r.expected.fs_depth);
    }
}

}  // namespace
