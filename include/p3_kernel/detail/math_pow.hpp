#pragma once
// p3's own pow: a fixed sequence of IEEE double operations, every product rounded before it is added, so the
// same bits come out on every C library, compiler and processor and in constant evaluation. Not part of the
// API: the public math header calls it.
//
// |x|^y = e^h with h = y·ln|x| as a double-double. ln|x| = e·ln 2 − ln c + 2·atanh(f), for |x| = 2^e·m with
// m in [0.707, 1.414), c from a table near 1/m and f = (m·c − 1)/(m·c + 1), |f| < 2^-9. An error of 2^-85 in h
// is one of 2^-85 relative in the result, and |h| stays below 2^10 unless the result overflows, so ln|x|
// keeps a relative error near 2^-95. e^h = 2^(k/256)·e^r, r = h − k·ln 2/256, |r| ≤ ln 2/512, from a table
// and a short Taylor series. Before its one rounding the result is within about 2^-80 of x^y. Where that
// leaves the rounding open (within 2^-20 ulp of a midpoint between two doubles, which random inputs reach
// once in 2^19 calls, and the small exact powers and their neighbours such as (1 − 2^-53)^-1 reach always),
// a comparison on the integers of x and y tells on which side of the midpoint x^y lies, or that it is the
// midpoint, and the result is correctly rounded. Only where those integers would pass 1152 bits (a y with
// more than 4 fraction bits, or a large |y| with an x of many bits) the approximation decides alone.
//
// The constants and tables come from tools/math_constants/pow_constants.cpp (MPFR), which prints them as
// below.

#include <bit>
#include <cstdint>

#include "p3_kernel/detail/double_double.hpp"
#include "p3_kernel/detail/fp.hpp"

