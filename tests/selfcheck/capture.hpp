#pragma once
// Captures what the code under test writes to standard error (the report channel).

#include <gtest/gtest.h>

#include <string>

namespace selfcheck_test {

template <class F>
std::string captureStderr(F&& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

}  // namespace selfcheck_test
