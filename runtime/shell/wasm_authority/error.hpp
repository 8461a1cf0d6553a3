// The error of the evaluator module host and of the in-process derivations: which check or
// which run step failed, with the data its message needs. Only `Runtime` carries a text of its
// own (with the identity it concerns: a component digest, a package digest or "sha256:package").
// Portable: the evaluator module builds the derivations, and with them this type, too.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "shell/wasm_abi/wasm_abi.hpp"

namespace tesmar::shell::wasm_authority {

struct WasmAuthorityError {
  struct Abi {
    wasm_abi::WasmAbiError error;
  };
  struct BlankField {
    std::string_view field;
  };
  struct InvalidDigest {
    std::string_view field;
  };
  struct UnsupportedAbiVersion {
    std::string found;
    std::string expected;
  };
  struct ComponentDigestMismatch {
    std::string manifest;
    std::string computed;
  };
  struct EngineInit {
    std::string error;
  };
  struct Compile {
    std::string component_digest;
    std::string error;
  };
  struct ImportsNotAllowed {
    std::string component_digest;
    std::string import;  // "module.item"
  };
  struct MissingEntrypoint {
    std::string component_digest;
    std::string entrypoint;
  };
  struct EntrypointSignature {
    std::string component_digest;
  };
  struct MemoryOverLimit {
    std::string component_digest;
  };
  struct GuestMemoryAbiRequired {
    std::string component_digest;
    bool guest_memory_abi = false;
  };
  struct MissingGuestExport {
    std::string component_digest;
    std::string export_name;
  };
  struct Runtime {
    std::string identity;
    std::string message;
  };
  struct Encoding {};

  std::variant<Abi, BlankField, InvalidDigest, UnsupportedAbiVersion, ComponentDigestMismatch, EngineInit, Compile,
               ImportsNotAllowed, MissingEntrypoint, EntrypointSignature, MemoryOverLimit, GuestMemoryAbiRequired,
               MissingGuestExport, Runtime, Encoding>
      value;
};

WasmAuthorityError runtime_error(std::string identity, std::string message);
// A developer's description; callers show their own fixed texts to users.
std::string message(const WasmAuthorityError& e);

}  // namespace tesmar::shell::wasm_authority
