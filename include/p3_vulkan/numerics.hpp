#pragma once
// What a device guarantees of double-precision arithmetic in shaders.

namespace p3_vulkan {

/// What the device guarantees of double-precision arithmetic in shaders (Vulkan's float controls). The built-in
/// shaders compute correctly rounded division and square root by construction (a correction step from an
/// exactly computed residual), so their results equal the kernel's on any device that rounds to nearest even
/// and keeps subnormals, signed zeros, infinities and NaN in double precision; see the README.
struct Numerics {
    bool denorm_preserve_float64 = false;               ///< shaderDenormPreserveFloat64
    bool signed_zero_inf_nan_preserve_float64 = false;  ///< shaderSignedZeroInfNanPreserveFloat64
    bool rounding_mode_rte_float64 = false;             ///< shaderRoundingModeRTEFloat64
    /// The built-in shaders declare all three execution modes: the device supports each, and sets the denormal
    /// and rounding modes of doubles independently of other widths. Where it supports some, they declare those.
    bool modes_declared = false;
    bool shader_int64 = false;  ///< shaderInt64: enabled, so users' shaders may use 64-bit integers
};

}  // namespace p3_vulkan
