/*
 * Tests the SPIR-V shader check. inspectShader takes a module's words, the pipeline stage it is
 * meant for and the device's features, and returns either a ShaderInterface or an Error. The
 * ShaderInterface records the stage, the bindings, the capabilities, whether there are push
 * constants, the vertex inputs and the work-group size. checkBindings then compares that interface
 * with the binding kinds a pipeline declares, indexed by binding number, and returns an Error only
 * on a mismatch. The fixtures are compiled modules included as word arrays, and small helpers walk
 * their instruction stream to patch one field without changing the layout. Each test is driven by
 * a table, with SCOPED_TRACE naming the failing case.
 */
#include "shader_check.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using p3_vulkan::BindingKind;
using p3_vulkan::ComponentType;
using p3_vulkan::ShaderBinding;
using p3_vulkan::ShaderFeatures;
using p3_vulkan::ShaderInterface;
using p3_vulkan::ShaderStage;
using p3_vulkan::VertexInput;
using Words = std::vector<std::uint32_t>;

// Each included file holds the module as comma-separated 32-bit words; words() turns an array into
// a vector the helpers can edit.
constexpr std::uint32_t scale_values_spirv[] = {
#include "scale_values.spv.inc"
};
constexpr std::uint32_t flat_vert_spirv[] = {
#include "flat_vert.spv.inc"
};
constexpr std::uint32_t flat_frag_spirv[] = {
#include "flat_frag.spv.inc"
};
constexpr std::uint32_t inputs_vert_spirv[] = {
#include "inputs_vert.spv.inc"
};
constexpr std::uint32_t uses_int64_spirv[] = {
#include "uses_int64_comp.spv.inc"
};
constexpr std::uint32_t set_one_spirv[] = {
#include "set_one_comp.spv.inc"
};
constexpr std::uint32_t sampler_spirv[] = {
#include "sampler_frag.spv.inc"
};
constexpr std::uint32_t resources_spirv[] = {
#include "resources_comp.spv.inc"
};
constexpr std::uint32_t store_frag_spirv[] = {
#include "store_frag.spv.inc"
};
constexpr std::uint32_t storage_positions_spirv[] = {
#include "storage_positions_vert.spv.inc"
};
constexpr std::uint32_t workgroup_id_spirv[] = {
#include "workgroup_id_comp.spv.inc"
};

constexpr BindingKind storage = BindingKind::storage_buffer;
constexpr BindingKind uniform = BindingKind::uniform_buffer;
// SPIR-V capability numbers for Shader, Float64 and Int64, compared against
// ShaderInterface::capabilities and used by capabilityName.
constexpr std::uint32_t cap_shader = 1, cap_float64 = 10, cap_int64 = 11;

// The array size n is deduced from the reference, so all n words are copied and nothing depends on
// a terminator.
template <std::size_t n>
Words words(const std::uint32_t (&spirv)[n]) {
    return Words(spirv, spirv + n);
}

// What the executor's device has today: shaderFloat64 beyond Vulkan 1.3 core.
ShaderFeatures deviceFeatures() {
    // Every other field keeps its default: no Int64, no fragment stores, and no work-group limits,
    // so inspectShader falls back to Vulkan's minimums.
    ShaderFeatures f;
    f.float64 = true;
    return f;
}

// The instruction that starts at word `at`, for edits that keep the module's layout.
std::size_t findInstruction(const Words& module, std::uint16_t opcode) {
    // Instructions start after the five-word header. Each first word packs the word count in its
    // high 16 bits and the opcode in its low 16; for example, (4 << 16) | 71 is a four-word
    // OpDecorate. A zero count would never advance the loop, so the walk stops there.
    for (std::size_t at = 5; at < module.size(); at += module[at] >> 16) {
        if ((module[at] & 0xFFFF) == opcode) return at;
        if ((module[at] >> 16) == 0) break;
    }
    // This is a non-fatal failure, so the test goes on with 0 as the position.
    ADD_FAILURE() << "no instruction with opcode " << opcode;
    return 0;
}

