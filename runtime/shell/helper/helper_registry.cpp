#include "shell/helper/helper_registry.hpp"

#include <functional>
#include <optional>
#include <span>

#include "core/digest/sha256.hpp"

namespace tesmar::shell::helper {

namespace {

constexpr std::string_view kHelperNamePrefix = "helper.";

std::string_view digest_domain(HelperRuntimeKind kind) {
  return kind == HelperRuntimeKind::Rhai ? "tesmar-helper-source:rhai:v1" : "tesmar-helper-source:wasm:v1";
}

// One helper found while compiling a source: its name and how to call it.
struct Found {
  std::string name;
  HelperCallable callable;
};

// Compiles every source in order and hands each helper to `sink`, stopping at the first error.
// The module runtime's engine is made on the first module source and shared by all of them.
std::expected<void, HelperRuntimeError> walk_sources(
    std::span<const HelperSource> sources,
    const std::function<std::expected<void, HelperRuntimeError>(const HelperSource&, const std::string& digest, Found)>&
        sink) {
  std::shared_ptr<const WasmEngine> engine;
  for (const HelperSource& source : sources) {
    const std::string digest = source.content_digest();
    if (source.kind == HelperRuntimeKind::Rhai) {
      auto bundle = compile_rhai_helper_bundle(source.path, source.content);
      if (!bundle) return std::unexpected(std::move(bundle.error()));
      for (const rhai::FnInfo& f : (*bundle)->script.functions()) {
        if (!f.this_type.empty()) continue;  // methods of a type are not helpers
        Found found{std::string(kHelperNamePrefix) + f.name, RhaiHelperCallable{*bundle, f.name}};
        if (auto ok = sink(source, digest, std::move(found)); !ok) return ok;
      }
    } else {
      if (!engine) {
        auto built = build_wasm_engine();
        if (!built) return std::unexpected(std::move(built.error()));
        engine = std::move(*built);
      }
      auto compiled = compile_wasm_helper_module(
          engine, source.path,
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(source.content.data()),
                                        source.content.size()));
      if (!compiled) return std::unexpected(std::move(compiled.error()));
      for (const std::string& export_name : compiled->second) {
        // One leading "helper_" names the helper: "helper_helper_x" is helper.helper_x.
        std::string name = std::string(kHelperNamePrefix) + export_name.substr(kWasmHelperExportPrefix.size());
        Found found{std::move(name), WasmHelperCallable{compiled->first, export_name}};
        if (auto ok = sink(source, digest, std::move(found)); !ok) return ok;
      }
    }
  }
  return {};
}

}  // namespace

std::string_view kind_name(HelperRuntimeKind kind) { return kind == HelperRuntimeKind::Rhai ? "rhai" : "wasm"; }

std::string HelperSource::content_digest() const { return core::digest::domain_digest(digest_domain(kind), content); }

std::expected<void, HelperRuntimeError> insert_helper_entry(HelperEntries& entries, HelperEntry entry) {
  if (entries.contains(entry.name)) return std::unexpected(HelperRuntimeError::duplicate(entry.name));
  std::string key = entry.name;
  entries.emplace(std::move(key), std::move(entry));
  return {};
}

std::expected<void, HelperRuntimeError> register_helper(RegisteredHelpers& rows, RegisteredHelper row) {
  if (rows.contains(row.name)) return std::unexpected(HelperRuntimeError::duplicate(row.name));
  std::string key = row.name;
  rows.emplace(std::move(key), std::move(row));
  return {};
}

std::expected<HelperRegistry, HelperRuntimeError> HelperRegistry::compile(std::span<const HelperSource> sources) {
  HelperRegistry registry;
  auto walked = walk_sources(sources, [&](const HelperSource& source, const std::string& digest, Found found) {
    return insert_helper_entry(registry.entries_, HelperEntry{std::move(found.callable), std::move(found.name),
                                                              source.path, digest, digest, source.kind});
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return registry;
}

std::expected<std::vector<RegisteredHelper>, HelperRuntimeError> inspect_helper_sources(
    std::span<const HelperSource> sources) {
  RegisteredHelpers rows;
  auto walked = walk_sources(sources, [&](const HelperSource& source, const std::string& digest, Found found) {
    return register_helper(rows, RegisteredHelper{std::move(found.name), source.path, digest, digest, source.kind});
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  std::vector<RegisteredHelper> out;
  out.reserve(rows.size());
  for (auto& [name, row] : rows) out.push_back(std::move(row));
  return out;
}

const HelperEntry* HelperRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::expected<HelperCallResult, HelperRuntimeError> HelperRegistry::call(
    std::string_view name, std::span<const core::canonical::CanonicalValue> arguments) const {
  const HelperEntry* entry = find(name);
  if (entry == nullptr) return std::unexpected(HelperRuntimeError::not_registered(std::string(name)));
  std::expected<core::canonical::CanonicalValue, HelperRuntimeError> value;
  if (const auto* script = std::get_if<RhaiHelperCallable>(&entry->callable)) {
    value = call_rhai_helper(*script->bundle, script->function, name, arguments);
  } else {
    const auto& module = std::get<WasmHelperCallable>(entry->callable);
    value = call_wasm_helper(*module.bundle, module.export_name, name, arguments);
  }
  if (!value) return std::unexpected(std::move(value.error()));
  return HelperCallResult{entry->helper_digest, std::move(*value)};
}

}  // namespace tesmar::shell::helper