namespace p3_kernel::detail {
P3_KERNEL_DETAIL_BEGIN

namespace pow_detail {
// ln 2: the exponent of x (|e| < 2^11) times either of the first two pieces is exact.
inline constexpr double kLn2[3] = {0x1.62e42fefa38p-1, 0x1.ef35793c768p-45, -0x1.9ff0342542fc3p-90};
// ln 2 / 256: the reduction index (|k| < 2^19) times either of the first two pieces is exact.
inline constexpr double kLn2By256[3] = {0x1.62e42fef8p-9, 0x1.1cf79abc8p-44, 0x1.e3b39803f2f6bp-80};
inline constexpr double kInvLn2By256 = 0x1.71547652b82fep+8;
// atanh(f)/f = 1 + f²/3 + f⁴/5 + f⁶/7 + f⁸/9 + …
inline constexpr DoubleDouble kAtanhC3 = {0x1.5555555555555p-2, 0x1.5555555555555p-56};
inline constexpr double kAtanhC5 = 0x1.999999999999ap-3;
inline constexpr double kAtanhC7 = 0x1.2492492492492p-3;
inline constexpr double kAtanhC9 = 0x1.c71c71c71c71cp-4;
// The fast path's ln(1 + r) − r + r²/2 = r³·(1/3 − r/4 + r²/5 − r³/6 + r⁴/7 − r⁵/8 + r⁶/9).
inline constexpr double kLnC[7] = {0x1.5555555555555p-2, -0x1p-2, 0x1.999999999999ap-3, -0x1.5555555555555p-3,
                                   0x1.2492492492492p-3, -0x1p-3, 0x1.c71c71c71c71cp-4};
// e^r = 1 + r + r²/2 + Σ r^n/n!: 1/n! for n in [3, 7].
inline constexpr double kExpC[5] = {0x1.5555555555555p-3, 0x1.5555555555555p-5, 0x1.1111111111111p-7,
                                    0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-13};
// For the significand m in [1, 2) with top 8 bits i, halved from i = 106 on: c near 1/m and −ln c.
struct LogEntry {
    double c;
    DoubleDouble minus_ln_c;
};
inline constexpr int kLogHalveFrom = 106;
inline constexpr LogEntry kLogTable[256] = {
    {0x1p+0, {0x0p+0, 0x0p+0}},
    {0x1.fd047ap-1, {0x1.7ee0c33d82f99p-8, 0x1.26159871d269ep-62}},
    {0x1.fb0c62p-1, {0x1.3e7258925a8c3p-7, 0x1.c40c3abc5586bp-61}},
    {0x1.f9182cp-1, {0x1.bcf6ec47438a8p-7, 0x1.94bda26d506eap-61}},
    {0x1.f727ccp-1, {0x1.1d7f9bf9eec52p-6, -0x1.220f70c7a6b32p-60}},
    {0x1.f53b3ap-1, {0x1.5c45ad3b8d391p-6, -0x1.5e16d2e72d8b4p-61}},
    {0x1.f35268p-1, {0x1.9ace80d1cc525p-6, -0x1.57ec6c6952835p-61}},
    {0x1.f16d4cp-1, {0x1.d91a6f8543ccdp-6, 0x1.d32c6b5a0b406p-60}},
    {0x1.ef8bdcp-1, {0x1.0b94eae1961ap-5, -0x1.86f0d4527703ep-61}},
    {0x1.edae0ap-1, {0x1.2a7ecc314e88cp-5, 0x1.a315cfa9fd4b2p-59}},
    {0x1.ebd3dp-1, {0x1.494acbb4d911dp-5, -0x1.dd6a40b78dde6p-59}},
    {0x1.e9fd22p-1, {0x1.67f93e994bddcp-5, -0x1.aa18d42023e0bp-60}},
    {0x1.e829f4p-1, {0x1.868a7c683f6dap-5, -0x1.204d3737e4c7ap-60}},
    {0x1.e65a3ep-1, {0x1.a4fe9baa3d23ap-5, -0x1.8c0202f4e5cd4p-59}},
    {0x1.e48df6p-1, {0x1.c355d61921f39p-5, -0x1.592a11cd48383p-60}},
    {0x1.e2c512p-1, {0x1.e19067527602cp-5, -0x1.12337fa345b07p-64}},
    {0x1.e0ff88p-1, {0x1.ffae8cd9b9308p-5, -0x1.12f676841c885p-59}},
    {0x1.df3d5p-1, {0x1.0ed831f55271cp-4, 0x1.392ada1b6f365p-60}},
    {0x1.dd7e5ep-1, {0x1.1dcb27e5b1946p-4, -0x1.460585790db92p-58}},
    {0x1.dbc2acp-1, {0x1.2cb0276f5de1fp-4, 0x1.ba532b6a28fe7p-59}},
    {0x1.da0a3p-1, {0x1.3b8752cb1b705p-4, -0x1.0b2972e725273p-58}},
    {0x1.d854ep-1, {0x1.4a50cd2a1b055p-4, 0x1.7b3dac6b220e9p-59}},
    {0x1.d6a2b4p-1, {0x1.590ca94f01c3ep-4, -0x1.414719bd49175p-59}},
    {0x1.d4f3a2p-1, {0x1.67bb0c2eec108p-4, 0x1.d3da91103a323p-59}},
    {0x1.d347a4p-1, {0x1.765bf8aa6be28p-4, -0x1.c1ab59c22220ap-63}},
    {0x1.d19eb2p-1, {0x1.84ef83b68283bp-4, 0x1.17ee497f916b2p-58}},
    {0x1.cff8cp-1, {0x1.9375e65595edep-4, 0x1.0dce0322e68c6p-58}},
    {0x1.ce55c8p-1, {0x1.a1ef25a061cf5p-4, 0x1.96e04a8787116p-60}},
    {0x1.ccb5c4p-1, {0x1.b05b472ee4402p-4, -0x1.c7f38541c781p-58}},
    {0x1.cb18a8p-1, {0x1.beba86a146772p-4, -0x1.5adb7145a4bbp-58}},
    {0x1.c97e7p-1, {0x1.cd0cd938c13e5p-4, 0x1.5b50d68585f29p-60}},
    {0x1.c7e712p-1, {0x1.db526a607d938p-4, -0x1.6c4aae6ad2a22p-59}},
    {0x1.c65286p-1, {0x1.e98b547e71467p-4, 0x1.d6a7143a56198p-58}},
    {0x1.c4c0c6p-1, {0x1.f7b7a0a437ddfp-4, 0x1.122ed045ac65p-60}},
    {0x1.c331cap-1, {0x1.02ebb547f3d4cp-3, 0x1.bc4641b54e7e8p-59}},
    {0x1.c1a58cp-1, {0x1.09f55e46719d1p-3, -0x1.8c71681c859ecp-57}},
    {0x1.c01c02p-1, {0x1.10f8e2fe539b2p-3, 0x1.fbfcc61e56c6ap-57}},
    {0x1.be9526p-1, {0x1.17f6494bca61fp-3, -0x1.e77ad6d9403ap-60}},
    {0x1.bd10f4p-1, {0x1.1eed8e1adc2cap-3, 0x1.a2b844866c589p-57}},
    {0x1.bb8f6p-1, {0x1.25ded36bc6ad9p-3, 0x1.4a9e35b73c1f9p-57}},
    {0x1.ba1068p-1, {0x1.2cca0d8f5f254p-3, -0x1.7e46c3bcb3577p-58}},
    {0x1.b89402p-1, {0x1.33af560b70e51p-3, 0x1.4e17f0aca0d03p-59}},
    {0x1.b71a28p-1, {0x1.3a8eb4431a378p-3, 0x1.fbeafa59978e4p-61}},
    {0x1.b5a2d4p-1, {0x1.41682fdf27bcfp-3, 0x1.83efe8b34d886p-58}},
    {0x1.b42ep-1, {0x1.483bd0ce6e3edp-3, 0x1.293935070a0f8p-57}},
    {0x1.b2bba6p-1, {0x1.4f099f46230b2p-3, 0x1.a4a02a1b2323fp-61}},
    {0x1.b14bbep-1, {0x1.55d1ad3632d6fp-3, -0x1.a80966e065039p-58}},
    {0x1.afde42p-1, {0x1.5c940379972c2p-3, 0x1.372664bdecfe1p-57}},
    {0x1.ae732ep-1, {0x1.6350a1aeaa758p-3, 0x1.b4eb812d86078p-57}},
    {0x1.ad0a7ap-1, {0x1.6a079ab37aad8p-3, -0x1.cb36ea36d5d3fp-57}},
    {0x1.aba42p-1, {0x1.70b8f83a1aa77p-3, -0x1.ec255bdd9a57dp-58}},
    {0x1.aa401ap-1, {0x1.7764c43cf2131p-3, -0x1.eb65af9ca28b5p-58}},
    {0x1.a8de64p-1, {0x1.7e0aff5b0c278p-3, -0x1.40f135ecbc1b2p-57}},
    {0x1.a77ef8p-1, {0x1.84abb40865144p-3, 0x1.1c82af158415bp-58}},
    {0x1.a621cep-1, {0x1.8b46f6b63625dp-3, 0x1.0f4815f697023p-57}},
    {0x1.a4c6e2p-1, {0x1.91dcc8c740bdep-3, 0x1.ab777bfd1742dp-58}},
    {0x1.a36e2ep-1, {0x1.986d358c180d5p-3, 0x1.6709c786460d3p-57}},
    {0x1.a217aep-1, {0x1.9ef83ed369a37p-3, -0x1.8973f83f38b24p-57}},
    {0x1.a0c35cp-1, {0x1.a57df06a44dd1p-3, 0x1.1a9438263a1d1p-57}},
    {0x1.9f7132p-1, {0x1.abfe56686126p-3, -0x1.7a32dc3680edp-57}},
    {0x1.9e212ap-1, {0x1.b2797d306320fp-3, -0x1.7ae0dba6e0e48p-57}},
    {0x1.9cd34p-1, {0x1.b8ef678420c3bp-3, -0x1.3337a1c72a7bbp-58}},
    {0x1.9b877p-1, {0x1.bf601850e44edp-3, 0x1.ca3db541aaa64p-60}},
    {0x1.9a3db2p-1, {0x1.c5cba6a7ae427p-3, -0x1.a5d34ac58822bp-57}},
    {0x1.98f604p-1, {0x1.cc320bf976502p-3, 0x1.049a653792fdap-57}},
    {0x1.97b06p-1, {0x1.d29355db6b3ecp-3, -0x1.404a32417ac74p-58}},
    {0x1.966ccp-1, {0x1.d8ef922f31d5ep-3, 0x1.a03c9b4dd1ca3p-58}},
    {0x1.952b2p-1, {0x1.df46c50722d41p-3, 0x1.456188b71ce35p-57}},
    {0x1.93eb7ep-1, {0x1.e598e87e87e46p-3, 0x1.a14c121a19f4p-57}},
    {0x1.92addp-1, {0x1.ebe61f6dd7b0bp-3, -0x1.0cc3f72887db2p-59}},
    {0x1.917216p-1, {0x1.f22e5a36f106fp-3, 0x1.1a17b6e912fe5p-57}},
    {0x1.903848p-1, {0x1.f871b21955045p-3, 0x1.9256b635bebeep-58}},
    {0x1.8f0064p-1, {0x1.feb021f6607cep-3, -0x1.9a5595689a92cp-66}},
    {0x1.8dca64p-1, {0x1.0274dcaac233p-2, -0x1.7cc60e8ca9ba8p-58}},
    {0x1.8c9644p-1, {0x1.058f3edc3ebd2p-2, -0x1.7a3cbf45e1bdbp-56}},
    {0x1.8b6402p-1, {0x1.08a73539c57b2p-2, -0x1.813e791a6ec6dp-57}},
    {0x1.8a3396p-1, {0x1.0bbccd0ad24bep-2, -0x1.7613a28f15195p-56}},
    {0x1.8904fep-1, {0x1.0ed0042c57dabp-2, -0x1.3ee869ed300bp-57}},
    {0x1.87d834p-1, {0x1.11e0e2f6d9cb7p-2, 0x1.c38198d95359bp-60}},
    {0x1.86ad36p-1, {0x1.14ef676e8685bp-2, -0x1.533dfccd0b907p-56}},
    {0x1.8583fep-1, {0x1.17fb9a2350961p-2, -0x1.e387477f45a04p-56}},
    {0x1.845c8ap-1, {0x1.1b05794107b49p-2, -0x1.224dc55d604fdp-56}},
    {0x1.8336d4p-1, {0x1.1e0d0d8f716c2p-2, -0x1.13592f47cc307p-58}},
    {0x1.8212dap-1, {0x1.211255626160cp-2, -0x1.2c25d6b27070bp-56}},
    {0x1.80f096p-1, {0x1.241559b9d1406p-2, -0x1.7eb75715babaap-58}},
    {0x1.7fd006p-1, {0x1.27161911f853dp-2, 0x1.e42c2ac967563p-57}},
    {0x1.7eb124p-1, {0x1.2a149ca362bd7p-2, 0x1.5d2e25c3d4df5p-56}},
    {0x1.7d93fp-1, {0x1.2d10ddb508585p-2, 0x1.69f706e9e8badp-56}},
    {0x1.7c7862p-1, {0x1.300aeb0e6350cp-2, -0x1.8aa44ff3d82b9p-59}},
    {0x1.7b5e78p-1, {0x1.3302c37d86591p-2, 0x1.1f85603afaa1cp-57}},
    {0x1.7a463p-1, {0x1.35f865d93293ep-2, 0x1.4d8af2d65b002p-59}},
    {0x1.792f84p-1, {0x1.38ebdbdced322p-2, -0x1.f60cc0fff2264p-56}},
    {0x1.781a72p-1, {0x1.3bdd248914b6ap-2, 0x1.7788f17e00949p-56}},
    {0x1.7706f6p-1, {0x1.3ecc445cf5f56p-2, -0x1.52a4fea524f49p-56}},
    {0x1.75f50cp-1, {0x1.41b93ff0e0bf5p-2, 0x1.186c132dffc7bp-56}},
    {0x1.74e4bp-1, {0x1.44a41bf63c47cp-2, 0x1.f0f37d64fcdafp-56}},
    {0x1.73d5ep-1, {0x1.478cd7b59b3e2p-2, 0x1.b7e1c4ce851e3p-58}},
    {0x1.72c89ap-1, {0x1.4a737280cf99bp-2, -0x1.2d97ec94ac6ddp-57}},
    {0x1.71bcd8p-1, {0x1.4d57f6c6fe289p-2, -0x1.5804cb8123a6ep-61}},
    {0x1.70b296p-1, {0x1.503a6992b1cb7p-2, -0x1.7eb1685063e26p-57}},
    {0x1.6fa9d4p-1, {0x1.531ac4e3ee77fp-2, -0x1.60026cb32b71dp-56}},
    {0x1.6ea28ep-1, {0x1.55f90de043eefp-2, 0x1.268361669d193p-57}},
    {0x1.6d9cbep-1, {0x1.58d54f60e02f2p-2, 0x1.26a53ca7ec909p-56}},
    {0x1.6c9864p-1, {0x1.5baf838ea1b1bp-2, -0x1.007874d2e32d6p-56}},
    {0x1.6b957cp-1, {0x1.5e87afd029554p-2, -0x1.ef84bd34ace88p-59}},
    {0x1.6a9402p-1, {0x1.615dd9a5ec142p-2, -0x1.40ef5bdf256acp-58}},
    {0x1.6993f4p+0, {-0x1.61965edf02c17p-2, 0x1.ae6026723863ep-57}},
    {0x1.68954ep+0, {-0x1.5ec43457c35adp-2, -0x1.09f229fe31a0ep-56}},
    {0x1.67980ep+0, {-0x1.5bf4069343db2p-2, 0x1.b0ada266d569ep-59}},
    {0x1.669c32p+0, {-0x1.5925d57712a4ap-2, 0x1.7ec788fd7bd63p-56}},
    {0x1.65a1b4p+0, {-0x1.5659956a9514cp-2, -0x1.1b2bae18d4ed4p-58}},
    {0x1.64a894p+0, {-0x1.538f4be4f72fcp-2, 0x1.961ba8a15b0dap-57}},
    {0x1.63b0cep+0, {-0x1.50c6f2df1b97ap-2, -0x1.5cc2fe288f195p-57}},
    {0x1.62ba5ep+0, {-0x1.4e0084378babcp-2, -0x1.503e02f39c969p-56}},
    {0x1.61c544p+0, {-0x1.4b3c054667e91p-2, 0x1.1c409de79c14dp-57}},
    {0x1.60d17cp+0, {-0x1.48796fcd5876ep-2, 0x1.01cd26fd42f52p-59}},
    {0x1.5fdf04p+0, {-0x1.45b8c3457df06p-2, 0x1.ec9ce1882214dp-56}},
    {0x1.5eedd6p+0, {-0x1.42f9f37162641p-2, 0x1.908418376581cp-59}},
    {0x1.5dfdf4p+0, {-0x1.403d0b50ea78bp-2, -0x1.cf468a755cb91p-60}},
    {0x1.5d0f56p+0, {-0x1.3d81f8a346dacp-2, 0x1.0935692c434cp-56}},
    {0x1.5c22p+0, {-0x1.3ac8cc38e5c57p-2, 0x1.f7ddf6b47a984p-56}},
    {0x1.5b35eap+0, {-0x1.381173a364cafp-2, -0x1.119631a3dc634p-56}},
    {0x1.5a4b14p+0, {-0x1.355bf3e182c82p-2, 0x1.7644a56456617p-56}},
    {0x1.59617ap+0, {-0x1.32a8461b120a7p-2, 0x1.cc3b184d3ce0ap-57}},
    {0x1.58791ap+0, {-0x1.2ff6694eea9cep-2, -0x1.c28bdae445a72p-56}},
    {0x1.5791f4p+0, {-0x1.2d466266dcce4p-2, -0x1.8891a43ec4c56p-56}},
    {0x1.56ac02p+0, {-0x1.2a982463a3db7p-2, -0x1.f7b55108e2172p-56}},
    {0x1.55c742p+0, {-0x1.27ebae16d8c9ap-2, 0x1.6c205d06121abp-56}},
    {0x1.54e3b4p+0, {-0x1.25410448e56c7p-2, -0x1.8c81dede07fa9p-57}},
    {0x1.540154p+0, {-0x1.22981fbaf797bp-2, 0x1.0f04ac06d168bp-59}},
    {0x1.53202p+0, {-0x1.1ff0ff1cf47a7p-2, 0x1.c4aebfbbe965bp-56}},
    {0x1.524016p+0, {-0x1.1d4ba1136c238p-2, 0x1.e3c38e2661744p-57}},
    {0x1.516132p+0, {-0x1.1aa7fe258d33ep-2, 0x1.92d4f3efa3fafp-56}},
    {0x1.508374p+0, {-0x1.18061aeb18ad7p-2, -0x1.7fb79d3244e98p-56}},
    {0x1.4fa6d8p+0, {-0x1.1565efcc55fc1p-2, -0x1.a1204bc10303ep-57}},
    {0x1.4ecb5cp+0, {-0x1.12c77b3407136p-2, 0x1.35d8110ec85d1p-60}},
    {0x1.4df1p+0, {-0x1.102ac1a35cc1ap-2, -0x1.08808b509133ep-59}},
    {0x1.4d17bep+0, {-0x1.0d8fb52deb1dep-2, 0x1.02fe4b78c7445p-56}},
    {0x1.4c3f98p+0, {-0x1.0af660639e278p-2, -0x1.9ffa9438d789dp-56}},
    {0x1.4b688ap+0, {-0x1.085ebb5eae78cp-2, 0x1.67c14f38474c5p-57}},
    {0x1.4a929p+0, {-0x1.05c8be1d9635ap-2, -0x1.c38ef997061ebp-58}},
    {0x1.49bdaap+0, {-0x1.03346cef0606p-2, -0x1.aad529822423p-57}},
    {0x1.48e9d6p+0, {-0x1.00a1c5ebda472p-2, -0x1.ea911613173bbp-57}},
    {0x1.481712p+0, {-0x1.fc218e4220a58p-3, -0x1.049e3e4dffd06p-57}},
    {0x1.47455ap+0, {-0x1.f702d09b77de8p-3, 0x1.4cb3aea0a3977p-61}},
    {0x1.4674aep+0, {-0x1.f1e75b41f9bcbp-3, 0x1.8597d445aa1eep-59}},
    {0x1.45a50cp+0, {-0x1.eccf2a07e9203p-3, -0x1.97b82beb8933bp-57}},
    {0x1.44d672p+0, {-0x1.e7ba38a777e23p-3, 0x1.a3c8d77cfb96ep-57}},
    {0x1.4408dcp+0, {-0x1.e2a8761eb2c0fp-3, -0x1.a1ef0cddd2b3ap-57}},
    {0x1.433c4ap+0, {-0x1.dd99ea8b6d7dfp-3, 0x1.01139901430f7p-57}},
    {0x1.4270bap+0, {-0x1.d88e915f2f44ap-3, 0x1.8c446f6abbe41p-57}},
    {0x1.41a62ap+0, {-0x1.d38665f31f465p-3, 0x1.f7a71275f52d2p-57}},
    {0x1.40dc98p+0, {-0x1.ce816387f1983p-3, -0x1.82efcf412f638p-60}},
    {0x1.401402p+0, {-0x1.c97f8545d44d5p-3, -0x1.5768ebb188734p-57}},
    {0x1.3f4c66p+0, {-0x1.c480c63c5ccaap-3, -0x1.b16c196265b75p-57}},
    {0x1.3e85c2p+0, {-0x1.bf85216275542p-3, -0x1.fe50454d2ed64p-58}},
    {0x1.3dc014p+0, {-0x1.ba8c91964ad19p-3, 0x1.7917775ac87eep-57}},
    {0x1.3cfb5cp+0, {-0x1.b5971e893acc7p-3, -0x1.d01dc69f2bed3p-59}},
    {0x1.3c3796p+0, {-0x1.b0a4b60bc1b44p-3, -0x1.31e3bf158251ep-64}},
    {0x1.3b74c2p+0, {-0x1.abb55fad693a1p-3, 0x1.45d5d47fcdc51p-57}},
    {0x1.3ab2dcp+0, {-0x1.a6c908fcb703cp-3, 0x1.81c113138d682p-58}},
    {0x1.39f1e6p+0, {-0x1.a1dfc6731b7ebp-3, -0x1.05bf661edf2f1p-57}},
    {0x1.3931dap+0, {-0x1.9cf97860e0eafp-3, 0x1.21e95e58116adp-61}},
    {0x1.3872bap+0, {-0x1.9816332d1aa75p-3, 0x1.0302dfa4b2404p-57}},
    {0x1.37b482p+0, {-0x1.9335e3f994985p-3, -0x1.c86af0d64a931p-58}},
    {0x1.36f732p+0, {-0x1.8e589206c2db4p-3, 0x1.81d333d728bfp-58}},
    {0x1.363ac6p+0, {-0x1.897e2a33b19a4p-3, -0x1.9c87f30519818p-57}},
    {0x1.357f3ep+0, {-0x1.84a6b39df5121p-3, 0x1.912ba0d01bc92p-58}},
    {0x1.34c49ap+0, {-0x1.7fd2356999d31p-3, 0x1.d073eb9cfb8d8p-58}},
    {0x1.340ad4p+0, {-0x1.7b008edd15286p-3, 0x1.8258499291d32p-59}},
    {0x1.3351eep+0, {-0x1.7631d43535a76p-3, -0x1.fff825748be16p-57}},
    {0x1.3299e6p+0, {-0x1.7165ff1d14052p-3, 0x1.7ce832cb4363bp-57}},
    {0x1.31e2bap+0, {-0x1.6c9d092603fc5p-3, -0x1.51e813ee7ac6cp-57}},
    {0x1.312c68p+0, {-0x1.67d6ebc78576dp-3, 0x1.4614ba100a6a2p-61}},
    {0x1.3076eep+0, {-0x1.6313a05f35d6dp-3, 0x1.c1cf355be1dffp-58}},
    {0x1.2fc24cp+0, {-0x1.5e532dacc170cp-3, -0x1.f8c45b2c72bb6p-60}},
    {0x1.2f0e8p+0, {-0x1.59958cf1d52e8p-3, -0x1.f4d1236bf5a5fp-57}},
    {0x1.2e5b88p+0, {-0x1.54dab756105bbp-3, 0x1.a51a5c56428c8p-57}},
    {0x1.2da964p+0, {-0x1.5022b37af6a44p-3, -0x1.85fcdb08748b9p-58}},
    {0x1.2cf81p+0, {-0x1.4b6d6ccfe229bp-3, 0x1.998552ef81d7cp-57}},
    {0x1.2c478ep+0, {-0x1.46baf775f5d8dp-3, 0x1.16c36d5ffac16p-57}},
    {0x1.2b97d8p+0, {-0x1.420b31040fdd2p-3, 0x1.85642e01bcd42p-57}},
    {0x1.2ae8fp+0, {-0x1.3d5e2d86bc272p-3, -0x1.07c274d5502fep-57}},
    {0x1.2a3ad4p+0, {-0x1.38b3e5b827467p-3, -0x1.06572fe16560ep-57}},
    {0x1.298d84p+0, {-0x1.340c5ffc11403p-3, -0x1.a510a9373e4bbp-57}},
    {0x1.28e0fap+0, {-0x1.2f677957c0a8ap-3, -0x1.900ad3a752506p-59}},
    {0x1.28353ap+0, {-0x1.2ac55399f5c5p-3, -0x1.6c57a5bfdc2f9p-57}},
    {0x1.278a3ep+0, {-0x1.2625cb8addf2ep-3, -0x1.0f61967df9a4dp-57}},
    {0x1.26e00ap+0, {-0x1.2189030c07245p-3, -0x1.a18328fed1593p-58}},
    {0x1.263698p+0, {-0x1.1ceed6a85372dp-3, -0x1.871c2fe026a9ep-58}},
    {0x1.258de8p+0, {-0x1.18574c6becf1fp-3, 0x1.76e8ca41d22b1p-58}},
    {0x1.24e5f8p+0, {-0x1.13c25c6c398b3p-3, 0x1.d963be58bffd9p-65}},
    {0x1.243ecap+0, {-0x1.0f301aabcf0eep-3, -0x1.613cb237a3964p-57}},
    {0x1.239858p+0, {-0x1.0aa06322675b2p-3, -0x1.90a367ef6742ap-58}},
    {0x1.22f2a6p+0, {-0x1.061357d0d4b04p-3, -0x1.c10862d1a7abep-61}},
    {0x1.224daep+0, {-0x1.0188d470f613dp-3, -0x1.2907411097a52p-57}},
    {0x1.21a97p+0, {-0x1.fa01bd9b57c97p-4, 0x1.c8fdbd83edb7fp-58}},
    {0x1.2105eep+0, {-0x1.f0f715c5992bbp-4, -0x1.d930d78f82913p-58}},
    {0x1.206322p+0, {-0x1.e7f1680232d3ep-4, 0x1.7aef1e0bd04dcp-58}},
    {0x1.1fc10ep+0, {-0x1.def0dc1c66db3p-4, -0x1.367b4887d7821p-58}},
    {0x1.1f1fbp+0, {-0x1.d5f56119210a8p-4, -0x1.c730c8d7fa69p-58}},
    {0x1.1e7f06p+0, {-0x1.ccfee5c6e1378p-4, -0x1.343fea45129ccp-58}},
    {0x1.1ddf0ep+0, {-0x1.c40d58bda5c7p-4, -0x1.3f3e9192913cp-62}},
    {0x1.1d3fcap+0, {-0x1.bb20e1ced6959p-4, 0x1.5554e123ac1e2p-60}},
    {0x1.1ca138p+0, {-0x1.b2396f852fedp-4, 0x1.d1dcf22ec4a22p-58}},
    {0x1.1c0354p+0, {-0x1.a956d35cade63p-4, -0x1.43300b0ef155ep-58}},
    {0x1.1b662p+0, {-0x1.a079351277c97p-4, -0x1.0c9b4039cb001p-58}},
    {0x1.1ac998p+0, {-0x1.97a065c4cbe3ep-4, -0x1.87a2daca96de5p-58}},
    {0x1.1a2dbep+0, {-0x1.8ecc8d32eb6d6p-4, -0x1.98063b9095cbep-59}},
    {0x1.19929p+0, {-0x1.85fd993506a31p-4, -0x1.fe66f5c23872cp-60}},
    {0x1.18f80ap+0, {-0x1.7d335a4429363p-4, -0x1.d878d20e5483bp-58}},
    {0x1.185e3p+0, {-0x1.746e154226ecbp-4, -0x1.9a479387b6717p-58}},
    {0x1.17c4fcp+0, {-0x1.6bad7d31883ap-4, -0x1.7c602d060abap-58}},
    {0x1.172c7p+0, {-0x1.62f1b9bd77738p-4, 0x1.2bf6d59bc438bp-60}},
    {0x1.16948ap+0, {-0x1.5a3ab809ade21p-4, -0x1.8fcd4dd17eaddp-61}},
    {0x1.15fd4ap+0, {-0x1.5188827a612a3p-4, -0x1.f3b31834bc09cp-59}},
    {0x1.1566acp+0, {-0x1.48dae86c31012p-4, 0x1.c57dcb5221acbp-58}},
    {0x1.14d0b2p+0, {-0x1.4032118c14b4ep-4, -0x1.3cd5522c6042ap-58}},
    {0x1.143b58p+0, {-0x1.378dccd7496d6p-4, -0x1.7946aa5ae533ap-59}},
    {0x1.13a6ap+0, {-0x1.2eee41fb40298p-4, 0x1.c24908a498ad9p-60}},
    {0x1.131288p+0, {-0x1.26535d5d8c2fbp-4, 0x1.63f8a832494b2p-59}},
    {0x1.127f1p+0, {-0x1.1dbd2903d1907p-4, -0x1.7365e0cdfa8abp-58}},
    {0x1.11ec34p+0, {-0x1.152b732bb3cb4p-4, 0x1.da0e5efd779p-60}},
    {0x1.1159f6p+0, {-0x1.0c9e6382c4e15p-4, 0x1.fc6d15773435cp-58}},
    {0x1.10c854p+0, {-0x1.0415e5ee743ecp-4, 0x1.6344931ae2312p-59}},
    {0x1.10374cp+0, {-0x1.f723cc37fc49dp-5, 0x1.2ba6bb90a3195p-61}},
    {0x1.0fa6dep+0, {-0x1.e624db50b5d9bp-5, 0x1.9ca247ead5fa8p-59}},
    {0x1.0f1708p+0, {-0x1.d52ed0005d866p-5, 0x1.f95152f4c8ca1p-59}},
    {0x1.0e87ccp+0, {-0x1.c441f9cf729fdp-5, -0x1.164d7ccc86e13p-59}},
    {0x1.0df926p+0, {-0x1.b35df2c58ba1p-5, 0x1.e920f56ea3f5ep-61}},
    {0x1.0d6b16p+0, {-0x1.a282cd9936103p-5, -0x1.c7e800a627f19p-62}},
    {0x1.0cdd9ap+0, {-0x1.91b0601fd72b2p-5, 0x1.37f8f9b0d56ebp-63}},
    {0x1.0c50b4p+0, {-0x1.80e6f9dd8ccb3p-5, 0x1.7bca91b8ce6d9p-62}},
    {0x1.0bc462p+0, {-0x1.702670850e6fcp-5, -0x1.d5c770d1088ffp-62}},
    {0x1.0b38ap+0, {-0x1.5f6e5c078ef33p-5, -0x1.95feb96026b13p-59}},
    {0x1.0aad72p+0, {-0x1.4ebf49249e266p-5, 0x1.09b9d682dc093p-60}},
    {0x1.0a22d4p+0, {-0x1.3e18cf6a0ae63p-5, -0x1.c5fba66e54dcp-59}},
    {0x1.0998c6p+0, {-0x1.2d7b00d3c5af6p-5, -0x1.d4d4afb7471p-59}},
    {0x1.090f46p+0, {-0x1.1ce5b19bc3519p-5, 0x1.2926e20edcd43p-60}},
    {0x1.088654p+0, {-0x1.0c58f379dfa9fp-5, 0x1.b558b787e046ap-59}},
    {0x1.07fdfp+0, {-0x1.f7a9b06782856p-6, 0x1.b6c720c29ccabp-60}},
    {0x1.077618p+0, {-0x1.d6b266d9797f2p-6, 0x1.d50d236f5ba9dp-60}},
    {0x1.06eeccp+0, {-0x1.b5cc2d4b718dfp-6, 0x1.c11d3e93ba455p-60}},
    {0x1.06680ap+0, {-0x1.94f6a9fa24457p-6, 0x1.134a22f78fbcp-63}},
    {0x1.05e1d2p+0, {-0x1.7431ff5d00663p-6, -0x1.387af33cc5d62p-63}},
    {0x1.055c24p+0, {-0x1.537e5005f3542p-6, 0x1.796927f381562p-60}},
    {0x1.04d6fep+0, {-0x1.32db410132ce4p-6, -0x1.869ade7cb9025p-60}},
    {0x1.04525ep+0, {-0x1.1248767507f6ep-6, 0x1.2212b5146c8fep-60}},
    {0x1.03ce46p+0, {-0x1.e38d1fc333025p-7, -0x1.1e177baa95f3ep-63}},
    {0x1.034ab2p+0, {-0x1.a2a9658170213p-7, -0x1.24dabdb147301p-65}},
    {0x1.02c7a6p+0, {-0x1.61e7fa4b53c09p-7, 0x1.8555e71571f36p-63}},
    {0x1.02451cp+0, {-0x1.214629b9ef0e5p-7, 0x1.c8e6055aaa163p-61}},
    {0x1.01c316p+0, {-0x1.c18a6530e251ap-8, -0x1.736e78005d5e4p-62}},
    {0x1.014192p+0, {-0x1.40c8b0c7878dfp-8, 0x1.507c7dc3a6133p-65}},
    {0x1.00c09p+0, {-0x1.808f7028982e7p-9, -0x1.a5a68ee312f7ep-63}},
    {0x1p+0, {0x0p+0, 0x0p+0}},
};
// 2^(j/256) for j in [0, 256).
inline constexpr DoubleDouble kExp2Table[256] = {
    {0x1p+0, 0x0p+0},
    {0x1.00b1afa5abcbfp+0, -0x1.4f6b2a7609f71p-55},
    {0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54},
    {0x1.02168143b0281p+0, -0x1.2bf310fc54eb6p-55},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.037d42e11bbccp+0, 0x1.56811eeade11ap-57},
    {0x1.04315e86e7f85p+0, -0x1.0a31c1977c96ep-54},
    {0x1.04e5f72f654b1p+0, 0x1.4c3793aa0d08dp-55},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0650a0e3c1f89p+0, -0x1.5cb7b5799c397p-54},
    {0x1.0706b29ddf6dep+0, -0x1.c91dfe2b13c27p-55},
    {0x1.07bd42b72a836p+0, 0x1.32334544587p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.092bdf66607ep+0, -0x1.68063800a3fd1p-54},
    {0x1.09e3ecac6f383p+0, 0x1.1487818316136p-54},
    {0x1.0a9c79b1f3919p+0, 0x1.5d16c873d1d38p-55},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0c0f145e46c85p+0, 0x1.4f98906d21cefp-54},
    {0x1.0cc922b7247f7p+0, 0x1.01edc16e24f71p-54},
    {0x1.0d83b23395decp+0, -0x1.bc14de43f316ap-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.0efa55fdfa9c5p+0, -0x1.49db9bc54021bp-54},
    {0x1.0fb66affed31bp+0, -0x1.b9bedc44ebd7bp-57},
    {0x1.1073028d7233ep+0, 0x1.d46eb1692fdd5p-55},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.11edbab5e2ab6p+0, -0x1.ca454f703fb72p-54},
    {0x1.12abdc06c31ccp+0, -0x1.1b514b36ca5c7p-58},
    {0x1.136a814f204abp+0, -0x1.7108fba48dcfp-57},
    {0x1.1429aaea92dep+0, -0x1.32fbf9af1369ep-54},
    {0x1.14e95934f312ep+0, -0x1.b91e839bf44abp-55},
    {0x1.15a98c8a58e51p+0, 0x1.2406ab9eeab0ap-55},
    {0x1.166a45471c3c2p+0, 0x1.8f23b82ea1a32p-58},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.17ed48695bbcp+0, 0x1.09e3fe2ac5a64p-56},
    {0x1.18af9388c8deap+0, -0x1.11023d1970f6cp-54},
    {0x1.1972658375d2fp+0, 0x1.4aadd85f17e08p-54},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1af99f8138a1cp+0, 0x1.7bf85a4b6928p-54},
    {0x1.1bbe084045cd4p+0, -0x1.95386352ef607p-54},
    {0x1.1c82f95281c6bp+0, 0x1.009778010f8c9p-54},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.1e0e75eb44027p+0, -0x1.6fdd8088cb6dep-54},
    {0x1.1ed5022fcd91dp+0, -0x1.1df98027bb78cp-54},
    {0x1.1f9c18438ce4dp+0, -0x1.bf524a097af5cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.212be3578a819p+0, 0x1.3592d2cfcaac9p-54},
    {0x1.21f49917ddc96p+0, 0x1.2a97e9494a5eep-55},
    {0x1.22bdda27912d1p+0, 0x1.d34fb5577d69fp-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.2451ffb82140ap+0, 0x1.acfcc911ca996p-55},
    {0x1.251ce4fb2a63fp+0, 0x1.ac155bef4f4a4p-55},
    {0x1.25e85711ece75p+0, 0x1.3e1a24ac31b2cp-54},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.2780e341ddf29p+0, 0x1.e067c05f9e76cp-54},
    {0x1.284dfe1f56381p+0, -0x1.a4c3a8c3f0d7ep-54},
    {0x1.291ba7591bb7p+0, -0x1.2cc7228401cbdp-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2ab8a66d10f13p+0, -0x1.95743191690a7p-54},
    {0x1.2b87fd0dad99p+0, -0x1.10adcd6381aa4p-59},
    {0x1.2c57e39771b2fp+0, -0x1.50145a6eb5124p-54},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.2df961f641589p+0, 0x1.d16cffbbce198p-54},
    {0x1.2ecafa93e2f56p+0, 0x1.1ca0f45d52383p-56},
    {0x1.2f9d24abd886bp+0, -0x1.53c55532bda93p-57},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.31432edeeb2fdp+0, 0x1.959a3f3f3fcd1p-55},
    {0x1.32170fc4cd831p+0, 0x1.a9ce78e18047cp-55},
    {0x1.32eb83ba8ea32p+0, -0x1.c45e83cb4f318p-54},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.3496266e3fa2dp+0, -0x1.35a75930881a4p-55},
    {0x1.356c55f929ff1p+0, -0x1.b5cee5c4e4628p-55},
    {0x1.36431a2de883bp+0, -0x1.c3144a06cb85ep-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.37f26231e754ap+0, -0x1.9f5ca9eceb23cp-54},
    {0x1.38cae6d05d866p+0, -0x1.e958d3c9904bdp-54},
    {0x1.39a401b7140efp+0, -0x1.9a9a5fc8e2934p-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3b57fbfec6cf4p+0, 0x1.54c66e26fff18p-54},
    {0x1.3c32dc313a8e5p+0, -0x1.efff8375d29c3p-54},
    {0x1.3d0e544ede173p+0, 0x1.fe8d08c284c71p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.3ec70df1c5175p+0, -0x1.af6637b8c9bcap-55},
    {0x1.3fa4504ac801cp+0, -0x1.7d023f956f9f3p-54},
    {0x1.40822c367a024p+0, 0x1.bddf8b6f4d048p-55},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.423fb2709468ap+0, -0x1.8462dc0b314ddp-54},
    {0x1.431f5d950a897p+0, -0x1.1c7dde35f7999p-55},
    {0x1.43ffa3f84b9d4p+0, 0x1.880be9704c003p-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80dp-59},
    {0x1.45c2042a7d232p+0, -0x1.8641982fb1f8ep-57},
    {0x1.46a41ed1d0057p+0, 0x1.c944bd1648a76p-54},
    {0x1.4786d668b3237p+0, -0x1.c20f0ed445733p-54},
    {0x1.486a2b5c13cdp+0, 0x1.3c1a3b69062fp-56},
    {0x1.494e1e192aed2p+0, -0x1.3b2895e499eap-55},
    {0x1.4a32af0d7d3dep+0, 0x1.9cb62f3d1be56p-54},
    {0x1.4b17dea6db7d7p+0, -0x1.125b87f2897fp-55},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4ce41b817c114p+0, 0x1.05e29690abd5dp-54},
    {0x1.4dcb299fddd0dp+0, 0x1.8ecdbbc6a7833p-54},
    {0x1.4eb2d81d8abffp+0, -0x1.5257d2e5d7a52p-54},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.508417f4531eep+0, 0x1.a249b49b7465fp-56},
    {0x1.516daa2cf6642p+0, -0x1.f768569bd93efp-55},
    {0x1.5257de83f4eefp+0, -0x1.c998d43efef71p-56},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.542e2f4f6ad27p+0, 0x1.7926d192d5f7ep-55},
    {0x1.551a4ca5d920fp+0, -0x1.d689cefede59bp-55},
    {0x1.56070dde910d2p+0, -0x1.0fb6e168eebfp-54},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.57e27dbe2c4cfp+0, -0x1.0b98c8a57b9c4p-54},
    {0x1.58d12d497c7fdp+0, 0x1.295e15b9a1de8p-55},
    {0x1.59c0827ff07ccp+0, -0x1.7e2cee467e60fp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5ba11fba87a03p+0, -0x1.b77a14c233e1ap-54},
    {0x1.5c9268a5946b7p+0, 0x1.c4b1b816986a2p-60},
    {0x1.5d84590998b93p+0, -0x1.cd6a7a8b45643p-54},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.5f6a320dceb71p+0, -0x1.9eadde3cdcf92p-55},
    {0x1.605e1b976dc09p+0, -0x1.3e2429b56de47p-54},
    {0x1.6152ae6cdf6f4p+0, 0x1.e4b3e4ab84c27p-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.633dd1d1929fdp+0, 0x1.84710beb964e5p-54},
    {0x1.6434634ccc32p+0, -0x1.c483c759d8933p-55},
    {0x1.652b9febc8fb7p+0, -0x1.ae3d5c9a73e09p-54},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.671c1c70833f6p+0, -0x1.e8732586c6134p-55},
    {0x1.68155d44ca973p+0, 0x1.038ae44f73e65p-57},
    {0x1.690f4b19e9538p+0, 0x1.804bd9aeb445dp-55},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6b052fa75173ep+0, 0x1.a38f52c9a9d0ep-56},
    {0x1.6c012750bdabfp+0, -0x1.2895667ff0b0dp-56},
    {0x1.6cfdcddd47645p+0, 0x1.c7aa9b6f17309p-54},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.6ef9298593ae5p+0, -0x1.0b9749e1ac8b2p-54},
    {0x1.6ff7df9519484p+0, -0x1.83c0f25860ef6p-55},
    {0x1.70f7466f42e87p+0, 0x1.9d644d45aa65fp-58},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.72f8286ead08ap+0, -0x1.20aa02cd62c72p-54},
    {0x1.73f9a48a58174p+0, -0x1.0a8d96c65d53cp-54},
    {0x1.74fbd35d7cbfdp+0, 0x1.047fd618a6e1cp-54},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.77024b1ab6e09p+0, 0x1.b7877169147f8p-54},
    {0x1.780694fde5d3fp+0, 0x1.866b80a02162dp-54},
    {0x1.790b938ac1cf6p+0, 0x1.349a862aadd3ep-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7b17b0976cfdbp+0, -0x1.bebb58468dc88p-54},
    {0x1.7c1ed0130c132p+0, 0x1.f124cd1164dd6p-54},
    {0x1.7d26a62ff86fp+0, 0x1.1bddbfb72b8b4p-54},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.7f3878491c491p+0, -0x1.07f11cf9311aep-55},
    {0x1.80427543e1a12p+0, -0x1.27c86626d972bp-54},
    {0x1.814d2add106d9p+0, 0x1.464370d151d4dp-54},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8364c1eb941f7p+0, 0x1.99b9a31df2bd5p-54},
    {0x1.8471a4623c7adp+0, -0x1.8d684a341cdfbp-55},
    {0x1.857f4179f5b21p+0, -0x1.ba748f8b216dp-58},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.879cad931a436p+0, 0x1.5d2d7d2db47bdp-55},
    {0x1.88ac7d98a6699p+0, 0x1.994c2f37cb53ap-54},
    {0x1.89bd0a478580fp+0, 0x1.d53954475202bp-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8be05bad61778p+0, 0x1.ecb5efc43446ep-54},
    {0x1.8cf3216b5448cp+0, -0x1.0d55e32e9e3aap-56},
    {0x1.8e06a5e0866d9p+0, -0x1.7114a6fc9b2e6p-54},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.902fed0282c8ap+0, 0x1.592ca85fe3fd2p-54},
    {0x1.9145b0b91ffc6p+0, -0x1.dd6792e582524p-54},
    {0x1.925c353aa2fe2p+0, -0x1.3455fa639db7fp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.948b82b5f98e5p+0, -0x1.dc3d6797d2d99p-55},
    {0x1.95a44cbc8520fp+0, -0x1.64b7c96a5f039p-56},
    {0x1.96bdd9a7670b3p+0, -0x1.ba5967f19c896p-58},
    {0x1.97d829fde4e5p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.98f33e47a22a2p+0, 0x1.cabdaa24c78edp-56},
    {0x1.9a0f170ca07bap+0, -0x1.173bd91cee632p-54},
    {0x1.9b2bb4d53fe0dp+0, -0x1.dd84e4df6d518p-54},
    {0x1.9c49182a3f09p+0, 0x1.c7c46b071f2bep-56},
    {0x1.9d674194bb8d5p+0, -0x1.516bea3dd8233p-54},
    {0x1.9e86319e32323p+0, 0x1.824ca78e64c6ep-56},
    {0x1.9fa5e8d07f29ep+0, -0x1.4a9ceaaf1facep-55},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a1e7aed8eb8bbp+0, 0x1.c6618ee8be70ep-54},
    {0x1.a309bec4a2d33p+0, 0x1.6305c7ddc36abp-54},
    {0x1.a42c980460ad8p+0, -0x1.aa780589fb12p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a674a8af46052p+0, 0x1.50f5630670366p-57},
    {0x1.a799e1330b358p+0, 0x1.bcb7ecac563c7p-54},
    {0x1.a8bfe53c12e59p+0, -0x1.4f867b2ba15a9p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ab0e521356ebap+0, 0x1.89c31dae94545p-55},
    {0x1.ac36bbfd3f37ap+0, -0x1.f9234cae76cdp-55},
    {0x1.ad5ff3a3c2774p+0, 0x1.7ef3bb6b1b8e5p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.afb4ce622f2ffp+0, -0x1.4b2fc0f315ecdp-54},
    {0x1.b0e07298db666p+0, -0x1.bdef54c80e425p-54},
    {0x1.b20ce6c9a8952p+0, 0x1.4dd024a0756ccp-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b468415b749b1p+0, -0x1.f763de9df7c9p-56},
    {0x1.b59728de5593ap+0, -0x1.c71dfbbba6de3p-54},
    {0x1.b6c6e29f1c52ap+0, 0x1.2a8f352883f6ep-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.b928cf22749e4p+0, -0x1.b721654cb65c6p-54},
    {0x1.ba5b030a1064ap+0, -0x1.efcd30e54292ep-54},
    {0x1.bb8e0b79a6f1fp+0, -0x1.f52d1c9696205p-60},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.bdf69c3f3a207p+0, -0x1.c262360ea5b52p-60},
    {0x1.bf2c25bd71e09p+0, -0x1.efdca3f6b9c73p-54},
    {0x1.c06286141b33dp+0, -0x1.d8a5aa1fbca34p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c2d1cd9fa652cp+0, -0x1.6e51617c8a5d7p-54},
    {0x1.c40ab5fffd07ap+0, 0x1.b4537e083c60ap-54},
    {0x1.c544778fafb22p+0, 0x1.12f072493b5afp-54},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.c7ba88988c933p+0, -0x1.e76bbbe255559p-55},
    {0x1.c8f6d9406e7b5p+0, 0x1.1acbc48805c44p-56},
    {0x1.ca3405751c4dbp+0, -0x1.7f2bed10d08f5p-55},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.ccb0f2e6d1675p+0, -0x1.d220f86009093p-56},
    {0x1.cdf0b555dc3fap+0, -0x1.dd83b53829d72p-55},
    {0x1.cf3155b5bab74p+0, -0x1.a08e9b86dff57p-54},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d1b532b08c968p+0, 0x1.55636219a36eep-54},
    {0x1.d2f87080d89f2p+0, -0x1.d487b719d8578p-54},
    {0x1.d43c8eacaa1d6p+0, 0x1.3db53bf5a1614p-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.d6c76e862e6d3p+0, 0x1.fe87a4a8165ap-58},
    {0x1.d80e316c98398p+0, -0x1.11ec18beddfe8p-54},
    {0x1.d955d71ff6075p+0, 0x1.a052dbb9af6bep-54},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dbe7cd63a8315p+0, -0x1.b76f1926b8be4p-54},
    {0x1.dd321f301b46p+0, 0x1.2da5778f018c3p-54},
    {0x1.de7d5641c0658p+0, -0x1.ca5528e79ba8fp-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e11676b197d17p+0, -0x1.2b529bd5c7f44p-56},
    {0x1.e264614f5a129p+0, -0x1.7b627817a1496p-54},
    {0x1.e3b333b16ee12p+0, -0x1.9f4a431fdc68bp-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.e653924676d76p+0, -0x1.63ff87522b735p-55},
    {0x1.e7a51fbc74c83p+0, 0x1.2d522ca0c8de2p-54},
    {0x1.e8f7977cdb74p+0, -0x1.1089480b054b1p-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.eb9f4867cca6ep+0, 0x1.4832f2293e4f2p-54},
    {0x1.ecf482d8e67f1p+0, -0x1.c93f3b411ad8cp-54},
    {0x1.ee4aaa218851p+0, 0x1.1c68da487568dp-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6bp-54},
    {0x1.f0f9c1cb6412ap+0, -0x1.3220065181d45p-54},
    {0x1.f252b376bba97p+0, 0x1.3a1a5bf0d8e43p-54},
    {0x1.f3ac948dd7274p+0, -0x1.95a5a3ed837dep-56},
    {0x1.f50765b6e454p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.f6632798844f8p+0, 0x1.fa37b3539343ep-54},
    {0x1.f7bfdad9cbe14p+0, -0x1.dbb12d006350ap-54},
    {0x1.f91d802243c89p+0, -0x1.12ea8a779f689p-57},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
    {0x1.fbdba3692d514p+0, -0x1.9677315098eb6p-56},
    {0x1.fd3c22b8f71f1p+0, 0x1.2eb74966579e7p-57},
    {0x1.fe9d96b2a23d9p+0, 0x1.4a6037442fde3p-56},
};

