// Admission and runs of the evaluator module over the WebAssembly interpreter.
#include <limits>
#include <mutex>
#include <optional>

#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"
#include "evaluator-guest/embedded_module.hpp"
#include "shell/runtime_version/runtime_identity.hpp"
#include "shell/wasm_authority/derivation.hpp"
#include "shell/wasm_authority/host.hpp"
#include "wasm/decode/decode.hpp"
#include "wasm/runtime/runtime.hpp"

namespace tesmar::shell::wasm_authority {
namespace {

using wasm_abi::EvaluatorWasmRunOutput;
using wasm_abi::EvaluatorWasmRunRequest;
using E = WasmAuthorityError;
template <class T>
using Res = std::expected<T, WasmAuthorityError>;

constexpr std::string_view kAlloc = "tesmar_evaluator_alloc";
constexpr std::string_view kDealloc = "tesmar_evaluator_dealloc";
constexpr std::string_view kOutputPtr = "tesmar_evaluator_output_ptr";
constexpr std::string_view kOutputLen = "tesmar_evaluator_output_len";

const wasm::FuncType kI32ToI32{{wasm::ValType::I32}, {wasm::ValType::I32}};
const wasm::FuncType kI32I32ToNone{{wasm::ValType::I32, wasm::ValType::I32}, {}};
const wasm::FuncType kI32I32ToI32{{wasm::ValType::I32, wasm::ValType::I32}, {wasm::ValType::I32}};
const wasm::FuncType kNoneToI32{{}, {wasm::ValType::I32}};

bool valid_digest_field(std::string_view d) { return d.size() > 7 && d.starts_with("sha256:"); }

E runtime(const std::string& digest, std::string message) { return runtime_error(digest, std::move(message)); }

// A store for one run: the request's fuel, and its memory budget as the cap of every memory,
// so a module cannot grow past it while it runs.
std::unique_ptr<wasm::Store> fresh_store(const wasm_abi::EvaluatorResourceLimits& limits) {
  wasm::StoreLimits store_limits;
  store_limits.max_memory_bytes = limits.max_memory_bytes;
  auto store = std::make_unique<wasm::Store>(store_limits);
  store->set_fuel(limits.max_fuel);
  return store;
}

}  // namespace

std::string_view evaluator_wit_text() { return runtime_version::kEvaluatorInterfaceText; }

std::string evaluator_wit_digest() { return stable_digest(evaluator_wit_text()); }

WasmEvaluatorComponentManifest WasmEvaluatorComponentManifest::embedded_signed_production_reference() {
  const auto bytes = evaluator_guest::embedded_evaluator_module();
  return {std::string(wasm_abi::kEvaluatorWasmAbiVersion),
          stable_digest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
          evaluator_wit_digest(),
          std::string(kRuntimeProfileDigest),
          std::string(kEvaluatorEntrypoint),
          true};
}

WasmEvaluatorComponentManifest embedded_evaluator_component_manifest() {
  return WasmEvaluatorComponentManifest::embedded_signed_production_reference();
}

std::expected<void, WasmAuthorityError> WasmEvaluatorComponentManifest::validate() const {
  if (!valid_digest_field(component_digest)) return std::unexpected(E{E::InvalidDigest{"component_digest"}});
  if (!valid_digest_field(wit_digest)) return std::unexpected(E{E::InvalidDigest{"wit_digest"}});
  if (!valid_digest_field(runtime_profile_digest)) {
    return std::unexpected(E{E::InvalidDigest{"runtime_profile_digest"}});
  }
  if (core::text::is_blank(entrypoint)) return std::unexpected(E{E::BlankField{"entrypoint"}});
  if (evaluator_abi_version != wasm_abi::kEvaluatorWasmAbiVersion) {
    return std::unexpected(
        E{E::UnsupportedAbiVersion{evaluator_abi_version, std::string(wasm_abi::kEvaluatorWasmAbiVersion)}});
  }
  return {};
}

WasmCompiledModuleCacheMaterial WasmCompiledModuleCacheMaterial::current() {
  return {std::string(wasm::engine_version()), "x86_64"};
}

std::string cache_key(const WasmEvaluatorComponentManifest& manifest) {
  const auto material = WasmCompiledModuleCacheMaterial::current();
  return manifest.component_digest + ":" + manifest.wit_digest + ":" + material.engine_version + ":" + material.target +
         ":" + manifest.runtime_profile_digest;
}

Res<WasmEvaluatorComponentAdmissionReceipt> EvaluatorModuleRunner::admit_component(
    WasmEvaluatorComponentManifest manifest, std::span<const std::uint8_t> bytes,
    const wasm_abi::EvaluatorResourceLimits& limits) {
  if (auto valid = manifest.validate(); !valid) return std::unexpected(std::move(valid.error()));
  const std::string computed =
      stable_digest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (computed != manifest.component_digest) {
    return std::unexpected(E{E::ComponentDigestMismatch{manifest.component_digest, computed}});
  }
  const std::string& digest = manifest.component_digest;
  ++compilations_;
  auto module = wasm::compile(bytes);
  if (!module) return std::unexpected(E{E::Compile{digest, wasm::message(module.error())}});
  const wasm::Module& m = **module;
  if (!m.imports.empty()) {
    return std::unexpected(E{E::ImportsNotAllowed{digest, m.imports.front().module + "." + m.imports.front().name}});
  }
  bool entry = false, memory = false, alloc = false, dealloc = false, out_ptr = false, out_len = false;
  std::uint64_t memory_sum = 0;
  for (const auto& e : m.exports) {
    if (e.kind == wasm::ExternKind::Memory) {
      memory = true;
      const std::uint64_t add = wasm::export_memory_min_bytes(m, e);
      memory_sum = memory_sum > std::numeric_limits<std::uint64_t>::max() - add
                       ? std::numeric_limits<std::uint64_t>::max()
                       : memory_sum + add;
      continue;
    }
    if (e.kind != wasm::ExternKind::Func) continue;
    const wasm::FuncType* type = wasm::export_func_type(m, e);
    if (!type) continue;
    if (e.name == manifest.entrypoint) {
      if (*type != (manifest.guest_memory_abi ? kI32I32ToI32 : kNoneToI32)) {
        return std::unexpected(E{E::EntrypointSignature{digest}});
      }
      entry = true;
    }
    if (e.name == kAlloc && *type == kI32ToI32) alloc = true;
    if (e.name == kDealloc && *type == kI32I32ToNone) dealloc = true;
    if (e.name == kOutputPtr && *type == kNoneToI32) out_ptr = true;
    if (e.name == kOutputLen && *type == kNoneToI32) out_len = true;
  }
  // Runs always call the module's "tesmar_evaluator_entry": a manifest naming another entry
  // point would admit a function no run calls, so it is refused as missing.
  if (!entry || manifest.entrypoint != kEvaluatorEntrypoint) {
    return std::unexpected(E{E::MissingEntrypoint{digest, manifest.entrypoint}});
  }
  if (limits.max_memory_bytes < memory_sum) return std::unexpected(E{E::MemoryOverLimit{digest}});
  const bool protocol = memory && alloc && dealloc && out_ptr && out_len;
  if (manifest.guest_memory_abi && !protocol) {
    const std::pair<bool, std::string_view> order[] = {
        {memory, "memory"}, {alloc, kAlloc}, {dealloc, kDealloc}, {out_ptr, kOutputPtr}, {out_len, kOutputLen}};
    for (const auto& [present, name] : order) {
      if (!present) return std::unexpected(E{E::MissingGuestExport{digest, std::string(name)}});
    }
  }
  WasmEvaluatorComponentAdmissionReceipt receipt{std::string(kRuntimeRoleTag),
                                                 manifest.evaluator_abi_version,
                                                 manifest.component_digest,
                                                 manifest.wit_digest,
                                                 manifest.runtime_profile_digest,
                                                 cache_key(manifest),
                                                 memory_sum,
                                                 protocol,
                                                 manifest.guest_memory_abi};
  cache_[receipt.cache_key] = CachedEvaluatorComponent{receipt, *module};
  return receipt;
}

Res<WasmEvaluatorRunReceipt> EvaluatorModuleRunner::run_with_role(EvaluatorRunRole role,
                                                                  WasmEvaluatorComponentManifest manifest,
                                                                  EvaluatorWasmRunRequest request,
                                                                  std::span<const std::uint8_t> bytes) {
  if (auto valid = request.validate(); !valid) return std::unexpected(E{E::Abi{std::move(valid.error())}});
  const std::string key = cache_key(manifest);
  auto found = cache_.find(key);
  if (found == cache_.end()) {
    if (auto admitted = admit_component(manifest, bytes, request.resource_limits); !admitted) {
      return std::unexpected(std::move(admitted.error()));
    }
    found = cache_.find(key);
    if (found == cache_.end()) {
      return std::unexpected(
          runtime(manifest.component_digest, "compiled module cache did not retain admitted component"));
    }
  }
  const CachedEvaluatorComponent& component = found->second;
  const std::string& digest = component.identity.component_digest;
  Res<EvaluatorWasmRunOutput> output = std::unexpected(E{E::Encoding{}});
  if (role == EvaluatorRunRole::Authoritative) {
    if (!manifest.guest_memory_abi) return std::unexpected(E{E::GuestMemoryAbiRequired{digest, false}});
    output = run_guest_memory_abi_entrypoint(component, request);
  } else if (component.identity.guest_memory_abi_exports) {
    output = run_guest_memory_abi_entrypoint(component, request);
  } else {
    auto store = fresh_store(request.resource_limits);
    auto instance = store->instantiate(component.module, {});
    if (!instance) return std::unexpected(runtime(digest, wasm::message(instance.error())));
    auto entry = (*instance)->func(kEvaluatorEntrypoint, kNoneToI32);
    if (!entry) return std::unexpected(runtime(digest, "load evaluator entrypoint: " + wasm::message(entry.error())));
    auto status = store->call(*entry, {});
    if (!status) return std::unexpected(runtime(digest, wasm::message(status.error())));
    if ((*status)[0].as_i32() != 0) {
      return std::unexpected(
          runtime(digest, "evaluator entrypoint returned non-zero status " + std::to_string((*status)[0].as_i32())));
    }
    output = derive_evaluator_output(request);
  }
  if (!output) return std::unexpected(std::move(output.error()));
  if (auto valid = output->validate_for(request); !valid) return std::unexpected(E{E::Abi{std::move(valid.error())}});
  const auto& id = component.identity;
  return WasmEvaluatorRunReceipt{std::string(kRuntimeRoleTag),
                                 id.component_digest,
                                 id.wit_digest,
                                 id.evaluator_abi_version,
                                 id.runtime_profile_digest,
                                 id.cache_key,
                                 std::move(*output),
                                 role == EvaluatorRunRole::GenericInterpreter};
}

Res<GuestProtocolRun> run_guest_protocol(const CachedEvaluatorComponent& component,
                                         const EvaluatorWasmRunRequest& request) {
  const std::string& digest = component.identity.component_digest;
  const auto& limits = request.resource_limits;
  const std::string text = request.to_json();
  if (text.size() > limits.max_output_bytes) {
    return std::unexpected(runtime(digest, "serialized evaluator request exceeded configured output byte budget"));
  }
  auto store = fresh_store(limits);
  auto instance = store->instantiate(component.module, {});
  if (!instance) return std::unexpected(runtime(digest, wasm::message(instance.error())));
  auto memory = (*instance)->memory("memory");
  if (!memory) return std::unexpected(E{E::MissingGuestExport{digest, "memory"}});
  auto load = [&](std::string_view name, const wasm::FuncType& type, std::string_view what) -> Res<wasm::FuncInst*> {
    auto f = (*instance)->func(name, type);
    if (!f) return std::unexpected(runtime(digest, std::string(what) + ": " + wasm::message(f.error())));
    return *f;
  };
  auto alloc = load(kAlloc, kI32ToI32, "load guest allocator");
  if (!alloc) return std::unexpected(std::move(alloc.error()));
  auto dealloc = load(kDealloc, kI32I32ToNone, "load guest deallocator");
  if (!dealloc) return std::unexpected(std::move(dealloc.error()));
  auto entry = load(kEvaluatorEntrypoint, kI32I32ToI32, "load evaluator guest entrypoint");
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto out_ptr = load(kOutputPtr, kNoneToI32, "load guest output pointer export");
  if (!out_ptr) return std::unexpected(std::move(out_ptr.error()));
  auto out_len = load(kOutputLen, kNoneToI32, "load guest output length export");
  if (!out_len) return std::unexpected(std::move(out_len.error()));
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(runtime(digest, "serialized evaluator request exceeded wasm32 ABI length"));
  }
  const auto length = static_cast<std::int32_t>(text.size());
  auto call_i32 = [&](wasm::FuncInst* f, std::initializer_list<wasm::Value> args,
                      std::string_view what) -> Res<std::int32_t> {
    auto r = store->call(f, std::span<const wasm::Value>(args.begin(), args.size()));
    if (!r) {
      return std::unexpected(runtime(
          digest, what.empty() ? wasm::message(r.error()) : std::string(what) + ": " + wasm::message(r.error())));
    }
    return r->empty() ? 0 : (*r)[0].as_i32();
  };
  auto pointer = call_i32(*alloc, {wasm::Value::i32(length)}, "allocate guest input");
  if (!pointer) return std::unexpected(std::move(pointer.error()));
  if (*pointer < 0) return std::unexpected(runtime(digest, "guest allocator returned a negative pointer"));
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto written = store->write(*memory, static_cast<std::uint64_t>(*pointer), {data, text.size()}); !written) {
    return std::unexpected(runtime(digest, "write guest memory: " + wasm::message(written.error())));
  }
  auto status = call_i32(*entry, {wasm::Value::i32(*pointer), wasm::Value::i32(length)}, "");
  if (!status) return std::unexpected(std::move(status.error()));
  if (auto freed = call_i32(*dealloc, {wasm::Value::i32(*pointer), wasm::Value::i32(length)}, "deallocate guest input");
      !freed) {
    return std::unexpected(std::move(freed.error()));
  }
  auto out_pointer = call_i32(*out_ptr, {}, "read guest output pointer");
  if (!out_pointer) return std::unexpected(std::move(out_pointer.error()));
  auto out_length = call_i32(*out_len, {}, "read guest output length");
  if (!out_length) return std::unexpected(std::move(out_length.error()));
  if (*out_length < 0) return std::unexpected(runtime(digest, "guest returned a negative output length"));
  if (static_cast<std::uint64_t>(*out_length) > limits.max_output_bytes) {
    return std::unexpected(runtime(digest, "guest output exceeded configured output byte budget"));
  }
  if (*out_pointer < 0) return std::unexpected(runtime(digest, "guest returned a negative pointer"));
  GuestProtocolRun run;
  run.status = *status;
  run.bytes.resize(static_cast<std::size_t>(*out_length));
  if (auto read = store->read(*memory, static_cast<std::uint64_t>(*out_pointer),
                              {reinterpret_cast<std::uint8_t*>(run.bytes.data()), run.bytes.size()});
      !read) {
    return std::unexpected(runtime(digest, "read guest memory: " + wasm::message(read.error())));
  }
  run.fuel_consumed = limits.max_fuel - store->fuel();
  return run;
}

