// The one place that lists the modules whose checks the executable runs, and
// in which order. No static self-registration: the order is part of the report.

#include "registry.hpp"

#include <vector>

#include "p3_kernel/self_checks.hpp"
#include "p3_rhi/self_checks.hpp"

namespace selfcheck {

std::span<const Check> registry() {
    static const std::vector<Check> checks = [] {
        std::vector<Check> all;
        for (const auto module : {p3_rhi::selfChecks(), p3_kernel::selfChecks()})
            all.insert(all.end(), module.begin(), module.end());
        return all;
    }();
    return checks;
}

}  // namespace selfcheck
