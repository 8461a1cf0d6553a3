// HelperRuntimeError: the one error type of the helper runtime (compiling helper sources, the
// helper inventory, calling script and module helpers), with one fixed text per variant. The
// evaluator, the app loader and verification wrap it and show its text.
#pragma once

#include <chrono>
#include <string>

namespace tesmar::shell::helper {

struct HelperRuntimeError {
  enum class Kind {
    RhaiCompile,        // path, detail (the interpreter's parse error)
    WasmEngine,         // detail (the runtime's error)
    WasmCompile,        // path, detail (the runtime's error)
    InvalidWasmModule,  // path, detail
    Duplicate,          // helper
    NotRegistered,      // helper
    OperationLimit,     // helper
    Timeout,            // helper, timeout
    Failed,             // helper, detail
    UnsupportedResult,  // helper
    InvalidWasmOutput,  // helper, detail
    EncodeArguments,    // helper, detail (the writer's error)
  };
  Kind kind = Kind::Failed;
  std::string path;
  std::string helper;
  std::string detail;
  std::chrono::nanoseconds timeout{};

  static HelperRuntimeError rhai_compile(std::string path, std::string parse_error);
  static HelperRuntimeError wasm_engine(std::string error);
  static HelperRuntimeError wasm_compile(std::string path, std::string error);
  static HelperRuntimeError invalid_wasm_module(std::string path, std::string detail);
  static HelperRuntimeError duplicate(std::string helper);
  static HelperRuntimeError not_registered(std::string helper);
  static HelperRuntimeError operation_limit(std::string helper);
  static HelperRuntimeError timed_out(std::string helper, std::chrono::nanoseconds timeout);
  static HelperRuntimeError failed(std::string helper, std::string detail);
  static HelperRuntimeError unsupported_result(std::string helper);
  static HelperRuntimeError invalid_wasm_output(std::string helper, std::string detail);
  static HelperRuntimeError encode_arguments(std::string helper, std::string error);

  friend bool operator==(const HelperRuntimeError&, const HelperRuntimeError&) = default;
};

std::string message(const HelperRuntimeError& e);

}  // namespace tesmar::shell::helper
