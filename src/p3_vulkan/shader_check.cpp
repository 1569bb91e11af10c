/*
 * Checks a SPIR-V module against what a device was created to run, and reflects the parts p3
 * binds. inspectShader validates the words with SPIRV-Tools for Vulkan 1.3, using the device's
 * layout options. It then parses them once, sending each instruction through onInstruction into
 * record, which fills a Module with capabilities, extensions, entry points, decorations, types,
 * constants and per-function calls and variable references. reflect picks the main entry point of
 * the expected stage, refuses any capability or extension the device lacks, and builds a
 * ShaderInterface of bindings, vertex inputs and work-group size. checkBindings then compares that
 * interface with a pipeline's declared bindings.
 */
#include "shader_check.hpp"

#include <spirv-tools/libspirv.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace p3_vulkan {

namespace {

// The few SPIR-V enumerants read here (numbers fixed by the SPIR-V registry).
namespace op {
// Opcodes as they appear in the low 16 bits of an instruction's first word; the parser passes them
// on as inst.opcode.
constexpr std::uint16_t extension = 10, entry_point = 15, execution_mode = 16, capability = 17, type_int = 21,
                        type_float = 22, type_vector = 23, type_matrix = 24, type_image = 25, type_sampler = 26,
                        type_sampled_image = 27, type_array = 28, type_runtime_array = 29, type_struct = 30,
                        type_pointer = 32, constant = 43, constant_composite = 44, spec_constant = 50,
                        spec_constant_composite = 51, function = 54, function_end = 56, function_call = 57,
                        variable = 59, decorate = 71, member_decorate = 72, execution_mode_id = 331,
                        type_acceleration_structure = 5341;
}  // namespace op
namespace storage {
constexpr std::uint32_t uniform_constant = 0, input = 1, uniform = 2, push_constant = 9, storage_buffer = 12;
}
namespace decoration {
constexpr std::uint32_t block = 2, buffer_block = 3, built_in = 11, non_writable = 24, location = 30, binding = 33,
                        descriptor_set = 34;
}
namespace model {
constexpr std::uint32_t vertex = 0, fragment = 4, gl_compute = 5;
}
constexpr std::uint32_t mode_local_size = 17, mode_local_size_id = 38, built_in_workgroup_size = 25;
constexpr std::uint32_t spirv_magic = 0x07230203;

// Every refusal of the module's content uses invalid_descriptor. Exceeded limits and lack of
// memory are reported with their own codes elsewhere in this file.
Error refuse(std::string message) { return Error{ErrorCode::invalid_descriptor, std::move(message)}; }

// Names of execution models for messages; any value not listed reads as "unknown".
std::string_view executionModelName(std::uint32_t execution_model) noexcept {
    switch (execution_model) {
        case 0: return "vertex";
        case 1: return "tessellation control";
        case 2: return "tessellation evaluation";
        case 3: return "geometry";
        case 4: return "fragment";
        case 5: return "compute";
        case 6: return "OpenCL kernel";
        case 5267:
        case 5364: return "task";
        case 5268:
        case 5365: return "mesh";
        default: return execution_model >= 5313 && execution_model <= 5318 ? "ray tracing" : "unknown";
    }
}

// Gives the execution model that the main entry point must declare for the requested stage;
// compute maps to GLCompute.
std::uint32_t modelOf(ShaderStage stage) noexcept {
    switch (stage) {
        case ShaderStage::vertex: return model::vertex;
        case ShaderStage::fragment: return model::fragment;
        case ShaderStage::compute: break;
    }
    return model::gl_compute;
}

// VkShaderStageFlagBits of a stage, for the subgroup stages.
std::uint32_t vulkanStageBit(ShaderStage stage) noexcept {
    switch (stage) {
        case ShaderStage::vertex: return 0x01;
        case ShaderStage::fragment: return 0x10;
        case ShaderStage::compute: break;
    }
    return 0x20;
}

// Whether a device created with `f` runs a `stage` shader declaring `capability`: the capabilities
// Vulkan 1.3 has without a feature, and those of the features ShaderFeatures names. Any other is refused.
bool capabilityEnabled(std::uint32_t capability, ShaderStage stage, const ShaderFeatures& f) noexcept {
    // A subgroup capability needs both its operation bit in subgroup_operations and the stage's
    // bit in subgroup_stages. For example, GroupNonUniformVote in a fragment shader needs
    // operation bit 0x02 and stage bit 0x10.
    const auto subgroup = [&](std::uint32_t operation_bit) {
        return (f.subgroup_operations & operation_bit) != 0 && (f.subgroup_stages & vulkanStageBit(stage)) != 0;
    };
    switch (capability) {
        // These capabilities are accepted without consulting f at all.
        case 0:     // Matrix
        case 1:     // Shader
        case 40:    // InputAttachment
        case 43:    // Sampled1D
        case 44:    // Image1D
        case 46:    // SampledBuffer
        case 47:    // ImageBuffer
        case 49:    // StorageImageExtendedFormats
        case 50:    // ImageQuery
        case 51:    // DerivativeControl
        case 4437:  // DeviceGroup
        case 5301:  // ShaderNonUniform
            return true;
        case 9: return f.float16;
        case 10: return f.float64;
        case 11: return f.int64;
        case 12: return f.int64_atomics;
        case 22: return f.int16;
        case 39: return f.int8;
        case 32: return f.shader_clip_distance;
        case 33: return f.shader_cull_distance;
        case 4427: return f.shader_draw_parameters;
        case 4433: return f.storage_buffer_16bit_access;
        case 4434: return f.uniform_and_storage_buffer_16bit_access;
        case 4435: return f.storage_push_constant16;
        case 4436: return f.storage_input_output16;
        case 4439: return f.multiview;
        case 4441: return f.variable_pointers_storage_buffer;
        case 4442: return f.variable_pointers;
        case 4448: return f.storage_buffer_8bit_access;
        case 4449: return f.uniform_and_storage_buffer_8bit_access;
        case 4450: return f.storage_push_constant8;
        case 5345: return f.vulkan_memory_model;
        case 5346: return f.vulkan_memory_model_device_scope;
        case 5379: return f.shader_demote_to_helper_invocation;
        case 6016:
        case 6017:
        case 6018:
        case 6019: return f.shader_integer_dot_product;
        case 61: return subgroup(0x01);  // GroupNonUniform: basic
        case 62: return subgroup(0x02);  // ...Vote
        case 63: return subgroup(0x04);  // ...Arithmetic
        case 64: return subgroup(0x08);  // ...Ballot
        case 65: return subgroup(0x10);  // ...Shuffle
        case 66: return subgroup(0x20);  // ...ShuffleRelative
        case 67: return subgroup(0x40);  // ...Clustered
        case 68: return subgroup(0x80);  // ...Quad
        // Any capability not listed here is refused, whatever the device may support.
        default: return false;
    }
}

// The device feature that allows a capability, where one does (for the refusal's message).
std::string_view featureOf(std::uint32_t capability) noexcept {
    // Returns an empty view for capabilities without a single feature, such as the subgroup ones;
    // reflect then leaves the parenthesis out of its message.
    switch (capability) {
        case 9: return "shaderFloat16";
        case 10: return "shaderFloat64";
        case 11: return "shaderInt64";
        case 12: return "shaderBufferInt64Atomics";
        case 22: return "shaderInt16";
        case 39: return "shaderInt8";
        case 32: return "shaderClipDistance";
        case 33: return "shaderCullDistance";
        case 4427: return "shaderDrawParameters";
        case 4433: return "storageBuffer16BitAccess";
        case 4434: return "uniformAndStorageBuffer16BitAccess";
        case 4435: return "storagePushConstant16";
        case 4436: return "storageInputOutput16";
        case 4439: return "multiview";
        case 4441: return "variablePointersStorageBuffer";
        case 4442: return "variablePointers";
        case 4448: return "storageBuffer8BitAccess";
        case 4449: return "uniformAndStorageBuffer8BitAccess";
        case 4450: return "storagePushConstant8";
        case 5345: return "vulkanMemoryModel";
        case 5346: return "vulkanMemoryModelDeviceScope";
        case 5379: return "shaderDemoteToHelperInvocation";
        default: return {};
    }
}

// SPIR-V extensions that Vulkan 1.3 has in core; what they add is gated by the capabilities above. Others
// need device extensions p3 does not enable.
bool extensionInCore(std::string_view name) noexcept {
    // The list is short and a module declares few extensions, so a linear search is enough.
    constexpr std::string_view core[] = {
        "SPV_KHR_storage_buffer_storage_class",
        "SPV_KHR_variable_pointers",
        "SPV_KHR_16bit_storage",
        "SPV_KHR_shader_draw_parameters",
        "SPV_KHR_device_group",
        "SPV_KHR_multiview",
        "SPV_KHR_8bit_storage",
        "SPV_KHR_vulkan_memory_model",
        "SPV_KHR_float_controls",
        "SPV_EXT_descriptor_indexing",
        "SPV_KHR_physical_storage_buffer",
        "SPV_EXT_shader_viewport_index_layer",
        "SPV_KHR_terminate_invocation",
        "SPV_EXT_demote_to_helper_invocation",
        "SPV_KHR_non_semantic_info",
        "SPV_KHR_integer_dot_product",
    };
    return std::find(std::begin(core), std::end(core), name) != std::end(core);
}

// Text from the module (entry point and extension names) for a one-line message: printable ASCII, bounded.
std::string printable(std::string_view text) {
    // Keeps at most 64 characters and replaces control and non-ASCII bytes with '?', so a module's
    // strings cannot put line breaks or long text into a message. For example, a name of 70
    // characters keeps 64 and gains "...".
    constexpr std::size_t limit = 64;
    std::string out;
    for (const char c : text.substr(0, limit)) out += c >= 0x20 && c < 0x7F ? c : '?';
    if (text.size() > limit) out += "...";
    return out;
}

// Owning wrappers, so that each SPIRV-Tools object is destroyed on every return path and on
// exceptions.
struct ContextDeleter {
    void operator()(spv_context context) const noexcept { spvContextDestroy(context); }
};
using Context = std::unique_ptr<std::remove_pointer_t<spv_context>, ContextDeleter>;

struct DiagnosticDeleter {
    void operator()(spv_diagnostic diagnostic) const noexcept { spvDiagnosticDestroy(diagnostic); }
};
using Diagnostic = std::unique_ptr<spv_diagnostic_t, DiagnosticDeleter>;

struct OptionsDeleter {
    void operator()(spv_validator_options options) const noexcept { spvValidatorOptionsDestroy(options); }
};

// The first line of a diagnostic: the validator appends the offending instruction on further lines.
std::string firstLine(const spv_diagnostic diagnostic) {
    // A null diagnostic, or one without text, yields a fixed phrase instead of an empty reason.
    if (diagnostic == nullptr || diagnostic->error == nullptr) return "no reason given";
    std::string_view text(diagnostic->error);
    text = text.substr(0, text.find('\n'));
    // The reason is cut to 300 characters of its first line, with "..." marking the cut.
    constexpr std::size_t limit = 300;
    std::string line(text.substr(0, limit));
    if (text.size() > limit) line += "...";
    return line;
}

// What reflection needs from a validated module, gathered in one pass of SPIRV-Tools' parser.
struct Module {
    // model and function are the execution model and the id of the entry function; interface holds
    // the ids listed after the name.
    struct EntryPoint {
        std::uint32_t model = 0;
        std::uint32_t function = 0;
        std::string name;
        std::vector<std::uint32_t> interface;
    };
    // Kept per target id. set, binding and location stay empty unless decorated;
    // non_writable_members holds member indices of a struct type.
    struct Decorations {
        std::optional<std::uint32_t> set, binding, location;
        bool block = false, buffer_block = false, built_in = false, workgroup_size = false, non_writable = false;
        std::unordered_set<std::uint32_t> non_writable_members;
    };
    // Keeping the opcode with its operands lets lookups follow component, element, member and
    // pointee ids without parsing the module again.
    struct Type {
        std::uint16_t opcode = 0;
        std::vector<std::uint32_t> operands;  // the words after the result id
    };
    struct Variable {
        std::uint32_t id = 0, type = 0, storage_class = 0;
    };
    // One LocalSize or LocalSizeId mode. ids tells whether the three operands are literal sizes or
    // ids of constants.
    struct LocalSize {
        std::uint32_t function = 0;
        bool ids = false;
        std::array<std::uint32_t, 3> operands{};
    };

