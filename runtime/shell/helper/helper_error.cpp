#include "shell/helper/helper_error.hpp"

#include "shell/mapper/mapper_error.hpp"

namespace tesmar::shell::helper {

namespace {

HelperRuntimeError make(HelperRuntimeError::Kind kind, std::string path, std::string helper, std::string detail) {
  HelperRuntimeError e;
  e.kind = kind;
  e.path = std::move(path);
  e.helper = std::move(helper);
  e.detail = std::move(detail);
  return e;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

using K = HelperRuntimeError::Kind;

HelperRuntimeError HelperRuntimeError::rhai_compile(std::string path, std::string parse_error) {
  return make(K::RhaiCompile, std::move(path), {}, std::move(parse_error));
}
HelperRuntimeError HelperRuntimeError::wasm_engine(std::string error) {
  return make(K::WasmEngine, {}, {}, std::move(error));
}
HelperRuntimeError HelperRuntimeError::wasm_compile(std::string path, std::string error) {
  return make(K::WasmCompile, std::move(path), {}, std::move(error));
}
HelperRuntimeError HelperRuntimeError::invalid_wasm_module(std::string path, std::string detail) {
  return make(K::InvalidWasmModule, std::move(path), {}, std::move(detail));
}
HelperRuntimeError HelperRuntimeError::duplicate(std::string helper) {
  return make(K::Duplicate, {}, std::move(helper), {});
}
HelperRuntimeError HelperRuntimeError::not_registered(std::string helper) {
  return make(K::NotRegistered, {}, std::move(helper), {});
}
HelperRuntimeError HelperRuntimeError::operation_limit(std::string helper) {
  return make(K::OperationLimit, {}, std::move(helper), {});
}
HelperRuntimeError HelperRuntimeError::timed_out(std::string helper, std::chrono::nanoseconds timeout) {
  HelperRuntimeError e = make(K::Timeout, {}, std::move(helper), {});
  e.timeout = timeout;
  return e;
}
HelperRuntimeError HelperRuntimeError::failed(std::string helper, std::string detail) {
  return make(K::Failed, {}, std::move(helper), std::move(detail));
}
HelperRuntimeError HelperRuntimeError::unsupported_result(std::string helper) {
  return make(K::UnsupportedResult, {}, std::move(helper), {});
}
HelperRuntimeError HelperRuntimeError::invalid_wasm_output(std::string helper, std::string detail) {
  return make(K::InvalidWasmOutput, {}, std::move(helper), std::move(detail));
}
HelperRuntimeError HelperRuntimeError::encode_arguments(std::string helper, std::string error) {
  return make(K::EncodeArguments, {}, std::move(helper), std::move(error));
}

std::string message(const HelperRuntimeError& e) {
  switch (e.kind) {
    case K::RhaiCompile:
      return "failed to compile Rhai helper bundle " + quoted(e.path) + ": " + e.detail;
    case K::WasmEngine:
      return "failed to initialise the Wasm runtime for helper execution: " + e.detail;
    case K::WasmCompile:
      return "failed to compile Wasm helper module " + quoted(e.path) + ": " + e.detail;
    case K::InvalidWasmModule:
      return "Wasm helper module " + quoted(e.path) + " is invalid: " + e.detail;
    case K::Duplicate:
      return "helper " + quoted(e.helper) + " is declared more than once";
    case K::NotRegistered:
      return "helper " + quoted(e.helper) + " is not registered";
    case K::OperationLimit:
      return "helper " + quoted(e.helper) + " exceeded the configured operation limit";
    case K::Timeout:
      return "helper " + quoted(e.helper) + " timed out after " + mapper::format_duration(e.timeout);
    case K::Failed:
      return "helper " + quoted(e.helper) + " failed: " + e.detail;
    case K::UnsupportedResult:
      return "helper " + quoted(e.helper) + " returned an unsupported value";
    case K::InvalidWasmOutput:
      return "helper " + quoted(e.helper) + " returned invalid Wasm output: " + e.detail;
    case K::EncodeArguments:
      return "failed to encode helper arguments for " + quoted(e.helper) + ": " + e.detail;
  }
  return "helper runtime error";
}

}  // namespace tesmar::shell::helper
