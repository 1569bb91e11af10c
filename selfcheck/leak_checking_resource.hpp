#pragma once
// The old in-tree path of "p3_selfcheck/leak_checking_resource.hpp", for code not yet including that.
#include "p3_selfcheck/leak_checking_resource.hpp"
