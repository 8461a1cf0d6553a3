// The evaluator module's side of the linear-memory protocol. The host writes one JSON run
// request into a buffer from `tesmar_evaluator_alloc`, calls `tesmar_evaluator_entry` with its
// address and length, and reads the JSON output (status 0) or a {"message": ...} object
// (any other status) through `tesmar_evaluator_output_ptr` and `tesmar_evaluator_output_len`.
// The module imports nothing: it has no clock, no files and no output besides its memory.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/json/writer.hpp"
#include "shell/wasm_abi/wasm_abi.hpp"
#include "shell/wasm_authority/derivation.hpp"

extern "C" void __wasm_call_ctors();

namespace {

namespace abi = tesmar::shell::wasm_abi;
namespace wa = tesmar::shell::wasm_authority;

// The output buffer belongs to the module until the next entry call replaces it.
std::string* output_buffer() {
  static std::string* buffer = new std::string();
  return buffer;
}

void ensure_initialised() {
  static bool done = false;
  if (done) return;
  done = true;
  __wasm_call_ctors();
}

std::int32_t fail(std::string message) {
  tesmar::core::json::Writer w;
  w.begin_object();
  w.member("message", message);
  w.end_object();
  *output_buffer() = w.take_text();
  return 1;
}

// The module's own words for the request checks it repeats.
std::string check_text(const abi::WasmAbiError& e) {
  using E = abi::WasmAbiError;
  if (std::holds_alternative<E::UnsupportedAbiVersion>(e.value)) return "unsupported evaluator ABI";
  if (std::holds_alternative<E::ZeroResourceLimit>(e.value)) return "resource limits must be non-zero";
  if (std::holds_alternative<E::CheckpointTooLarge>(e.value)) return "checkpoint input exceeds runtime limit";
  if (std::holds_alternative<E::ActivationEpochMismatch>(e.value)) return "activation epoch does not match scope";
  if (std::holds_alternative<E::ScopeEvaluatorDigestMismatch>(e.value)) {
    return "scope evaluator digest does not match package ref";
  }
  if (std::holds_alternative<E::ScopePackageDigestMismatch>(e.value)) {
    return "scope package digest does not match package ref";
  }
  if (const auto* blank = std::get_if<E::BlankField>(&e.value); blank && blank->field == "package_file.path") {
    return "package file path must not be blank";
  }
  return abi::message(e);
}

}  // namespace

extern "C" {

__attribute__((export_name("tesmar_evaluator_alloc"))) std::int32_t tesmar_evaluator_alloc(std::int32_t length) {
  ensure_initialised();
  void* p = std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1);
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(p));
}

__attribute__((export_name("tesmar_evaluator_dealloc"))) void tesmar_evaluator_dealloc(std::int32_t pointer,
                                                                                       std::int32_t) {
  std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(pointer)));
}

__attribute__((export_name("tesmar_evaluator_entry"))) std::int32_t tesmar_evaluator_entry(std::int32_t pointer,
                                                                                           std::int32_t length) {
  ensure_initialised();
  const std::string_view text(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(pointer)),
                              length > 0 ? static_cast<std::size_t>(length) : 0);
  auto request = abi::EvaluatorWasmRunRequest::from_json(text);
  if (!request) return fail("decode request: " + tesmar::core::json::message(request.error()));
  if (auto checked = request->validate(); !checked) return fail(check_text(checked.error()));
  auto output = wa::derive_evaluator_output(*request);
  if (!output) {
    if (const auto* r = std::get_if<wa::WasmAuthorityError::Runtime>(&output.error().value)) return fail(r->message);
    return fail("encode output: " + wa::message(output.error()));
  }
  *output_buffer() = output->to_json();
  return 0;
}

__attribute__((export_name("tesmar_evaluator_output_ptr"))) std::int32_t tesmar_evaluator_output_ptr() {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(output_buffer()->data()));
}

__attribute__((export_name("tesmar_evaluator_output_len"))) std::int32_t tesmar_evaluator_output_len() {
  return static_cast<std::int32_t>(output_buffer()->size());
}

// The module has no clock: time stands still inside it, so no wall-clock limit ever fires and
// results never depend on the machine; operation counts and the host's fuel bound a run.
int clock_gettime(clockid_t, struct timespec* ts) {
  ts->tv_sec = 0;
  ts->tv_nsec = 0;
  return 0;
}

// A failed library check stops the module with a trap instead of writing a message: the module
// has no output stream to write it to.
[[noreturn]] void abort_message(const char*, ...) { __builtin_trap(); }

}  // extern "C"

[[noreturn]] void std::__libcpp_verbose_abort(const char*, ...) { __builtin_trap(); }
