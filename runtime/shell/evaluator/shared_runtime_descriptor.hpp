// The fixed texts that name the parts of the local shared runtime. The replay and verify
// commands and the development session show `evaluator` and `adapters`; the rest is carried.
#pragma once

#include <string>

namespace tesmar::shell::evaluator {

struct SharedWasmRuntimeDescriptor {
  std::string runtime_core;
  std::string evaluator;
  std::string abi;
  std::string mappers;
  std::string effects;
  std::string adapters;
  std::string storage;
  std::string evidence;
  friend bool operator==(const SharedWasmRuntimeDescriptor&, const SharedWasmRuntimeDescriptor&) = default;
};

inline SharedWasmRuntimeDescriptor local_shared_wasm_runtime_descriptor() {
  return {"tesmar.shared-wasm-runtime-core.v1",
          "generic_tesmar_wasm_evaluator_interpreter",
          "tesmar.evaluator-wasm-abi.v1",
          "rhai_mappers_inside_evaluator_wasm_sandbox",
          "local_effect_broker_with_wasm_adapter_ports",
          "local_filesystem_sqlite_blob_and_secret_adapters",
          "local_pluggable_storage",
          "local_authority_and_cloud_parity_evidence"};
}

}  // namespace tesmar::shell::evaluator