inline constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << 52) - 1;
inline constexpr std::uint64_t kImplicitBit = std::uint64_t{1} << 52;
inline constexpr std::uint64_t kInfBits = std::uint64_t{0x7ff} << 52;

[[nodiscard]] constexpr std::uint64_t bitsOf(double v) noexcept { return __builtin_bit_cast(std::uint64_t, v); }
[[nodiscard]] constexpr double fromBits(std::uint64_t b) noexcept { return __builtin_bit_cast(double, b); }
[[nodiscard]] constexpr bool isNan(double v) noexcept { return (bitsOf(v) & ~kSignBit) > kInfBits; }
[[nodiscard]] constexpr double withSign(double v, bool negative) noexcept {
    return fromBits(bitsOf(v) | (negative ? kSignBit : 0));
}

enum class IntegerKind { not_integer, odd, even };

/// Whether a finite y is an integer, and of which parity (every |y| ≥ 2^53 is even).
[[nodiscard]] constexpr IntegerKind integerKind(double y) noexcept {
    const std::uint64_t b = bitsOf(y) & ~kSignBit;
    if (b == 0) return IntegerKind::even;
    const int e = static_cast<int>(b >> 52) - 1075;  // |y| = M·2^e, M of 53 bits
    if (e >= 1) return IntegerKind::even;
    if (e < -52) return IntegerKind::not_integer;  // |y| < 1 (subnormals included)
    const std::uint64_t m = (b & kMantissaMask) | kImplicitBit;
    const int shift = -e;
    if ((m & ((std::uint64_t{1} << shift) - 1)) != 0) return IntegerKind::not_integer;
    return ((m >> shift) & 1) != 0 ? IntegerKind::odd : IntegerKind::even;
}