Words withEntryPointNamed(Words module, const char (&name)[5]) {
    // The name literal starts at operand word 3. "main" plus its terminating NUL fills exactly two
    // words, and the second word is all zero. Overwriting only the first word with another
    // four-character name therefore keeps the instruction length. The char[5] parameter enforces
    // four characters at compile time.
    const std::size_t at = findInstruction(module, 15);  // OpEntryPoint: model, function, name...
    module[at + 3] = static_cast<std::uint32_t>(name[0]) | static_cast<std::uint32_t>(name[1]) << 8 |
                     static_cast<std::uint32_t>(name[2]) << 16 | static_cast<std::uint32_t>(name[3]) << 24;
    return module;
}

// OpExtension "SPV_GOOGLE_user_type" before the first OpExtInstImport: valid SPIR-V that needs a device
// extension.
Words withGoogleExtension(Words module) {
    // An OpExtension (opcode 10) is one header word plus the NUL-terminated string, padded to
    // whole words. These 20 characters fill 5 words, and (20 + 4) / 4 = 6 adds an all-zero sixth
    // word as the terminator, giving 7 words in all.
    const std::string name = "SPV_GOOGLE_user_type";
    Words instruction((name.size() + 4) / 4 + 1, 0);
    instruction[0] = static_cast<std::uint32_t>(instruction.size()) << 16 | 10;
    for (std::size_t k = 0; k < name.size(); ++k) {
        // The characters are packed little-endian: character k goes into word 1 + k / 4, at byte k
        // % 4.
        instruction[1 + k / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(name[k])) << (8 * (k % 4));
    }
    // Extensions must come after the capabilities and before any OpExtInstImport, so inserting at
    // the first import keeps the module's required section order. The module must contain an
    // import, or findInstruction reports a failure.
    const std::size_t at = findInstruction(module, 11);  // OpExtInstImport
    module.insert(module.begin() + static_cast<std::ptrdiff_t>(at), instruction.begin(), instruction.end());
    return module;
}

// The module with its LocalSize execution mode set to x × y × z.
Words withLocalSize(Words module, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // glslang declares the size again as a WorkgroupSize built-in, which overrides the mode: that goes.
    for (std::size_t at = 5; at < module.size() && (module[at] >> 16) != 0; at += module[at] >> 16) {
        // A four-word OpDecorate whose decoration is BuiltIn (11) and whose built-in is
        // WorkgroupSize (25). Its four words are erased so that the constant is no longer the
        // work-group size and the patched LocalSize decides it.
        if (module[at] == (4u << 16 | 71) && module[at + 2] == 11 && module[at + 3] == 25) {  // BuiltIn WorkgroupSize
            module.erase(module.begin() + static_cast<std::ptrdiff_t>(at),
                         module.begin() + static_cast<std::ptrdiff_t>(at) + 4);
            break;
        }
    }
    // The search starts at the first OpExecutionMode (16) and skips any other modes until it finds
    // mode 17, LocalSize, whose three sizes sit at words 3 to 5.
    for (std::size_t at = findInstruction(module, 16); at < module.size(); at += module[at] >> 16) {
        if ((module[at] & 0xFFFF) == 16 && module[at + 2] == 17) {  // OpExecutionMode LocalSize
            module[at + 3] = x;
            module[at + 4] = y;
            module[at + 5] = z;
            return module;
        }
    }
    ADD_FAILURE() << "no LocalSize";
    return module;
}

// The module with the default value of its (one) specialisation constant set to `value`.
Words withSpecDefault(Words module, std::uint32_t value) {
    // The operands are the result type, the result id and the literal value. Only the first
    // OpSpecConstant is changed, so this fits modules with a single 32-bit specialisation
    // constant.
    const std::size_t at = findInstruction(module, 50);  // OpSpecConstant: type, id, value
    module[at + 3] = value;
    return module;
}