    std::vector<std::uint32_t> capabilities;
    std::vector<std::string> extensions;
    std::vector<EntryPoint> entry_points;
    std::vector<LocalSize> local_sizes;
    std::unordered_map<std::uint32_t, Decorations> decorations;
    std::unordered_map<std::uint32_t, Type> types;
    std::unordered_map<std::uint32_t, std::uint32_t> constants;  // scalar constants' low words
    // Constituent ids of composite constants, which are read for a WorkgroupSize built-in.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> composites;
    // Module-scope OpVariables only: record handles function bodies before its switch, so an
    // OpVariable reaches the switch only outside a function.
    std::vector<Variable> globals;
    // The same ids as globals, kept for the membership test on each id operand inside functions.
    std::unordered_set<std::uint32_t> global_ids;
    // Per function: the functions it calls and the module-scope variables its code names.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> callees, referenced;
    // Non-zero from an OpFunction to its OpFunctionEnd, which sends instructions to the branch for
    // function bodies.
    std::uint32_t current_function = 0;
};

// Operand kinds that hold a single id. Literals and strings are excluded, so a literal whose value
// happens to equal a variable's id is not counted as a reference.
bool isIdOperand(spv_operand_type_t type) noexcept {
    return type == SPV_OPERAND_TYPE_ID || type == SPV_OPERAND_TYPE_TYPE_ID ||
           type == SPV_OPERAND_TYPE_MEMORY_SEMANTICS_ID || type == SPV_OPERAND_TYPE_SCOPE_ID ||
           type == SPV_OPERAND_TYPE_OPTIONAL_ID;
}

// Decodes a SPIR-V literal string: four bytes per word, lowest byte first, ending at the first NUL
// or at the operand's last word. For example, a word holding 'm','a','i','n' followed by a zero
// word gives "main".
std::string stringOperand(const spv_parsed_instruction_t& inst, const spv_parsed_operand_t& operand) {
    std::string out;
    for (std::uint16_t k = 0; k < operand.num_words; ++k) {
        const std::uint32_t word = inst.words[operand.offset + k];
        for (unsigned byte = 0; byte < 4; ++byte) {
            const char c = static_cast<char>((word >> (8 * byte)) & 0xFF);
            if (c == '\0') return out;
            out += c;
        }
    }
    return out;
}

// Called once per instruction, in module order. SPIR-V's layout puts every global declaration
// before the function definitions, so global_ids is complete before any function body is scanned.
void record(Module& m, const spv_parsed_instruction_t& inst) {
    // The validator has accepted the module, so each instruction has its operands; words[k] is read only
    // below num_words all the same.
    const auto word = [&](std::size_t k) -> std::uint32_t { return k < inst.num_words ? inst.words[k] : 0; };
    const auto tail = [&](std::size_t from) {
        return from < inst.num_words ? std::vector<std::uint32_t>(inst.words + from, inst.words + inst.num_words)
                                     : std::vector<std::uint32_t>{};
    };
    // Inside a function, only calls and references to module-scope variables are kept; every other
    // instruction is skipped.
    if (m.current_function != 0) {
        if (inst.opcode == op::function_end) {
            m.current_function = 0;
            return;
        }
        // In OpFunctionCall, words 1 and 2 are the result type and the result, so word 3 is the id
        // of the called function.
        if (inst.opcode == op::function_call) m.callees[m.current_function].push_back(word(3));
        for (std::uint16_t k = 0; k < inst.num_operands; ++k) {
            const spv_parsed_operand_t& operand = inst.operands[k];
            // Operands longer than one word are skipped, so only plain single-word ids are checked
            // against global_ids.
            if (!isIdOperand(operand.type) || operand.num_words != 1) continue;
            const std::uint32_t id = inst.words[operand.offset];
            if (m.global_ids.count(id) != 0) m.referenced[m.current_function].push_back(id);
        }
        return;
    }
    switch (inst.opcode) {
        case op::capability: m.capabilities.push_back(word(1)); break;
        case op::extension:
            if (inst.num_operands >= 1) m.extensions.push_back(stringOperand(inst, inst.operands[0]));
            break;
        case op::entry_point: {
            // With fewer than 3 operands there is no name, and the entry point is dropped.
            if (inst.num_operands < 3) break;
            // Every operand after the name is an interface id, read as the operand's first word at
            // its parsed offset.
            Module::EntryPoint entry{word(1), word(2), stringOperand(inst, inst.operands[2]), {}};
            for (std::uint16_t k = 3; k < inst.num_operands; ++k) {
                entry.interface.push_back(inst.words[inst.operands[k].offset]);
            }
            m.entry_points.push_back(std::move(entry));
            break;
        }
        case op::execution_mode:
        case op::execution_mode_id:
            // Word 1 is the entry function, word 2 the mode, and words 3 to 5 the x, y and z
            // sizes, as literals or ids. Other modes and shorter instructions are ignored.
            if ((word(2) == mode_local_size || word(2) == mode_local_size_id) && inst.num_words >= 6) {
                m.local_sizes.push_back({word(1), word(2) == mode_local_size_id, {word(3), word(4), word(5)}});
            }
            break;
        case op::decorate: {
            // operator[] creates an empty Decorations entry for the target, including one for
            // decorations that are not tracked.
            Module::Decorations& d = m.decorations[word(1)];
            switch (word(2)) {
                case decoration::block: d.block = true; break;
                case decoration::buffer_block: d.buffer_block = true; break;
                case decoration::built_in:
                    d.built_in = true;
                    // This is an assignment, not an OR, so the last BuiltIn on an id decides
                    // whether it counts as WorkgroupSize.
                    d.workgroup_size = word(3) == built_in_workgroup_size;
                    break;
                case decoration::location: d.location = word(3); break;
                case decoration::binding: d.binding = word(3); break;
                case decoration::descriptor_set: d.set = word(3); break;
                case decoration::non_writable: d.non_writable = true; break;
                default: break;
            }
            break;
        }
        case op::member_decorate:
            // Word 1 is the struct type, word 2 the member index and word 3 the decoration.
            if (word(3) == decoration::non_writable) m.decorations[word(1)].non_writable_members.insert(word(2));
            break;
        case op::type_int:
        case op::type_float:
        case op::type_vector:
        case op::type_matrix:
        case op::type_image:
        case op::type_sampler:
        case op::type_sampled_image:
        case op::type_array:
        case op::type_runtime_array:
        case op::type_struct:
        case op::type_pointer:
        // The entry is keyed by the result id in word 1 and keeps every later word. For
        // OpTypeVector, for example, these are the component type id and the count.
        case op::type_acceleration_structure: m.types[word(1)] = {inst.opcode, tail(2)}; break;
        case op::constant:
        // Keeps word 3, the first word of the value; the upper word of a 64-bit constant is not
        // stored.
        case op::spec_constant: m.constants[word(2)] = word(3); break;
        case op::constant_composite:
        // Keeps the constituent ids, which follow the result type and the result.
        case op::spec_constant_composite: m.composites[word(2)] = tail(3); break;
        case op::variable:
            // OpVariable's words are result type, result and storage class, so id, type and
            // storage class come from words 2, 1 and 3.
            m.globals.push_back({word(2), word(1), word(3)});
            m.global_ids.insert(word(2));
            break;
        case op::function:
            m.current_function = word(2);
            // Creates empty entries, so every function appears in both maps even if it makes no
            // calls and names no globals.
            m.callees[m.current_function];
            m.referenced[m.current_function];
            break;
        default: break;
    }
}

// Callback for spvBinaryParse; user_data is the Module that inspectShader passes in. A bad_alloc
// becomes SPV_ERROR_OUT_OF_MEMORY, so the exception never unwinds through the C library, and
// inspectShader turns that code back into out_of_memory.
spv_result_t onInstruction(void* user_data, const spv_parsed_instruction_t* inst) {
    try {
        record(*static_cast<Module*>(user_data), *inst);
        return SPV_SUCCESS;
    } catch (const std::bad_alloc&) {
        return SPV_ERROR_OUT_OF_MEMORY;
    }
}

// Module-scope variables the code of `entry` and of every function it calls, directly or not, names.
std::unordered_set<std::uint32_t> variablesUsedBy(const Module& m, std::uint32_t entry) {
    // visited starts with the entry, so recursion or repeated calls push each function only once.
    // Only the union of references is kept, so the order of the walk does not matter.
    std::unordered_set<std::uint32_t> used, visited{entry};
    std::vector<std::uint32_t> pending{entry};
    while (!pending.empty()) {
        const std::uint32_t function = pending.back();
        pending.pop_back();
        if (const auto refs = m.referenced.find(function); refs != m.referenced.end()) {
            used.insert(refs->second.begin(), refs->second.end());
        }
        if (const auto calls = m.callees.find(function); calls != m.callees.end()) {
            for (const std::uint32_t callee : calls->second) {
                if (visited.insert(callee).second) pending.push_back(callee);
            }
        }
    }
    return used;
}

// Returns null when the id is not a recorded type; callers then fall back to a default.
const Module::Type* typeOf(const Module& m, std::uint32_t id) {
    const auto found = m.types.find(id);
    return found != m.types.end() ? &found->second : nullptr;
}

// Returns nullopt for ids that are not recorded scalar constants, including results of other
// instructions.
std::optional<std::uint32_t> constantOf(const Module& m, std::uint32_t id) {
    const auto found = m.constants.find(id);
    if (found == m.constants.end()) return std::nullopt;
    return found->second;
}

// The product is computed in 64 bits and clamped to UINT32_MAX. For example, 70000 × 70000
// saturates instead of wrapping.
std::uint32_t saturatingProduct(std::uint32_t a, std::uint32_t b) noexcept {
    const std::uint64_t product = std::uint64_t{a} * b;
    return product > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                               : static_cast<std::uint32_t>(product);
}

// Locations a vertex input of type `id` takes: 64-bit three- and four-component vectors take two.
std::uint32_t locationCount(const Module& m, std::uint32_t id, int depth = 0) {
    const Module::Type* type = typeOf(m, id);
    // Unknown ids, and nesting deeper than 16 levels, count as one location, which bounds the
    // recursion on long chains of types.
    if (type == nullptr || depth > 16) return 1;
    const auto operand = [&](std::size_t k) { return k < type->operands.size() ? type->operands[k] : 0; };
    switch (type->opcode) {
        case op::type_vector: {
            const Module::Type* component = typeOf(m, operand(0));
            // A vector of 64-bit components with 3 or 4 of them takes two locations: a dvec3 gives
            // 2, while a dvec2 or a vec4 gives 1.
            const bool wide = component != nullptr && !component->operands.empty() && component->operands[0] == 64;
            return wide && operand(1) > 2 ? 2 : 1;
        }
        // A matrix takes one column's count for each column; for example, a dmat4 takes 4 × 2 = 8
        // locations.
        case op::type_matrix: return saturatingProduct(operand(1), locationCount(m, operand(0), depth + 1));
        case op::type_array:
            // An array whose length is not a recorded constant counts as having length 1.
            return saturatingProduct(constantOf(m, operand(1)).value_or(1), locationCount(m, operand(0), depth + 1));
        case op::type_struct: {
            std::uint32_t sum = 0;
            for (const std::uint32_t member : type->operands) {
                const std::uint32_t count = locationCount(m, member, depth + 1);
                // The running sum saturates at UINT32_MAX instead of wrapping.
                sum = count > std::numeric_limits<std::uint32_t>::max() - sum
                          ? std::numeric_limits<std::uint32_t>::max()
                          : sum + count;
            }
            return sum;
        }
        default: return 1;
    }
}

// The component type of a vertex input of type `id`, through vectors, matrices and arrays.
ComponentType componentType(const Module& m, std::uint32_t id) {
    // Follows element types for at most 16 steps. Anything other than a 32-bit float or int is
    // "other", and operand 1 of OpTypeInt gives the signedness, so an ivec4 gives sint32 and a
    // dvec2 gives other.
    for (int depth = 0; depth < 16; ++depth) {
        const Module::Type* type = typeOf(m, id);
        if (type == nullptr || type->operands.empty()) return ComponentType::other;
        switch (type->opcode) {
            case op::type_vector:
            case op::type_matrix:
            case op::type_array: id = type->operands[0]; continue;
            case op::type_float: return type->operands[0] == 32 ? ComponentType::float32 : ComponentType::other;
            case op::type_int:
                if (type->operands[0] != 32 || type->operands.size() < 2) return ComponentType::other;
                return type->operands[1] != 0 ? ComponentType::sint32 : ComponentType::uint32;
            default: return ComponentType::other;
        }
    }
    return ComponentType::other;
}

std::string_view resourceName(const Module& m, std::uint32_t type_id) {
    const Module::Type* type = typeOf(m, type_id);
    if (type == nullptr) return "resource";
    switch (type->opcode) {
        case op::type_image: {
            // In OpTypeImage, operand 1 is Dim and operand 5 is Sampled, where 2 marks an image
            // used without a sampler.
            const bool buffer = type->operands.size() > 1 && type->operands[1] == 5;  // Dim Buffer
            const bool storage = type->operands.size() > 5 && type->operands[5] == 2;
            if (buffer) return storage ? "storage texel buffer" : "uniform texel buffer";
            return storage ? "storage image" : "sampled image";
        }
        case op::type_sampler: return "sampler";
        case op::type_sampled_image: return "combined image sampler";
        case op::type_acceleration_structure: return "acceleration structure";
        default: return "resource";
    }
}

std::string_view kindName(BindingKind kind) noexcept {
    return kind == BindingKind::uniform_buffer ? "uniform buffer" : "storage buffer";
}

Result<ShaderInterface> reflect(const Module& m, ShaderStage expected, const ShaderFeatures& enabled) {
    const std::string_view wanted = shaderStageName(expected);
    const Module::EntryPoint* entry = nullptr;
    std::string found;
    // Only entry points named main are candidates. One with the expected model is taken (the last
    // such one if there are several), and the others are collected by model for the message.
    for (const Module::EntryPoint& e : m.entry_points) {
        if (e.name != "main") continue;
        if (e.model == modelOf(expected)) {
            entry = &e;
        } else {
            found += found.empty() ? "" : ", ";
            found += executionModelName(e.model);
        }
    }
    if (entry == nullptr) {
        // There are two messages: one when main exists but for other stages, and one when there is
        // no main at all, which lists every entry point by its printable name and model.
        if (!found.empty()) {
            return refuse("the entry point \"main\" is a " + found + " shader, not a " + std::string(wanted) +
                          " shader");
        }
        std::string names;
        for (const Module::EntryPoint& e : m.entry_points) {
            names += names.empty() ? "" : ", ";
            names += "\"" + printable(e.name) + "\" (" + std::string(executionModelName(e.model)) + ")";
        }
        return refuse("no entry point is named \"main\"; the module has " + (names.empty() ? "none" : names));
    }

    ShaderInterface shader;
    shader.stage = expected;
    // Every declared capability must be enabled. The first one that is not ends reflection, and
    // the message names it together with the device feature, where there is one.
    for (const std::uint32_t capability : m.capabilities) {
        if (!capabilityEnabled(capability, expected, enabled)) {
            const std::string_view feature = featureOf(capability);
            return refuse("the shader needs the " + capabilityName(capability) +
                          " capability, which this device was not created with" +
                          (feature.empty() ? std::string() : " (" + std::string(feature) + ")"));
        }
        shader.capabilities.push_back(capability);
    }
    for (const std::string& extension : m.extensions) {
        if (!extensionInCore(extension)) {
            return refuse("the shader needs the " + printable(extension) +
                          " extension, which this device was not created with");
        }
    }

    // Only variables reachable from main are checked, so resources used only by other entry points
    // or by uncalled functions need not be bindable.
    const std::unordered_set<std::uint32_t> used = variablesUsedBy(m, entry->function);
    const auto decorationsOf = [&](std::uint32_t id) {
        const auto found_decorations = m.decorations.find(id);
        return found_decorations != m.decorations.end() ? found_decorations->second : Module::Decorations{};
    };
    for (const Module::Variable& variable : m.globals) {
        if (used.count(variable.id) == 0) continue;
        // Push constants are only noted here; checkBindings is where they are refused.
        if (variable.storage_class == storage::push_constant) {
            shader.push_constants = true;
            continue;
        }
        // Variables in other storage classes, such as inputs, outputs and private variables, take
        // no descriptor.
        if (variable.storage_class != storage::uniform_constant && variable.storage_class != storage::uniform &&
            variable.storage_class != storage::storage_buffer) {
            continue;
        }
        const Module::Decorations d = decorationsOf(variable.id);
        // A '?' stands for a missing set or binding decoration in the text that gives the
        // location.
        const std::string where = "binding " + (d.binding ? std::to_string(*d.binding) : std::string("?")) +
                                  " of descriptor set " + (d.set ? std::to_string(*d.set) : std::string("?"));
        // The pointee, through arrays of descriptors.
        const Module::Type* pointer = typeOf(m, variable.type);
        std::uint32_t pointee = pointer != nullptr && pointer->operands.size() >= 2 ? pointer->operands[1] : 0;
        std::uint32_t array_size = 1;
        // Removes up to 8 levels of descriptor arrays. A runtime array sets the size to 0
        // (unknown), and a sized array multiplies it, so [4][3] gives 12; a length that is not a
        // known constant also gives 0, and 0 stays 0 after that.
        for (int depth = 0; depth < 8; ++depth) {
            const Module::Type* type = typeOf(m, pointee);
            if (type == nullptr || type->operands.empty()) break;
            if (type->opcode == op::type_runtime_array) {
                array_size = 0;
            } else if (type->opcode == op::type_array && type->operands.size() >= 2) {
                const std::optional<std::uint32_t> length = constantOf(m, type->operands[1]);
                array_size = length ? saturatingProduct(array_size, *length) : 0;
            } else {
                break;
            }
            pointee = type->operands[0];
        }
        std::optional<BindingKind> kind;
        // A variable in the StorageBuffer class is always a storage buffer. In the Uniform class,
        // a BufferBlock struct makes a storage buffer and a Block struct a uniform buffer, with
        // Block winning if both are present.
        if (variable.storage_class == storage::storage_buffer) {
            kind = BindingKind::storage_buffer;
        } else if (variable.storage_class == storage::uniform) {
            const Module::Decorations block = decorationsOf(pointee);
            if (block.buffer_block) kind = BindingKind::storage_buffer;
            if (block.block) kind = BindingKind::uniform_buffer;
        }
        // Anything without a kind, such as an image, a sampler or an acceleration structure in
        // UniformConstant, is refused and named by its type.
        if (!kind) {
            return refuse(where + ": the shader uses a " + std::string(resourceName(m, pointee)) +
                          ", which p3 cannot bind (only storage and uniform buffers)");
        }
        // A buffer needs both a set and a binding to be placed, and p3 places buffers in set 0
        // only.
        if (!d.set || !d.binding) return refuse("the shader uses a " + std::string(kindName(*kind)) + " at " + where);
        if (*d.set != 0) {
            return refuse(where + ": the shader uses a " + std::string(kindName(*kind)) +
                          " there; p3 binds descriptor set 0 only");
        }
        // Read-only: the variable, or every member of its block, is NonWritable.
        bool writable = false;
        // Uniform buffers are never writable here. In a storage block, the first member without
        // NonWritable makes the buffer writable: a struct of 3 members with only members 0 and 2
        // decorated is writable through member 1. A pointee with no recorded type, or with no
        // members, counts as writable.
        if (*kind == BindingKind::storage_buffer && !d.non_writable) {
            const Module::Decorations block = decorationsOf(pointee);
            const Module::Type* members = typeOf(m, pointee);
            const std::size_t count = members != nullptr ? members->operands.size() : 0;
            for (std::uint32_t k = 0; k < count && !writable; ++k) {
                writable = block.non_writable_members.count(k) == 0;
            }
            if (count == 0) writable = true;
        }
        // Writes from a vertex or fragment shader need that stage's store feature; a compute
        // shader may write without one.
        if (writable && ((expected == ShaderStage::fragment && !enabled.fragment_stores_and_atomics) ||
                         (expected == ShaderStage::vertex && !enabled.vertex_pipeline_stores_and_atomics))) {
            return refuse(
                where + ": the " + std::string(wanted) +
                " shader may write this storage buffer (it is not readonly), and this device was not "
                "created with " +
                (expected == ShaderStage::fragment ? "fragmentStoresAndAtomics" : "vertexPipelineStoresAndAtomics"));
        }
        // Several variables may share a binding number. They must agree on kind and array size,
        // and the binding is writable if any of them is.
        const auto same = std::find_if(shader.bindings.begin(), shader.bindings.end(),
                                       [&](const ShaderBinding& b) { return b.binding == *d.binding; });
        if (same == shader.bindings.end()) {
            shader.bindings.push_back({*d.binding, *kind, array_size, writable});
        } else if (same->kind != *kind || same->array_size != array_size) {
            return refuse("binding " + std::to_string(*d.binding) + ": the shader uses it as a " +
                          std::string(kindName(same->kind)) + " and as a " + std::string(kindName(*kind)));
        } else {
            same->writable = same->writable || writable;
        }
    }
    // Sorted by binding number, so the order does not depend on the order of the globals in the
    // module.
    std::sort(shader.bindings.begin(), shader.bindings.end(),
              [](const ShaderBinding& a, const ShaderBinding& b) { return a.binding < b.binding; });

    if (expected == ShaderStage::vertex) {
        // An entry point lists every input it reads, in every SPIR-V version.
        for (const std::uint32_t id : entry->interface) {
            const auto variable =
                std::find_if(m.globals.begin(), m.globals.end(), [&](const Module::Variable& v) { return v.id == id; });
            // Interface ids can also name outputs and other globals, and only Input variables are
            // kept.
            if (variable == m.globals.end() || variable->storage_class != storage::input) continue;
            const Module::Decorations d = decorationsOf(id);
            // Built-ins such as the vertex index take no vertex attribute, and an input without a
            // Location cannot be fed one.
            if (d.built_in || !d.location) continue;
            const Module::Type* pointer = typeOf(m, variable->type);
            const std::uint32_t pointee =
                pointer != nullptr && pointer->operands.size() >= 2 ? pointer->operands[1] : 0;
            // Records each input's first location, how many locations it spans and its component
            // type. For example, a dvec4 at location 2 spans locations 2 and 3, with type other.
            shader.vertex_inputs.push_back({*d.location, locationCount(m, pointee), componentType(m, pointee)});
        }
        std::sort(shader.vertex_inputs.begin(), shader.vertex_inputs.end(),
                  [](const VertexInput& a, const VertexInput& b) { return a.location < b.location; });
    }

    if (expected == ShaderStage::compute) {
        const auto value = [&](std::uint32_t id) { return constantOf(m, id); };
        // A literal mode is taken as it is, and an id mode only when all three ids are recorded
        // constants. If main has several such modes, the last one wins.
        for (const Module::LocalSize& mode : m.local_sizes) {
            if (mode.function != entry->function) continue;
            if (!mode.ids) {
                shader.local_size = mode.operands;
            } else if (value(mode.operands[0]) && value(mode.operands[1]) && value(mode.operands[2])) {
                shader.local_size = {*value(mode.operands[0]), *value(mode.operands[1]), *value(mode.operands[2])};
            }
        }
        // A WorkgroupSize built-in constant overrides the execution mode.
        for (const auto& [id, constituents] : m.composites) {
            if (!decorationsOf(id).workgroup_size) continue;
            if (constituents.size() == 3 && value(constituents[0]) && value(constituents[1]) &&
                value(constituents[2])) {
                shader.local_size = {*value(constituents[0]), *value(constituents[1]), *value(constituents[2])};
            } else {
                shader.local_size.reset();
            }
        }
        if (shader.local_size) {
            const std::array<std::uint32_t, 3>& size = *shader.local_size;
            const std::array<std::uint32_t, 3>& most = enabled.max_workgroup_size;
            const auto dims = [](const std::array<std::uint32_t, 3>& v) {
                return std::to_string(v[0]) + " x " + std::to_string(v[1]) + " x " + std::to_string(v[2]);
            };
            // Each axis is checked against maxComputeWorkGroupSize, then the product, computed in
            // 64 bits, against maxComputeWorkGroupInvocations. For example, 32 × 32 × 2 gives 2048
            // invocations, which fails a limit of 1024 even when every axis fits.
            if (size[0] > most[0] || size[1] > most[1] || size[2] > most[2]) {
                return Error{ErrorCode::limit_exceeded, "a work-group size of " + dims(size) +
                                                            " exceeds this device's maxComputeWorkGroupSize of " +
                                                            dims(most)};
            }
            const std::uint64_t invocations = std::uint64_t{size[0]} * size[1] * size[2];
            if (invocations > enabled.max_workgroup_invocations) {
                return Error{ErrorCode::limit_exceeded,
                             "a work-group size of " + dims(size) + " is " + std::to_string(invocations) +
                                 " invocations; this device's maxComputeWorkGroupInvocations is " +
                                 std::to_string(enabled.max_workgroup_invocations)};
            }
        }
    }
    return shader;
}

}  // namespace