/// ln x as a double-double for finite x > 0, subnormals included; relative error near 2^-95.
[[nodiscard]] constexpr DoubleDouble logDD(double x) noexcept {
    std::uint64_t b = bitsOf(x);
    int e = 0;
    if ((b >> 52) == 0) {
        b = bitsOf(x * 0x1p54);  // exact: brings a subnormal into the normal range
        e = -54;
    }
    e += static_cast<int>(b >> 52) - 1023;
    const auto i = static_cast<int>((b >> 44) & 255);
    double m = fromBits((b & kMantissaMask) | (std::uint64_t{1023} << 52));  // in [1, 2)
    if (i >= kLogHalveFrom) {
        m *= 0.5;
        ++e;
    }
    // m·c − 1 exactly, |r| < 2^-8: the product's rounded part is within a factor 2 of 1.
    const LogEntry& entry = kLogTable[i];
    const DoubleDouble mc = twoProd(m, entry.c);
    const DoubleDouble r = fastTwoSum(mc.hi - 1.0, mc.lo);
    // ln(m·c) = 2·atanh(f), f = r/(2 + r), with z = f² < 2^-18: the terms after z/3 in doubles.
    // One division: the quotient's error comes back from the exact remainder r − f₀·(2 + r).
    const double den_hi = 2.0 + r.hi;
    const DoubleDouble den = fastTwoSum(den_hi, (r.hi - (den_hi - 2.0)) + r.lo);
    const double inv = 1.0 / den.hi;
    const double f0 = rounded(r.hi * inv);
    const DoubleDouble f0_den = twoProd(f0, den.hi);  // within a few ulps of r.hi: r.hi − f0_den.hi is exact
    const double rem = ((r.hi - f0_den.hi) - f0_den.lo) + (r.lo - rounded(f0 * den.lo));
    const DoubleDouble f = fastTwoSum(f0, rounded(rem * inv));
    const DoubleDouble z = ddMul(f, f);
    const double tail = rounded(z.hi * (kAtanhC5 + rounded(z.hi * (kAtanhC7 + rounded(z.hi * kAtanhC9)))));
    const DoubleDouble t = ddMul(z, ddAdd(kAtanhC3, tail));
    const DoubleDouble atanh = ddAdd(f, ddMul(f, t));
    const DoubleDouble ln_mc{2.0 * atanh.hi, 2.0 * atanh.lo};
    // e·ln 2 − ln c; the first two products are exact. Near x = 1, e = 0 and c = 1, so ln x keeps its
    // relative accuracy down to the smallest |ln x|.
    const auto ed = static_cast<double>(e);
    const DoubleDouble e_ln2 = ddAdd(twoSum(rounded(ed * kLn2[0]), rounded(ed * kLn2[1])), rounded(ed * kLn2[2]));
    return ddAdd(ddAdd(e_ln2, entry.minus_ln_c), ln_mc);
}

