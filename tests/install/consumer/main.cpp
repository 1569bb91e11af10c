// A first program against the installed package: points, transformations and a frame through the public
// headers only.
#include <p3_kernel/builders.hpp>
#include <p3_kernel/hom_vec4.hpp>
#include <p3_kernel/io.hpp>
#include <p3_kernel/pgl4.hpp>
#include <p3_rhi/frame_graph.hpp>
#include <p3_rhi/resources.hpp>

#include <cstdio>
#include <memory_resource>
#include <sstream>

int main() {
    using p3_kernel::HomVec4;
    using p3_kernel::PGL4;
    // The norm of (3,0,0,4) is 5, giving (0.6, 0, 0, 0.8); cartesian3 of (2,4,6,2) divides by w to
    // (1,2,3); (-2,-4,-6,-8) is the same point scaled by -2.
    const HomVec4 n = HomVec4::init(3, 0, 0, 4).normalize();
    const auto c = HomVec4::init(2, 4, 6, 2).cartesian3();
    bool ok = n.x == 0.6 && n.w == 0.8 && c[0] == 1.0 && c[1] == 2.0 && c[2] == 3.0 &&
              HomVec4::init(1, 2, 3, 4).isSamePoint(HomVec4::init(-2, -4, -6, -8), 1e-8) &&
              HomVec4::init(1, 1, 7, 1).pickBestCard() == p3_kernel::AffineCard::UZ;

    // Scale first, then translate; the inverse undoes both and says how it got there.
    const PGL4 m = p3_kernel::pglTranslate(10, 20, 30) * p3_kernel::pglScale(2, 2, 2);
    // The rightmost factor acts first: (1,2,3) scales to (2,4,6), then translates to (12,24,36),
    // the text checked below.
    const HomVec4 moved = m * HomVec4::fromCartesian(1, 2, 3);
    // With tolerance 0 the result must still report converged within the 40-iteration cap.
    const p3_kernel::InverseReport inverse = m.inverseWithReport(0.0, 40);
    std::ostringstream printed;
    printed << moved;
    ok = ok && printed.str() == "HomVec4(12, 24, 36, 1)" && inverse.converged && inverse.iterations < 40 &&
         (inverse.inverse * moved).isSamePoint(HomVec4::fromCartesian(1, 2, 3), 1e-12);

    p3_rhi::FrameGraph graph = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
    // 320 bytes is 10 positions of 32 bytes each.
    ok = ok && graph.addPass({"clear", {}, {}, {}, p3_rhi::PassType::clear}) == p3_rhi::AllocError::none &&
         graph.passCount() == 1 && p3_rhi::BufferDescriptor::initP3Positions(10).size == 320 &&
         p3_rhi::BufferId::invalid() == p3_rhi::BufferId{};

    std::printf("%s\n", ok ? "consumer ok" : "consumer: unexpected result");
    // The exit status mirrors the printed verdict, so the install test can go by status alone.
    return ok ? 0 : 1;
}