std::string_view shaderStageName(ShaderStage stage) noexcept {
    switch (stage) {
        case ShaderStage::vertex: return "vertex";
        case ShaderStage::fragment: return "fragment";
        case ShaderStage::compute: break;
    }
    return "compute";
}

std::string capabilityName(std::uint32_t capability) {
    // The disassembler knows every name: a module of one OpCapability, without its header.
    const std::uint32_t module[] = {spirv_magic, 0x00010000, 0, 1, 0, (2u << 16) | op::capability, capability};
    const Context context(spvContextCreate(SPV_ENV_UNIVERSAL_1_0));
    spv_text text = nullptr;
    spv_diagnostic raw = nullptr;
    std::string name;
    const bool done =
        context != nullptr && spvBinaryToText(context.get(), module, std::size(module),
                                              SPV_BINARY_TO_TEXT_OPTION_NO_HEADER, &text, &raw) == SPV_SUCCESS;
    // The diagnostic is wrapped only after the call, so it is destroyed whether or not the
    // disassembler produced one.
    const Diagnostic diagnostic(raw);
    if (done && text != nullptr) {
        std::string_view line(text->str, text->length);
        constexpr std::string_view prefix = "OpCapability ";
        // Takes the word after "OpCapability ", up to the next space or newline.
        if (const std::size_t at = line.find(prefix); at != std::string_view::npos) {
            line.remove_prefix(at + prefix.size());
            name = line.substr(0, line.find_first_of(" \n"));
        }
    }
    // The text is freed whether or not a name was found in it.
    spvTextDestroy(text);
    // An unknown value disassembles as its number.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name = "capability " + std::to_string(capability);
    return name;
}