/// A natural number of up to 1152 bits, for the exact comparisons near midpoints.
struct BigNat {
    std::uint64_t limb[18] = {};  // least significant first
    int size = 0;                 // limbs in use; the top one is non-zero
};

inline constexpr int kBigNatBits = 64 * 18;

// std::bit_width and std::countr_zero as builtins: a unit compiled for AVX would emit its own copies of the
// standard templates, which the linker could hand to baseline code.
[[nodiscard]] constexpr int bitWidth(std::uint64_t v) noexcept { return v == 0 ? 0 : 64 - __builtin_clzll(v); }
[[nodiscard]] constexpr int countrZero(std::uint64_t v) noexcept { return v == 0 ? 64 : __builtin_ctzll(v); }

[[nodiscard]] constexpr int bitLength(const BigNat& v) noexcept {
    return v.size == 0 ? 0 : 64 * (v.size - 1) + bitWidth(v.limb[v.size - 1]);
}

/// v·m, for a result within kBigNatBits.
constexpr void multiply(BigNat& v, std::uint64_t m) noexcept {
    __extension__ using U128 = unsigned __int128;
    std::uint64_t carry = 0;
    for (int i = 0; i < v.size; ++i) {
        const U128 t = static_cast<U128>(v.limb[i]) * m + carry;
        v.limb[i] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
    }
    if (carry != 0) v.limb[v.size++] = carry;
}

