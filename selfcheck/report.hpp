#pragma once
// The old in-tree path of "p3_selfcheck/report.hpp", for code not yet including that.
#include "p3_selfcheck/report.hpp"