// Each case names the expected full interface. ShaderBinding lists the binding number, kind, array
// size and, as the case comments show, whether the shader writes the buffer. A VertexInput lists
// the location, the number of locations it takes and, optionally, a component type.
TEST(ShaderCheck, reflectsWhatTheEntryPointUses) {
    ShaderFeatures with_int64 = deviceFeatures();
    with_int64.int64 = true;
    ShaderFeatures fragment_stores = deviceFeatures();
    fragment_stores.fragment_stores_and_atomics = true;
    using Size = std::optional<std::array<std::uint32_t, 3>>;
    // declared is the pipeline's binding kinds, where index k is binding k. Declaring more
    // bindings than the shader uses is accepted.
    const struct {
        const char* what;
        Words spirv;
        ShaderStage stage;
        ShaderFeatures features;
        std::vector<BindingKind> declared;
        ShaderInterface expected;
    } cases[] = {
        {"scale_values.comp",
         words(scale_values_spirv),
         ShaderStage::compute,
         deviceFeatures(),
         {storage, uniform, uniform},  // more bindings than used is fine
         {ShaderStage::compute,
          {{0, storage, 1, true}, {1, uniform, 1}},
          {cap_shader, cap_float64},
          false,
          {},
          Size{{64, 1, 1}}}},
        {"flat.vert",
         words(flat_vert_spirv),
         ShaderStage::vertex,
         deviceFeatures(),
         {},
         {ShaderStage::vertex, {}, {cap_shader}, false, {{0, 1}}, std::nullopt}},
        {"flat.frag",
         words(flat_frag_spirv),
         ShaderStage::fragment,
         deviceFeatures(),
         {uniform},
         {ShaderStage::fragment, {{0, uniform, 1}}, {cap_shader}, false, {}, std::nullopt}},
        {"inputs.vert: a mat3 takes three locations, a dvec4 two",
         words(inputs_vert_spirv),
         ShaderStage::vertex,
         deviceFeatures(),
         {},
         {ShaderStage::vertex,
          {},
          {cap_shader, cap_float64},
          false,
          {{0, 1}, {1, 3}, {5, 2, ComponentType::other}},
          std::nullopt}},
        {"uses_int64.comp on a device with shaderInt64",
         words(uses_int64_spirv),
         ShaderStage::compute,
         with_int64,
         {storage},
         {ShaderStage::compute, {{0, storage, 1, true}}, {cap_shader, cap_int64}, false, {}, Size{{8, 2, 1}}}},
        // SPIR-V 1.0: storage buffers are BufferBlock uniforms, the entry point does not list them, and one is
        // reached through a function call; binding 3 is declared and never used.
        {"resources.comp",
         words(resources_spirv),
         ShaderStage::compute,
         deviceFeatures(),
         {},
         {ShaderStage::compute, {{2, storage, 3, true}, {5, uniform, 1}}, {cap_shader}, true, {}, Size{{4, 4, 2}}}},
        // A read-only storage buffer is not written, whatever the stage has.
        {"storage_positions.vert: a read-only storage buffer and no vertex input",
         words(storage_positions_spirv),
         ShaderStage::vertex,
         deviceFeatures(),
         {uniform, storage},
         {ShaderStage::vertex, {{1, storage, 1, false}}, {cap_shader}, false, {}, std::nullopt}},
        {"store.frag on a device with fragment stores",
         words(store_frag_spirv),
         ShaderStage::fragment,
         fragment_stores,
         {uniform, storage},
         {ShaderStage::fragment, {{0, uniform, 1}, {1, storage, 1, true}}, {cap_shader}, false, {}, std::nullopt}},
        {"workgroup_id.comp: the WorkgroupSize built-in of a specialisation constant at its default",
         words(workgroup_id_spirv),
         ShaderStage::compute,
         deviceFeatures(),
         {storage},
         {ShaderStage::compute, {{0, storage, 1, true}}, {cap_shader}, false, {}, Size{{1, 4, 1}}}},
    };
    // ASSERT_TRUE ends the whole test at the first module refused, and the trace names which case
    // it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shader = p3_vulkan::inspectShader(c.spirv, c.stage, c.features);
        ASSERT_TRUE(shader) << shader.error().message;
        const ShaderInterface& got = shader.value();
        EXPECT_EQ(got.stage, c.expected.stage);
        EXPECT_EQ(got.bindings, c.expected.bindings);
        EXPECT_EQ(got.capabilities, c.expected.capabilities);
        EXPECT_EQ(got.push_constants, c.expected.push_constants);
        EXPECT_EQ(got.vertex_inputs, c.expected.vertex_inputs);
        EXPECT_EQ(got.local_size, c.expected.local_size);
        // Modules with push constants are left out here, because checkBindings refuses them (see
        // the "push constants" case in refusesWithTheReason).
        if (!c.expected.push_constants) {
            const auto refused = p3_vulkan::checkBindings(got, c.declared, "");
            // GoogleTest evaluates the streamed message only when the assertion fails, so refused
            // is dereferenced only when it holds an Error.
            EXPECT_FALSE(refused) << refused->message;
        }
    }
}