/// v·2^s for s ≥ 0, for a result within kBigNatBits.
constexpr void shiftLeft(BigNat& v, int s) noexcept {
    if (v.size == 0 || s == 0) return;
    const int words = s / 64;
    const int bits = s % 64;
    const int old_size = v.size;
    v.size = (bitLength(v) + s + 63) / 64;
    for (int i = v.size - 1; i >= 0; --i) {
        const int src = i - words;
        const std::uint64_t high = src >= 0 && src < old_size ? v.limb[src] : 0;
        const std::uint64_t low = src - 1 >= 0 && src - 1 < old_size ? v.limb[src - 1] : 0;
        v.limb[i] = bits == 0 ? high : (high << bits) | (low >> (64 - bits));
    }
}

/// The sign of u·2^su − v·2^sv.
[[nodiscard]] constexpr int compareScaled(BigNat u, int su, BigNat v, int sv) noexcept {
    const int lu = bitLength(u) + su;
    const int lv = bitLength(v) + sv;
    if (lu != lv) return lu < lv ? -1 : 1;
    if (su > sv) {
        shiftLeft(u, su - sv);
    } else {
        shiftLeft(v, sv - su);
    }
    for (int i = u.size - 1; i >= 0; --i) {
        if (u.limb[i] != v.limb[i]) return u.limb[i] < v.limb[i] ? -1 : 1;
    }
    return 0;
}

