#include "shell/wasm_authority/error.hpp"

#include <type_traits>

namespace tesmar::shell::wasm_authority {

WasmAuthorityError runtime_error(std::string identity, std::string message) {
  return WasmAuthorityError{WasmAuthorityError::Runtime{std::move(identity), std::move(message)}};
}

std::string message(const WasmAuthorityError& e) {
  using E = WasmAuthorityError;
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, E::Abi>) {
          return "evaluator ABI check failed: " + wasm_abi::message(v.error);
        } else if constexpr (std::is_same_v<T, E::BlankField>) {
          return "manifest field " + std::string(v.field) + " must not be blank";
        } else if constexpr (std::is_same_v<T, E::InvalidDigest>) {
          return "manifest field " + std::string(v.field) + " is not a sha256 digest";
        } else if constexpr (std::is_same_v<T, E::UnsupportedAbiVersion>) {
          return "unsupported evaluator ABI " + v.found + ", expected " + v.expected;
        } else if constexpr (std::is_same_v<T, E::ComponentDigestMismatch>) {
          return "component digest mismatch: manifest " + v.manifest + ", module " + v.computed;
        } else if constexpr (std::is_same_v<T, E::EngineInit>) {
          return "create WebAssembly engine: " + v.error;
        } else if constexpr (std::is_same_v<T, E::Compile>) {
          return "compile evaluator component " + v.component_digest + ": " + v.error;
        } else if constexpr (std::is_same_v<T, E::ImportsNotAllowed>) {
          return "evaluator component " + v.component_digest + " imports " + v.import;
        } else if constexpr (std::is_same_v<T, E::MissingEntrypoint>) {
          return "evaluator component " + v.component_digest + " does not export " + v.entrypoint;
        } else if constexpr (std::is_same_v<T, E::EntrypointSignature>) {
          return "evaluator component " + v.component_digest + " has an entry point of the wrong signature";
        } else if constexpr (std::is_same_v<T, E::MemoryOverLimit>) {
          return "evaluator component " + v.component_digest + " declares more memory than the run allows";
        } else if constexpr (std::is_same_v<T, E::GuestMemoryAbiRequired>) {
          return "evaluator component " + v.component_digest + " must declare the guest memory protocol";
        } else if constexpr (std::is_same_v<T, E::MissingGuestExport>) {
          return "evaluator component " + v.component_digest + " does not export " + v.export_name;
        } else if constexpr (std::is_same_v<T, E::Runtime>) {
          return v.identity + ": " + v.message;
        } else {
          return "evaluator request or output could not be written as JSON";
        }
      },
      e.value);
}

}  // namespace tesmar::shell::wasm_authority