Res<EvaluatorWasmRunOutput> run_guest_memory_abi_entrypoint(const CachedEvaluatorComponent& component,
                                                            const EvaluatorWasmRunRequest& request) {
  auto run = run_guest_protocol(component, request);
  if (!run) return std::unexpected(std::move(run.error()));
  const std::string& digest = component.identity.component_digest;
  if (run->status == 0) {
    auto output = EvaluatorWasmRunOutput::from_json(run->bytes);
    if (!output)
      return std::unexpected(runtime(digest, "decode evaluator guest output: " + core::json::message(output.error())));
    return std::move(*output);
  }
  if (auto parsed = core::json::parse(run->bytes); parsed && parsed->is_object()) {
    if (const auto* m = parsed->find("message"); m && m->is_string())
      return std::unexpected(runtime(digest, m->as_string()));
  }
  return std::unexpected(runtime(digest, "evaluator guest returned non-zero status " + std::to_string(run->status)));
}

namespace {

struct EmbeddedRunner {
  std::mutex mutex;
  EvaluatorModuleRunner runner;
};

EmbeddedRunner& embedded_runner() {
  static EmbeddedRunner instance;  // initialised once, race-free
  return instance;
}

}  // namespace

Res<WasmEvaluatorRunReceipt> run_embedded_authoritative_evaluator(EvaluatorWasmRunRequest request) {
  auto manifest = embedded_evaluator_component_manifest();
  EmbeddedRunner& embedded = embedded_runner();
  std::lock_guard lock(embedded.mutex);
  return embedded.runner.run_with_role(EvaluatorRunRole::Authoritative, std::move(manifest), std::move(request),
                                       evaluator_guest::embedded_evaluator_module());
}

std::size_t embedded_runner_compilations() {
  EmbeddedRunner& embedded = embedded_runner();
  std::lock_guard lock(embedded.mutex);
  return embedded.runner.compilations();
}

}  // namespace tesmar::shell::wasm_authority