/// c^n (c ≥ 1) into `v`.
constexpr void setPower(BigNat& v, std::uint64_t c, std::uint64_t n) noexcept {
    v = BigNat{};
    v.limb[0] = 1;
    v.size = 1;
    for (std::uint64_t i = 0; i < n; ++i) multiply(v, c);
}

inline constexpr int kUndecided = 2;

/// The sign of |x|^y − b·2^q, for finite x ≠ 0 and y ≠ 0, found exactly on integers: with x = a·2^p and
/// y = ±n/2^k, compare a^n·2^(pn) with b^(2^k)·2^(q·2^k) (or 1 with their product, for y < 0). kUndecided
/// where those integers would not fit, which needs a y with many significant bits or a large |y|, far
/// from the small exact powers whose results lie near midpoints.
[[nodiscard]] constexpr int compareWithMidpoint(double ax, double y, std::uint64_t b, int q) noexcept {
    const std::uint64_t bx = bitsOf(ax);
    const int biased_x = static_cast<int>(bx >> 52);
    std::uint64_t a = (bx & kMantissaMask) | (biased_x == 0 ? 0 : kImplicitBit);
    int p = (biased_x == 0 ? 1 : biased_x) - 1075;
    const int tzx = countrZero(a);
    a >>= tzx;
    p += tzx;

    const std::uint64_t by = bitsOf(y);
    const int biased_y = static_cast<int>((by & ~kSignBit) >> 52);
    if (biased_y == 0 || biased_y > 1023 + 10) return kUndecided;  // |y| subnormal or ≥ 2^11
    std::uint64_t n = (by & kMantissaMask) | kImplicitBit;
    const int tzy = countrZero(n);
    n >>= tzy;
    const int ey = biased_y - 1075 + tzy;  // |y| = n·2^ey, n odd
    if (ey < -4) return kUndecided;
    if (ey > 0) n <<= ey;
    const int k = ey < 0 ? -ey : 0;
    const int bits_a = bitWidth(a);
    const int bits_b = bitWidth(b);
    const bool y_negative = (by & kSignBit) != 0;
    const std::uint64_t two_k = std::uint64_t{1} << k;
    if (n > static_cast<std::uint64_t>(kBigNatBits)) return kUndecided;
    const auto n_int = static_cast<int>(n);
    const int bits_needed =
        y_negative
            ? bits_a * n_int + bits_b * static_cast<int>(two_k) + 64
            : (bits_a * n_int > bits_b * static_cast<int>(two_k) ? bits_a * n_int : bits_b * static_cast<int>(two_k)) +
                  64;
    if (bits_needed > kBigNatBits) return kUndecided;

    BigNat lhs;  // a^n
    setPower(lhs, a, n);
    BigNat rhs;  // b^(2^k)
    setPower(rhs, b, two_k);
    const int shift_lhs = p * n_int;
    const int shift_rhs = q * static_cast<int>(two_k);
    if (!y_negative) return compareScaled(lhs, shift_lhs, rhs, shift_rhs);
    // x^(−n/2^k) − M has the sign of 1 − M^(2^k)·x^n.
    for (std::uint64_t i = 0; i < n; ++i) multiply(rhs, a);
    BigNat one;
    one.limb[0] = 1;
    one.size = 1;
    return compareScaled(one, 0, rhs, shift_rhs + shift_lhs);
}

/// e^h as v·2^scale, v a double-double in [0.99, 2.01).
struct ScaledDD {
    DoubleDouble v;
    int scale;
};

/// e^h for −746 ≤ h.hi ≤ 710, relative error near 2^-80.
[[nodiscard]] constexpr ScaledDD expDD(DoubleDouble h) noexcept {
    constexpr double kShifter = 0x1.8p52;
    const double kd = (rounded(h.hi * kInvLn2By256) + kShifter) - kShifter;
    const int k = static_cast<int>(kd);
    DoubleDouble r = twoSum(h.hi, -rounded(kd * kLn2By256[0]));
    r = ddAdd(r, -rounded(kd * kLn2By256[1]));
    r = ddAdd(r, h.lo - rounded(kd * kLn2By256[2]));
    // e^r = 1 + r + r²·(1/2 + w), |r| ≤ 2^-9.5, with w = r/3! + r²/4! + … in doubles.
    // Evaluated in pairs, which keeps the chain of dependent operations short.
    const double r2 = rounded(r.hi * r.hi);
    const double a = kExpC[0] + rounded(r.hi * kExpC[1]);
    const double b = kExpC[2] + rounded(r.hi * kExpC[3]);
    const double c = b + rounded(r2 * kExpC[4]);
    const double w = rounded(r.hi * a) + rounded(rounded(r2 * r.hi) * c);
    const DoubleDouble sq = ddMul(r, r);
    const DoubleDouble q = ddAdd(DoubleDouble{0.5 * sq.hi, 0.5 * sq.lo}, rounded(sq.hi * w));
    return {ddMul(kExp2Table[k & 255], ddAdd(ddAdd(r, q), 1.0)), k >> 8};  // k >> 8 = floor(k/256)
}

/// |x|^y, given near as e.v·2^e.scale, rounded once to the nearest double (ties to even), subnormal results
/// included.
[[nodiscard]] constexpr double roundResult(ScaledDD e, double ax, double y) noexcept {
    const DoubleDouble v = e.v;
    const int scale = e.scale;
    constexpr double kTieWindow = 0x1p-20;  // in ulps: far beyond the error of v

    if (scale > -1022 || (scale == -1022 && v.hi >= 1.0)) {
        // A normal result: v.hi is v rounded, unless v lies too near a midpoint to tell.
        double hi = v.hi;
        const std::uint64_t hb = bitsOf(hi);
        const int eh = static_cast<int>(hb >> 52) - 1075;  // hi = H·2^eh
        const std::uint64_t big_h = (hb & kMantissaMask) | kImplicitBit;
        const double ulp = pow2(eh);
        const bool at_binade_bottom = v.lo < 0.0 && big_h == kImplicitBit;
        const double half_gap = at_binade_bottom ? 0.25 * ulp : 0.5 * ulp;
        if (constexprAbs(constexprAbs(v.lo) - half_gap) <= kTieWindow * ulp) {
            // Near the midpoint M on the side of v.lo: beyond it the result is hi's neighbour on that side, at
            // it the one of the two with an even significand.
            const std::uint64_t b = at_binade_bottom ? 4 * big_h - 1 : (v.lo > 0.0 ? 2 * big_h + 1 : 2 * big_h - 1);
            const int q = (at_binade_bottom ? eh - 2 : eh - 1) + scale;
            const int side = compareWithMidpoint(ax, y, b, q);  // sign of x^y − M
            const bool beyond = v.lo > 0.0 ? side == 1 : side == -1;
            const bool odd_tie = side == 0 && (big_h & 1) != 0;
            if (beyond || odd_tie) hi += v.lo > 0.0 ? ulp : -2.0 * half_gap;
        }
        const int half = scale / 2;
        return hi * pow2(half) * pow2(scale - half);  // exact, or an overflow to ∞ as the rounded result
    }

    // A subnormal result (or the smallest normal): round v·2^(scale+1074), below 2^53, to an integer n; the
    // result is n·2^-1074, whose bits are n.
    const double sc = pow2(scale + 1074);
    const double vh = v.hi * sc;
    const double vl = v.lo * sc;
    const double n0 = vh >= 0x1p52 ? vh : (vh + 0x1p52) - 0x1p52;  // from 2^52 on vh is an integer
    const double d = (vh - n0) + vl;                               // vh − n0 is exact
    auto n = static_cast<std::uint64_t>(n0);
    const double ad = constexprAbs(d);
    bool away = ad > 0.5;
    if (constexprAbs(ad - 0.5) <= kTieWindow) {
        const std::uint64_t b = d > 0.0 ? 2 * n + 1 : 2 * n - 1;
        const int side = compareWithMidpoint(ax, y, b, -1075);
        if (side != kUndecided) away = (d > 0.0 ? side == 1 : side == -1) || (side == 0 && (n & 1) != 0);
    }
    if (away) n = d > 0.0 ? n + 1 : n - 1;
    return fromBits(n);
}

