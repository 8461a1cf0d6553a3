#include "shell/helper/wasm_helper.hpp"

#include <algorithm>
#include <limits>

#include "core/json/writer.hpp"
#include "wasm/decode/decode.hpp"

namespace tesmar::shell::helper {

namespace {

using core::canonical::CanonicalValue;

const wasm::FuncType kHelperType{{wasm::ValType::I32, wasm::ValType::I32}, {wasm::ValType::I64}};
const wasm::FuncType kAllocatorType{{wasm::ValType::I32}, {wasm::ValType::I32}};

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// The arguments as one compact canonical JSON array.
std::string encode_arguments(std::span<const CanonicalValue> arguments) {
  std::string out;
  out.reserve(128);
  out += '[';
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out += ',';
    out += canonical_text(arguments[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::expected<std::shared_ptr<const WasmEngine>, HelperRuntimeError> build_wasm_engine() {
  return std::make_shared<const WasmEngine>();
}

std::expected<std::vector<std::string>, HelperRuntimeError> collect_wasm_helper_exports(const std::string& path,
                                                                                        const wasm::Module& module) {
  if (!module.imports.empty()) {
    return std::unexpected(HelperRuntimeError::invalid_wasm_module(path, "imports are not allowed for pure helpers"));
  }
  std::vector<std::string> names;
  for (const wasm::Export& e : module.exports) {
    if (e.name.size() < kWasmHelperExportPrefix.size() || !e.name.starts_with(kWasmHelperExportPrefix)) continue;
    std::string_view rest = e.name;
    while (rest.starts_with(kWasmHelperExportPrefix)) rest.remove_prefix(kWasmHelperExportPrefix.size());
    if (rest.empty()) {
      return std::unexpected(
          HelperRuntimeError::invalid_wasm_module(path, "helper export names must include a non-empty suffix"));
    }
    if (e.kind != wasm::ExternKind::Func) {
      return std::unexpected(
          HelperRuntimeError::invalid_wasm_module(path, "helper export " + quoted(e.name) + " must be a function"));
    }
    const wasm::FuncType* type = wasm::export_func_type(module, e);
    if (type == nullptr || *type != kHelperType) {
      return std::unexpected(HelperRuntimeError::invalid_wasm_module(
          path, "helper export " + quoted(e.name) + " must have signature (i32, i32) -> i64"));
    }
    names.push_back(e.name);
  }
  if (names.empty()) {
    return std::unexpected(HelperRuntimeError::invalid_wasm_module(
        path, "expected at least one exported helper named '" + std::string(kWasmHelperExportPrefix) + "<name>'"));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<void, HelperRuntimeError> validate_wasm_support_exports(const std::string& path,
                                                                      const wasm::Module& module) {
  bool memory = false;
  bool allocator = false;
  for (const wasm::Export& e : module.exports) {
    if (e.name == kWasmMemoryExport && e.kind == wasm::ExternKind::Memory) memory = true;
    if (e.name == kWasmAllocatorExport && e.kind == wasm::ExternKind::Func) {
      const wasm::FuncType* type = wasm::export_func_type(module, e);
      if (type == nullptr || *type != kAllocatorType) {
        return std::unexpected(HelperRuntimeError::invalid_wasm_module(
            path, quoted(kWasmAllocatorExport) + " must have signature (i32) -> i32"));
      }
      allocator = true;
    }
  }
  if (!memory) {
    return std::unexpected(
        HelperRuntimeError::invalid_wasm_module(path, "missing exported memory " + quoted(kWasmMemoryExport)));
  }
  if (!allocator) {
    return std::unexpected(
        HelperRuntimeError::invalid_wasm_module(path, "missing allocator export " + quoted(kWasmAllocatorExport)));
  }
  return {};
}

std::expected<std::pair<std::shared_ptr<const WasmHelperBundle>, std::vector<std::string>>, HelperRuntimeError>
compile_wasm_helper_module(std::shared_ptr<const WasmEngine> engine, std::string path,
                           std::span<const std::uint8_t> bytes) {
  auto module = wasm::compile(bytes);
  if (!module) return std::unexpected(HelperRuntimeError::wasm_compile(path, wasm::message(module.error())));
  auto names = collect_wasm_helper_exports(path, **module);
  if (!names) return std::unexpected(std::move(names.error()));
  if (auto ok = validate_wasm_support_exports(path, **module); !ok) return std::unexpected(std::move(ok.error()));
  auto bundle = std::make_shared<const WasmHelperBundle>(WasmHelperBundle{std::move(path), std::move(engine), *module});
  return std::pair{std::move(bundle), std::move(*names)};
}

HelperRuntimeError map_wasm_runtime_error(std::string_view helper_name, const wasm::Error& error) {
  std::string text = wasm::message(error);
  if (text.find("all fuel consumed") != std::string::npos) {
    return HelperRuntimeError::operation_limit(std::string(helper_name));
  }
  return HelperRuntimeError::failed(std::string(helper_name), std::move(text));
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, HelperRuntimeError> unpack_pointer_len(
    std::string_view helper_name, std::int64_t packed) {
  if (packed < 0) {
    return std::unexpected(HelperRuntimeError::invalid_wasm_output(
        std::string(helper_name), "negative pointer/length pair: " + std::to_string(packed)));
  }
  const auto bits = static_cast<std::uint64_t>(packed);
  return std::pair{static_cast<std::uint32_t>(bits >> 32), static_cast<std::uint32_t>(bits & 0xffffffffu)};
}

std::expected<std::string, HelperRuntimeError> read_wasm_output(const wasm::MemInst& memory, const wasm::Store& store,
                                                                std::string_view helper_name, std::uint64_t pointer,
                                                                std::uint64_t length) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(pointer, length, &end)) {
    return std::unexpected(HelperRuntimeError::invalid_wasm_output(
        std::string(helper_name),
        "pointer/length overflow: " + std::to_string(pointer) + "+" + std::to_string(length)));
  }
  if (end > memory.size) {
    return std::unexpected(HelperRuntimeError::invalid_wasm_output(
        std::string(helper_name), "output range " + std::to_string(pointer) + ".." + std::to_string(end) +
                                      " exceeds guest memory size " + std::to_string(memory.size)));
  }
  std::string bytes(static_cast<std::size_t>(length), '\0');
  auto read = store.read(&memory, pointer,
                         std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  if (!read) {
    return std::unexpected(HelperRuntimeError::invalid_wasm_output(
        std::string(helper_name), "read guest memory: " + wasm::message(read.error())));
  }
  return bytes;
}

std::expected<CanonicalValue, HelperRuntimeError> call_wasm_helper(const WasmHelperBundle& bundle,
                                                                   std::string_view export_name,
                                                                   std::string_view helper_name,
                                                                   std::span<const CanonicalValue> arguments) {
  const std::string helper(helper_name);
  const std::string input = encode_arguments(arguments);

  // The store owns the instance and its memory: every return below drops them.
  wasm::Store store(bundle.engine->store_limits);
  store.set_fuel(kWasmHelperFuel);

  auto instance = store.instantiate(bundle.module, {});
  if (!instance) return std::unexpected(map_wasm_runtime_error(helper, instance.error()));
  auto memory = (*instance)->memory(kWasmMemoryExport);
  if (!memory) {
    return std::unexpected(
        HelperRuntimeError::invalid_wasm_module(bundle.path, "missing exported memory " + quoted(kWasmMemoryExport)));
  }
  auto allocator = (*instance)->func(kWasmAllocatorExport, kAllocatorType);
  if (!allocator) {
    return std::unexpected(HelperRuntimeError::invalid_wasm_module(
        bundle.path, "load allocator " + quoted(kWasmAllocatorExport) + ": " + wasm::message(allocator.error())));
  }
  auto function = (*instance)->func(export_name, kHelperType);
  if (!function) {
    return std::unexpected(HelperRuntimeError::invalid_wasm_module(
        bundle.path, "load helper export " + quoted(export_name) + ": " + wasm::message(function.error())));
  }
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(HelperRuntimeError::failed(
        helper, "encoded arguments exceed i32 size: " + std::to_string(input.size()) + " bytes"));
  }
  const auto length = static_cast<std::int32_t>(input.size());

  const wasm::Value alloc_args[] = {wasm::Value::i32(length)};
  auto allocated = store.call(*allocator, alloc_args);
  if (!allocated) return std::unexpected(map_wasm_runtime_error(helper, allocated.error()));
  const std::int32_t pointer = allocated->at(0).as_i32();
  if (pointer < 0) {
    return std::unexpected(
        HelperRuntimeError::failed(helper, "allocator returned invalid pointer " + std::to_string(pointer)));
  }
  auto written =
      store.write(*memory, static_cast<std::uint64_t>(pointer),
                  std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  if (!written) {
    return std::unexpected(HelperRuntimeError::failed(
        helper, "write helper arguments into Wasm memory: " + wasm::message(written.error())));
  }

  const wasm::Value call_args[] = {wasm::Value::i32(pointer), wasm::Value::i32(length)};
  auto packed = store.call(*function, call_args);
  if (!packed) return std::unexpected(map_wasm_runtime_error(helper, packed.error()));
  auto location = unpack_pointer_len(helper, packed->at(0).as_i64());
  if (!location) return std::unexpected(std::move(location.error()));
  auto output = read_wasm_output(**memory, store, helper, location->first, location->second);
  if (!output) return std::unexpected(std::move(output.error()));

  auto value = CanonicalValue::from_json(*output);
  if (!value)
    return std::unexpected(HelperRuntimeError::invalid_wasm_output(helper, core::json::message(value.error())));
  return std::move(*value);
}

}  // namespace tesmar::shell::helper
