// The helper module: the pure functions an app supplies in its helper files and its rules call
// as "helper.<name>". A helper file is a Rhai script (each function one helper) or a WebAssembly
// module (each export "helper_<name>" one helper). This file owns the helper source record and
// its content digest, the registry that compiles all helper sources of an app into callable
// entries and dispatches calls by name, and the inventory the app loader reads. The evaluator
// compiles one registry per compiled program and calls it while evaluating rules.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "shell/helper/helper_error.hpp"
#include "shell/helper/rhai_helper.hpp"
#include "shell/helper/wasm_helper.hpp"

namespace tesmar::shell::helper {

enum class HelperRuntimeKind { Rhai, Wasm };
// "rhai" / "wasm".
std::string_view kind_name(HelperRuntimeKind kind);

// One helper file as the app loader gives it.
struct HelperSource {
  HelperRuntimeKind kind = HelperRuntimeKind::Rhai;
  std::string content;  // the file's bytes; for scripts the script text
  std::string path;     // names the file in errors; the compiled script's source name

  // "sha256:" + hex of SHA-256("tesmar-helper-source:<kind>:v1" || content).
  std::string content_digest() const;
};

struct RhaiHelperCallable {
  std::shared_ptr<const RhaiHelperBundle> bundle;
  std::string function;
};
struct WasmHelperCallable {
  std::shared_ptr<const WasmHelperBundle> bundle;
  std::string export_name;
};
using HelperCallable = std::variant<RhaiHelperCallable, WasmHelperCallable>;

struct HelperEntry {
  HelperCallable callable;
  std::string name;  // "helper.<name>"
  std::string path;
  std::string source_digest;  // the content digest of the source file
  std::string helper_digest;  // the same value; a call returns it
  HelperRuntimeKind kind = HelperRuntimeKind::Rhai;
};

// One row of the helper inventory.
struct RegisteredHelper {
  std::string name;
  std::string path;
  std::string source_digest;
  std::string helper_digest;
  HelperRuntimeKind kind = HelperRuntimeKind::Rhai;
  friend bool operator==(const RegisteredHelper&, const RegisteredHelper&) = default;
};

struct HelperCallResult {
  std::string helper_digest;
  core::canonical::CanonicalValue value;
};

using HelperEntries = std::map<std::string, HelperEntry, std::less<>>;
using RegisteredHelpers = std::map<std::string, RegisteredHelper, std::less<>>;

// Inserts by helper name; a name already present gives Duplicate.
[[nodiscard]] std::expected<void, HelperRuntimeError> insert_helper_entry(HelperEntries& entries, HelperEntry entry);
[[nodiscard]] std::expected<void, HelperRuntimeError> register_helper(RegisteredHelpers& rows, RegisteredHelper row);

// The compiled helpers of one app, by name. Read-only once compiled; owned by the evaluator that
// compiled it and used on that evaluator's thread only.
class HelperRegistry {
 public:
  HelperRegistry() = default;

  // Compiles the sources in order; the first failing source or repeated helper name ends it.
  [[nodiscard]] static std::expected<HelperRegistry, HelperRuntimeError> compile(std::span<const HelperSource> sources);

  // Calls the helper named exactly `name` with the arguments in order.
  [[nodiscard]] std::expected<HelperCallResult, HelperRuntimeError> call(
      std::string_view name, std::span<const core::canonical::CanonicalValue> arguments) const;

  const HelperEntries& entries() const { return entries_; }
  const HelperEntry* find(std::string_view name) const;
  bool empty() const { return entries_.empty(); }

 private:
  HelperEntries entries_;
};

// The helpers the sources define, by name: the same compilation and checks as
// HelperRegistry::compile, but only the inventory rows are kept.
[[nodiscard]] std::expected<std::vector<RegisteredHelper>, HelperRuntimeError> inspect_helper_sources(
    std::span<const HelperSource> sources);

}  // namespace tesmar::shell::helper