TEST(ShaderCheck, refusesWithTheReason) {
    // A fixed seed makes the garbage module the same on every run.
    std::mt19937 random(7);
    Words garbage = words(scale_values_spirv);
    // The five header words stay valid, so the refusal must come from validating the body rather
    // than from the header checks.
    for (std::size_t k = 5; k < garbage.size(); ++k) garbage[k] = static_cast<std::uint32_t>(random());
    const Words scale = words(scale_values_spirv);
    const Words half(scale.begin(), scale.begin() + static_cast<std::ptrdiff_t>(scale.size() / 2));
    Words swapped = scale;
    // Swapping each word's bytes makes the magic number read in the wrong byte order, which is the
    // first thing checked after the length.
    for (std::uint32_t& w : swapped) w = __builtin_bswap32(w);
    // None is default-constructed, so it lacks even Float64, which scale_values needs.
    ShaderFeatures none;

    // A case is refused either by inspectShader or, when the module is accepted, by checkBindings
    // with the declared kinds. Every string in message must appear in the error text.
    const struct {
        const char* what;
        Words spirv;
        ShaderStage stage;
        ShaderFeatures features;
        std::vector<BindingKind> declared;  // checked when the module itself is accepted
        std::vector<std::string> message;   // words the message holds
    } cases[] = {
        {"no words", {}, ShaderStage::compute, deviceFeatures(), {}, {"no words"}},
        {"a header cut short",
         Words(scale.begin(), scale.begin() + 3),
         ShaderStage::compute,
         deviceFeatures(),
         {},
         {"header"}},
        {"the other byte order", swapped, ShaderStage::compute, deviceFeatures(), {}, {"magic number"}},
        {"random words after a valid header", garbage, ShaderStage::compute, deviceFeatures(), {}, {"invalid SPIR-V"}},
        {"the first half of a valid module", half, ShaderStage::compute, deviceFeatures(), {}, {"invalid SPIR-V"}},
        {"an entry point not named main",
         withEntryPointNamed(scale, "mian"),
         ShaderStage::compute,
         deviceFeatures(),
         {},
         {"no entry point is named \"main\"", "\"mian\" (compute)"}},
        {"a vertex shader for a compute pipeline",
         words(flat_vert_spirv),
         ShaderStage::compute,
         deviceFeatures(),
         {},
         {"\"main\" is a vertex shader, not a compute shader"}},
        {"fragment SPIR-V in the vertex slot",
         words(flat_frag_spirv),
         ShaderStage::vertex,
         deviceFeatures(),
         {},
         {"\"main\" is a fragment shader, not a vertex shader"}},
        {"Int64 on a device without it",
         words(uses_int64_spirv),
         ShaderStage::compute,
         deviceFeatures(),
         {},
         {"the shader needs the Int64 capability, which this device was not created with (shaderInt64)"}},
        {"Float64 on a device without it", scale, ShaderStage::compute, none, {}, {"Float64 capability"}},
        {"an extension the device lacks",
         withGoogleExtension(scale),
         ShaderStage::compute,
         deviceFeatures(),
         {},
         {"SPV_GOOGLE_user_type extension"}},
        {"descriptor set 1",
         words(set_one_spirv),
         ShaderStage::compute,
         deviceFeatures(),
         {storage},
         {"binding 0 of descriptor set 1", "set 0 only"}},
        {"a sampler",
         words(sampler_spirv),
         ShaderStage::fragment,
         deviceFeatures(),
         {uniform},
         {"binding 0 of descriptor set 0", "combined image sampler, which p3 cannot bind"}},
        {"a layout without the bindings",
         scale,
         ShaderStage::compute,
         deviceFeatures(),
         {},
         {"binding 0: the shader uses a storage buffer there, and the pipeline declares 0 bindings"}},
        {"fewer bindings than used",
         scale,
         ShaderStage::compute,
         deviceFeatures(),
         {storage},
         {"binding 1: the shader uses a uniform buffer there, and the pipeline declares 1 binding"}},
        {"a storage binding declared uniform",
         scale,
         ShaderStage::compute,
         deviceFeatures(),
         {uniform, uniform},
         {"binding 0: the shader uses a storage buffer, declared uniform_buffer"}},
        {"a uniform binding declared storage",
         scale,
         ShaderStage::compute,
         deviceFeatures(),
         {storage, storage},
         {"binding 1: the shader uses a uniform buffer, declared storage_buffer"}},
        {"BindingKind(7) where the shader has a binding",
         scale,
         ShaderStage::compute,
         deviceFeatures(),
         {storage, BindingKind(7)},
         {"binding 1 is declared of kind 7"}},
        {"BindingKind(7) beyond what the shader uses",
         scale,
         ShaderStage::compute,
         deviceFeatures(),
         {storage, uniform, BindingKind(7)},
         {"binding 2 is declared of kind 7"}},
        {"a fragment shader writing a storage buffer on a device without fragment stores",
         words(store_frag_spirv),
         ShaderStage::fragment,
         deviceFeatures(),
         {},
         {"binding 1 of descriptor set 0", "fragment shader may write", "fragmentStoresAndAtomics"}},
        {"push constants",
         words(resources_spirv),
         ShaderStage::compute,
         deviceFeatures(),
         {storage, storage, storage, storage, storage, uniform},
         {"push constants"}},
    };
    // Whichever call refuses, the error must carry invalid_descriptor and be a single line, so it
    // can be shown as one log line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shader = p3_vulkan::inspectShader(c.spirv, c.stage, c.features);
        std::optional<p3_vulkan::Error> error;
        if (shader) {
            error = p3_vulkan::checkBindings(shader.value(), c.declared, "");
        } else {
            error = shader.error();
        }
        ASSERT_TRUE(error) << "accepted";
        EXPECT_EQ(error->code, p3_vulkan::ErrorCode::invalid_descriptor) << error->message;
        EXPECT_EQ(error->message.find('\n'), std::string::npos) << error->message;
        for (const std::string& part : c.message) {
            EXPECT_NE(error->message.find(part), std::string::npos) << error->message;
        }
    }
}

