// Compiled with -DP3_FLOAT_CONTROLS, a shader declares that its doubles keep subnormals, keep the sign of
// zero, infinities and NaN, and round to nearest even. Such a variant may run only on a device that reports
// shaderDenormPreserveFloat64, shaderSignedZeroInfNanPreserveFloat64 and shaderRoundingModeRTEFloat64.
#ifdef P3_FLOAT_CONTROLS
#extension GL_EXT_spirv_intrinsics : require
spirv_execution_mode(capabilities = [4464], 4459, 64);  // DenormPreserve 64
spirv_execution_mode(capabilities = [4466], 4461, 64);  // SignedZeroInfNanPreserve 64
spirv_execution_mode(capabilities = [4467], 4462, 64);  // RoundingModeRTE 64
#endif