Result<ShaderInterface> inspectShader(std::span<const std::uint32_t> words, ShaderStage expected,
                                      const ShaderFeatures& enabled) {
    // Cheap checks come first, so empty or non-SPIR-V input gets a specific message before the
    // validator runs.
    if (words.empty()) return refuse("no SPIR-V: the module has no words");
    if (words[0] != spirv_magic) return refuse("not SPIR-V: the words do not start with its magic number");
    if (words.size() < 5) return refuse("the SPIR-V module ends inside its 5-word header");
    try {
        const Context context(spvContextCreate(SPV_ENV_VULKAN_1_3));
        const std::unique_ptr<spv_validator_options_t, OptionsDeleter> options(spvValidatorOptionsCreate());
        if (context == nullptr || options == nullptr) return Error{ErrorCode::out_of_memory, "out of host memory"};
        // The validator's layout rules follow the device, so blocks that use scalar or standard
        // uniform layouts validate only when the device enables them.
        spvValidatorOptionsSetScalarBlockLayout(options.get(), enabled.scalar_block_layout);
        spvValidatorOptionsSetUniformBufferStandardLayout(options.get(), enabled.uniform_buffer_standard_layout);
        spv_const_binary_t binary{words.data(), words.size()};  // the C API takes it by non-const pointer
        spv_diagnostic raw = nullptr;
        const spv_result_t valid = spvValidateWithOptions(context.get(), options.get(), &binary, &raw);
        const Diagnostic diagnostic(raw);
        // Only the first line of the validator's reason goes into the refusal.
        if (valid != SPV_SUCCESS) return refuse("invalid SPIR-V for Vulkan 1.3: " + firstLine(diagnostic.get()));

        Module module;
        spv_diagnostic parse_raw = nullptr;
        // A second pass, through the parser, sends every instruction to onInstruction with the
        // Module as user data; no header callback is needed.
        const spv_result_t parsed =
            spvBinaryParse(context.get(), &module, words.data(), words.size(), nullptr, onInstruction, &parse_raw);
        const Diagnostic parse_diagnostic(parse_raw);
        // SPV_ERROR_OUT_OF_MEMORY is what onInstruction returns on bad_alloc, so it is reported as
        // out_of_memory rather than as unreadable SPIR-V.
        if (parsed == SPV_ERROR_OUT_OF_MEMORY) return Error{ErrorCode::out_of_memory, "out of host memory"};
        if (parsed != SPV_SUCCESS) return refuse("unreadable SPIR-V: " + firstLine(parse_diagnostic.get()));
        return reflect(module, expected, enabled);
    } catch (const std::bad_alloc&) {
        return Error{ErrorCode::out_of_memory, "out of host memory while reading the SPIR-V"};
    }
}