// Work-group sizes against the device's limits, however the module gives the size.
TEST(ShaderCheck, workGroupsBeyondTheDevicesLimitsAreRefusedNamingTheLimit) {
    // With 1024 in every dimension and 1024 invocations, 16 × 16 × 4 = 1024 is accepted, so both
    // limits are inclusive. 32 × 32 × 2 = 2048 is refused on invocations even though each
    // dimension fits.
    ShaderFeatures device = deviceFeatures();  // as lavapipe reports
    device.max_workgroup_size = {1024, 1024, 1024};
    device.max_workgroup_invocations = 1024;
    const Words scale = words(scale_values_spirv);
    const struct {
        const char* what;
        Words spirv;
        // An empty message means the module must be accepted.
        const char* message;  // empty: accepted
    } cases[] = {
        {"LocalSize 65536 1 1", withLocalSize(scale, 65536, 1, 1), "maxComputeWorkGroupSize of 1024 x 1024 x 1024"},
        {"LocalSize 1 1 2048", withLocalSize(scale, 1, 1, 2048), "maxComputeWorkGroupSize"},
        {"LocalSize 32 32 2: 2048 invocations", withLocalSize(scale, 32, 32, 2),
         "2048 invocations; this device's maxComputeWorkGroupInvocations is 1024"},
        {"LocalSize 1024 1 1, at both limits", withLocalSize(scale, 1024, 1, 1), ""},
        {"LocalSize 16 16 4, at the invocations' limit", withLocalSize(scale, 16, 16, 4), ""},
        {"a WorkgroupSize of a specialisation constant defaulting to 65536",
         withSpecDefault(words(workgroup_id_spirv), 65536), "a work-group size of 65536 x 4 x 1 exceeds"},
        {"a WorkgroupSize of 512 x 4", withSpecDefault(words(workgroup_id_spirv), 512), "2048 invocations"},
        {"a WorkgroupSize of 256 x 4", withSpecDefault(words(workgroup_id_spirv), 256), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shader = p3_vulkan::inspectShader(c.spirv, ShaderStage::compute, device);
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(shader) << shader.error().message;
            continue;
        }
        ASSERT_FALSE(shader);
        // Limit refusals use limit_exceeded, not the invalid_descriptor code used for interface
        // mismatches.
        EXPECT_EQ(shader.error().code, p3_vulkan::ErrorCode::limit_exceeded) << shader.error().message;
        EXPECT_NE(shader.error().message.find(c.message), std::string::npos) << shader.error().message;
    }
    // Without the device's word, Vulkan's minimums: 128 invocations.
    EXPECT_FALSE(p3_vulkan::inspectShader(withLocalSize(scale, 256, 1, 1), ShaderStage::compute, deviceFeatures()));
}

