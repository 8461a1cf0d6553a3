// Helpers written as WebAssembly modules. A helper module imports nothing and exports "memory",
// "tesmar_helper_alloc" (i32 length) -> i32 pointer, and one function "helper_<name>"
// (i32 pointer, i32 length) -> i64 per helper. Arguments travel in as one compact canonical JSON
// array written at a pointer the allocator gave; the result comes back as pointer << 32 | length
// of one JSON document in the module's memory. Every call instantiates the module afresh in its
// own store with a fixed fuel budget, so no state survives between calls.
// The helper registry compiles modules through this file and dispatches module calls to it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "shell/helper/helper_error.hpp"
#include "wasm/module/module.hpp"
#include "wasm/runtime/runtime.hpp"

namespace tesmar::shell::helper {

// The fuel of one call: start function, allocator and helper together.
inline constexpr std::uint64_t kWasmHelperFuel = 10'000'000;

inline constexpr std::string_view kWasmMemoryExport = "memory";
inline constexpr std::string_view kWasmAllocatorExport = "tesmar_helper_alloc";
inline constexpr std::string_view kWasmHelperExportPrefix = "helper_";

// The runtime configuration shared by all module helpers of one registry: each call makes its
// store from it.
struct WasmEngine {
  wasm::StoreLimits store_limits;
};

// One compiled helper module, shared by all helpers it exports.
struct WasmHelperBundle {
  std::string path;
  std::shared_ptr<const WasmEngine> engine;
  std::shared_ptr<const wasm::Module> module;
};

[[nodiscard]] std::expected<std::shared_ptr<const WasmEngine>, HelperRuntimeError> build_wasm_engine();

// Compiles and checks one module source: the bundle and its helper export names in byte order.
std::expected<std::pair<std::shared_ptr<const WasmHelperBundle>, std::vector<std::string>>, HelperRuntimeError>
compile_wasm_helper_module(std::shared_ptr<const WasmEngine> engine, std::string path,
                           std::span<const std::uint8_t> bytes);

// The helper exports ("helper_" and a non-empty rest, each (i32, i32) -> i64) in byte order; a
// module with imports or without any helper export is refused.
[[nodiscard]] std::expected<std::vector<std::string>, HelperRuntimeError> collect_wasm_helper_exports(
    const std::string& path, const wasm::Module& module);
// The exported memory and an allocator of type (i32) -> i32.
[[nodiscard]] std::expected<void, HelperRuntimeError> validate_wasm_support_exports(const std::string& path,
                                                                                    const wasm::Module& module);

// Calls one helper export; errors name the helper by `helper_name`, module faults the path.
[[nodiscard]] std::expected<core::canonical::CanonicalValue, HelperRuntimeError> call_wasm_helper(
    const WasmHelperBundle& bundle, std::string_view export_name, std::string_view helper_name,
    std::span<const core::canonical::CanonicalValue> arguments);

// The result location packed as pointer << 32 | length; negative values are refused.
[[nodiscard]] std::expected<std::pair<std::uint32_t, std::uint32_t>, HelperRuntimeError> unpack_pointer_len(
    std::string_view helper_name, std::int64_t packed);
// The bytes [pointer, pointer + length) of the module's memory, bounds-checked.
[[nodiscard]] std::expected<std::string, HelperRuntimeError> read_wasm_output(const wasm::MemInst& memory,
                                                                              const wasm::Store& store,
                                                                              std::string_view helper_name,
                                                                              std::uint64_t pointer,
                                                                              std::uint64_t length);
// Fuel exhaustion ("all fuel consumed") is OperationLimit; every other trap or failure is Failed.
HelperRuntimeError map_wasm_runtime_error(std::string_view helper_name, const wasm::Error& error);

}  // namespace tesmar::shell::helper