// declared is indexed by binding number. The checks run in order: every declared kind is a buffer,
// the shader uses no push constants, and each binding it uses is declared, is not an array and has
// the declared kind. The first failure is returned.
std::optional<Error> checkBindings(const ShaderInterface& shader, std::span<const BindingKind> declared,
                                   std::string_view stage_name) {
    // An empty stage name leaves the prefix off every message.
    const std::string prefix = stage_name.empty() ? std::string() : std::string(stage_name) + " shader: ";
    for (std::size_t k = 0; k < declared.size(); ++k) {
        if (declared[k] != BindingKind::storage_buffer && declared[k] != BindingKind::uniform_buffer) {
            return refuse(prefix + "binding " + std::to_string(k) + " is declared of kind " +
                          std::to_string(static_cast<unsigned>(declared[k])) +
                          ", neither storage_buffer nor uniform_buffer");
        }
    }
    if (shader.push_constants) return refuse(prefix + "the shader uses push constants, which the pipeline has none of");
    for (const ShaderBinding& used : shader.bindings) {
        const std::string binding = prefix + "binding " + std::to_string(used.binding) + ": ";
        if (used.binding >= declared.size()) {
            return refuse(binding + "the shader uses a " + std::string(kindName(used.kind)) +
                          " there, and the pipeline declares " + std::to_string(declared.size()) + " binding" +
                          (declared.size() == 1 ? "" : "s"));
        }
        // An array size of 0 means a runtime or unknown length; any size other than 1 is refused.
        if (used.array_size != 1) {
            const std::string kinds = std::string(kindName(used.kind)) + "s";
            return refuse(
                binding + "the shader uses an array of " +
                (used.array_size == 0 ? kinds + " of unknown size" : std::to_string(used.array_size) + " " + kinds) +
                "; p3 binds one buffer per binding");
        }
        const BindingKind kind = declared[used.binding];
        if (kind != used.kind) {
            return refuse(binding + "the shader uses a " + std::string(kindName(used.kind)) + ", declared " +
                          (kind == BindingKind::uniform_buffer ? "uniform_buffer" : "storage_buffer"));
        }
    }
    return std::nullopt;
}

}  // namespace p3_vulkan