// Both bindings match their declared storage kind, so the only reason for a refusal is that
// binding 2 is an array. The label "vertex" is prefixed as "vertex shader: ".
TEST(ShaderCheck, checkBindingsRefusesArraysAndNamesTheStage) {
    ShaderInterface shader;
    shader.bindings = {{0, storage, 1}, {2, storage, 3}};
    const std::vector<BindingKind> declared = {storage, storage, storage};
    const auto array = p3_vulkan::checkBindings(shader, declared, "vertex");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->message,
              "vertex shader: binding 2: the shader uses an array of 3 storage buffers; p3 binds one buffer per "
              "binding");
    // An array size of 0 stands for an array without a declared length, which gets its own
    // wording.
    shader.bindings[1].array_size = 0;
    const auto runtime = p3_vulkan::checkBindings(shader, declared, "");
    ASSERT_TRUE(runtime);
    EXPECT_NE(runtime->message.find("storage buffers of unknown size"), std::string::npos) << runtime->message;
}

// Names come from the SPIR-V capability enumeration. An unknown number falls back to "capability"
// followed by its decimal value: 0x7FFF0000 is 2147418112.
TEST(ShaderCheck, capabilityNames) {
    EXPECT_EQ(p3_vulkan::capabilityName(cap_int64), "Int64");
    EXPECT_EQ(p3_vulkan::capabilityName(4433), "StorageBuffer16BitAccess");
    EXPECT_EQ(p3_vulkan::capabilityName(0x7FFF0000u), "capability 2147418112");
}

// Random corruptions of a valid module: every outcome is a value, never a crash or a read outside the words
// (each input lives in a block of its exact size, so AddressSanitizer sees a read past its end).
TEST(ShaderCheck, survivesCorruptedModules) {
    // With every optional feature on, capability checks refuse fewer modules, so more corrupted
    // modules reach the deeper parsing.
    ShaderFeatures everything;
    everything.float64 = everything.int64 = everything.int16 = everything.int8 = true;
    const Words valid[] = {words(resources_spirv), words(scale_values_spirv), words(inputs_vert_spirv),
                           words(flat_frag_spirv)};
    std::mt19937 random(2024);
    // below(n) is uniform over [0, n - 1]. Every call here passes n > 0, and the edit loop keeps
    // module.size() - 5 positive.
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        Words module = valid[below(std::size(valid))];
        const int edits = 1 + static_cast<int>(below(3));
        // One to three edits are made, always at or after word 5. The loop stops once only the
        // header is left.
        for (int e = 0; e < edits && module.size() > 5; ++e) {
            const std::size_t at = 5 + below(module.size() - 5);
            // The edits are: replace a word with a random one, flip one bit, set a word count to
            // 0–7 while keeping the opcode (reaching the zero-count and too-short cases),
            // truncate, or remove one word so that the following instructions shift.
            switch (below(5)) {
                case 0: module[at] = static_cast<std::uint32_t>(random()); break;
                case 1: module[at] ^= 1u << below(32); break;
                case 2: module[at] = static_cast<std::uint32_t>(below(8)) << 16 | (module[at] & 0xFFFF); break;
                case 3: module.resize(at); break;
                default: module.erase(module.begin() + static_cast<std::ptrdiff_t>(at)); break;
            }
        }
        // resize and erase can leave module with spare capacity, so a copy is what inspectShader
        // reads.
        const std::vector<std::uint32_t> exact(module.begin(), module.end());
        // Any of the first three ShaderStage values, so stage mismatches are exercised as well.
        const auto stage = static_cast<ShaderStage>(below(3));
        const auto shader = p3_vulkan::inspectShader(exact, stage, everything);
        // An accepted corrupted module still goes through checkBindings. Its result is ignored,
        // because only finishing without a fault matters here.
        if (shader) {
            ++accepted;
            const std::vector<BindingKind> declared = {storage, uniform, storage};
            (void)p3_vulkan::checkBindings(shader.value(), declared, "compute");
        } else {
            // Every refusal must still explain itself in one non-empty line.
            EXPECT_FALSE(shader.error().message.empty());
            EXPECT_EQ(shader.error().message.find('\n'), std::string::npos) << shader.error().message;
        }
    }
    // RecordProperty puts the count of corrupted modules that were accepted into the test report.
    RecordProperty("accepted", accepted);
}

}  // namespace