/// The fast path for |x|^y, finite x > 0 and y with |y·ln x| below 707: the log and exp above in fewer steps,
/// with a bound on the error. None where the bound leaves the rounding open or the result is not normal.
///
/// ln x = e·ln 2 − ln c + ln(1 + r), r = m·c − 1 exactly as a double-double (|r| < 2^-8), and
/// ln(1 + r) = r − r²/2 + r³·(1/3 − r/4 + … + r⁶/9) with r_hi² exact: the series left out is below 2^-70·|r|,
/// the polynomial's rounding below 2^-50·|its value|. The high parts are summed exactly, the low ones (e·ln 2's
/// second and third pieces, the table's low part, the exact sums' errors, r_lo and the polynomial) in ten
/// roundings of at most 2^-53 of their magnitudes: ln x is within
/// err_ln = 2^-48·(|poly| + |e·L1|) + 2^-98·(|e·L0| + |ln c|) + 2^-100·|ln x|, which is 2^-70·|ln x| or
/// better but for x near 1, where it is 2^-66·|ln x|. h = y·ln x is an exact product plus y·ln x's low part:
/// within |y|·err_ln + 2^-104·|h|.
/// e^h = 2^(k/256)·e^ρ, ρ = h − k·ln 2/256 (|ρ| ≤ 2^-9.4), whose first two steps are exact; ρ's low part
/// carries the third piece and h's low part, within 2^-104·|h| + 2^-100. e^ρ = 1 + ρ + q, q = ρ²/2 + … + ρ⁶/720
/// in doubles: the series left out and q's rounding are below 2^-70, ρ_hi·ρ_lo left out below 2^-70 too. The
/// table's 2^-106 and the exact product 2^(k/256)·(ρ + q) leave the sums' 2^-104: e^h is within
/// (δh + 2^-67)·|e^h|·(1 + 2^-20), δh the bound on h.
[[nodiscard]] constexpr bool powFast(double ax, double y, double& out) noexcept {
    // ln x
    std::uint64_t b = bitsOf(ax);
    int e = 0;
    if ((b >> 52) == 0) {
        b = bitsOf(ax * 0x1p54);
        e = -54;
    }
    e += static_cast<int>(b >> 52) - 1023;
    const auto i = static_cast<int>((b >> 44) & 255);
    double m = fromBits((b & kMantissaMask) | (std::uint64_t{1023} << 52));
    if (i >= kLogHalveFrom) {
        m *= 0.5;
        ++e;
    }
    const LogEntry& entry = kLogTable[i];
    const DoubleDouble mc = twoProd(m, entry.c);
    const DoubleDouble r = fastTwoSum(mc.hi - 1.0, mc.lo);
    const DoubleDouble r2 = twoProd(r.hi, r.hi);
    const double rr = r.hi;
    double lp = kLnC[6];
    for (int n = 5; n >= 0; --n) lp = kLnC[n] + rounded(rr * lp);
    const double poly = rounded(rounded(r2.hi * rr) * lp);
    const auto ed = static_cast<double>(e);
    const double e0 = rounded(ed * kLn2[0]);
    const double e1 = rounded(ed * kLn2[1]);
    const DoubleDouble s1 = twoSum(e0, entry.minus_ln_c.hi);
    const DoubleDouble s2 = twoSum(s1.hi, r.hi);
    const DoubleDouble s3 = twoSum(s2.hi, -0.5 * r2.hi);
    const double lo = (((s1.lo + s2.lo) + s3.lo) + ((e1 + rounded(ed * kLn2[2])) + entry.minus_ln_c.lo)) +
                      (((r.lo - 0.5 * r2.lo) - rounded(r.hi * r.lo)) + poly);
    const DoubleDouble ln = fastTwoSum(s3.hi, lo);
    const double err_ln = 0x1p-48 * (constexprAbs(poly) + constexprAbs(e1)) +
                          0x1p-98 * (constexprAbs(e0) + constexprAbs(entry.minus_ln_c.hi)) +
                          0x1p-100 * constexprAbs(ln.hi);
    // h = y·ln x
    const DoubleDouble h0 = twoProd(ln.hi, y);
    const DoubleDouble h = fastTwoSum(h0.hi, h0.lo + rounded(ln.lo * y));
    if (!(h.hi < 707.0 && h.hi > -707.0)) return false;
    const double err_h = rounded(constexprAbs(y) * err_ln) + 0x1p-100 * (constexprAbs(h.hi) + 1.0);
    // e^h
    constexpr double kShifter = 0x1.8p52;
    const double kd = (rounded(h.hi * kInvLn2By256) + kShifter) - kShifter;
    const int k = static_cast<int>(kd);
    const double rho1 = h.hi - rounded(kd * kLn2By256[0]);  // exact
    const DoubleDouble rho0 = twoSum(rho1, -rounded(kd * kLn2By256[1]));
    // Renormalised, so that ρ_lo is below ulp(ρ_hi) and ρ_hi·ρ_lo can be left out of q.
    const DoubleDouble rho = twoSum(rho0.hi, rho0.lo + (h.lo - rounded(kd * kLn2By256[2])));
    const double rho_lo = rho.lo;
    const double t = rho.hi;
    const double q = rounded(
        rounded(t * t) *
        (0.5 + rounded(t * (kExpC[0] + rounded(t * (kExpC[1] + rounded(t * (kExpC[2] + rounded(t * kExpC[3])))))))));
    const DoubleDouble p = fastTwoSum(t, rho_lo + q);
    const DoubleDouble tab = kExp2Table[k & 255];
    const DoubleDouble tp = twoProd(tab.hi, p.hi);
    const DoubleDouble v0 = twoSum(tab.hi, tp.hi);
    const DoubleDouble v =
        fastTwoSum(v0.hi, v0.lo + (tp.lo + ((rounded(tab.hi * p.lo) + tab.lo) + rounded(tab.lo * p.hi))));
    const double scale = pow2(k >> 8);  // k >> 8 = floor(k/256), within [−1021, 1021]
    const double err =
        rounded((err_h + 0x1p-67) * constexprAbs(v.hi) * (1.0 + 0x1p-20)) + 0x1p-100 * constexprAbs(v.hi);
    const double hi = v.hi + (v.lo + err);
    if (hi != v.hi + (v.lo - err)) return false;
    out = hi * scale;
    return true;
}

}  // namespace pow_detail

/// x^y with the C library's special values, rounded to nearest (ties to even) in all but extremely rare cases
/// (and then within 1 ulp); with `fast`, from powFast where it decides the rounding.
[[nodiscard]] constexpr double powWith(double x, double y, bool fast_path) noexcept {
    using namespace pow_detail;
    const std::uint64_t bx = bitsOf(x);
    const std::uint64_t by = bitsOf(y);
    if ((by & ~kSignBit) == 0 || bx == bitsOf(1.0)) return 1.0;  // x^±0 and 1^y, NaN included
    if (isNan(x)) return fromBits(bx | (std::uint64_t{1} << 51));
    if (isNan(y)) return fromBits(by | (std::uint64_t{1} << 51));
    const double ax = fromBits(bx & ~kSignBit);
    const bool x_negative = (bx & kSignBit) != 0;
    constexpr double kInf = fromBits(kInfBits);
    if ((by & ~kSignBit) == kInfBits) {
        if (ax == 1.0) return 1.0;  // (−1)^±∞
        return (ax < 1.0) == (y > 0.0) ? 0.0 : kInf;
    }
    const IntegerKind kind = integerKind(y);
    const bool odd = kind == IntegerKind::odd;
    if (ax == 0.0) return y < 0.0 ? withSign(kInf, x_negative && odd) : withSign(0.0, x_negative && odd);
    if (ax == kInf) return y < 0.0 ? withSign(0.0, x_negative && odd) : withSign(kInf, x_negative && odd);
    if (x_negative && kind == IntegerKind::not_integer) return fromBits(kInfBits | (std::uint64_t{1} << 51));
    const bool negative = x_negative && odd;
    if (ax == 1.0) return negative ? -1.0 : 1.0;  // x = −1

    // From |y| = 2^63 on, |y·ln|x|| ≥ 2^63·2^-53 for every |x| ≠ 1: far beyond both ends of the range.
    if (constexprAbs(y) >= 0x1p63) return (ax < 1.0) == (y > 0.0) ? 0.0 : kInf;
    double fast = 0.0;
    if (fast_path && powFast(ax, y, fast)) return withSign(fast, negative);
    const DoubleDouble h = ddMul(logDD(ax), y);
    if (h.hi > 710.0) return withSign(kInf, negative);
    if (h.hi < -746.0) return withSign(0.0, negative);
    return withSign(roundResult(expDD(h), ax, y), negative);
}

/// x^y: the fast path where it decides the rounding, else the double-double path.
[[nodiscard]] constexpr double powPlain(double x, double y) noexcept { return powWith(x, y, true); }

/// x^y by the double-double path alone.
[[nodiscard]] constexpr double powDoubleDouble(double x, double y) noexcept { return powWith(x, y, false); }

P3_KERNEL_DETAIL_END
}  // namespace p3_kernel::detail
