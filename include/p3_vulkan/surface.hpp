#pragma once
// The per-vertex attributes and lighting of surfaces are in lighting.hpp; this include keeps working.
#include "p3_vulkan/lighting.hpp"
