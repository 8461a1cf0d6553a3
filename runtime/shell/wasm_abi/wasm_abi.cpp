#include "shell/wasm_abi/wasm_abi.hpp"

#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::shell::wasm_abi {
namespace {

using json::RecordReader;
template <class T>
using Read = std::expected<T, json::Error>;

void write_bytes(json::Writer& w, const std::string& bytes) {
  w.begin_array();
  for (unsigned char b : bytes) w.unsigned_integer(b);
  w.end_array();
}

void write_checkpoint(json::Writer& w, const EvaluatorCheckpointInput& c) {
  w.begin_object();
  w.member("checkpoint_digest", c.checkpoint_digest);
  w.key("observation_head");
  w.unsigned_integer(c.observation_head);
  w.member("format", c.format);
  w.key("bytes");
  write_bytes(w, c.bytes);
  w.end_object();
}

Read<std::string> read_bytes(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::string out;
  out.reserve(v.as_array().size());
  for (const auto& item : v.as_array()) {
    auto n = item.as_u64();
    if (!n || *n > 255) return std::unexpected(json::invalid_value(item, "u8"));
    out.push_back(static_cast<char>(*n));
  }
  return out;
}

Read<EvaluatorCheckpointInput> read_checkpoint(const json::Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct EvaluatorCheckpointInput"));
  EvaluatorCheckpointInput c;
  auto digest = TESMAR_TRY(r.string("checkpoint_digest"));
  auto head = TESMAR_TRY(r.u64("observation_head"));
  auto format = TESMAR_TRY(r.string("format"));
  auto bytes_value = TESMAR_TRY(r.required("bytes"));
  auto bytes = TESMAR_TRY(read_bytes(*bytes_value));
  return EvaluatorCheckpointInput{std::move(digest), head, std::move(format), std::move(bytes)};
}

template <class T, class F>
Read<std::vector<T>> read_list(const RecordReader& r, std::string_view key, F&& read_one) {
  auto items = TESMAR_TRY(r.array(key));
  std::vector<T> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    auto one = read_one(item);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

Read<StoredObservation> read_stored_observation(const json::Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct WasmStoredObservation"));
  auto lineage = TESMAR_TRY(r.string("lineage_id"));
  auto id = TESMAR_TRY(r.u64("observation_id"));
  auto obs_value = TESMAR_TRY(r.required("observation"));
  auto o = TESMAR_TRY(RecordReader::open(*obs_value, "struct WasmObservation"));
  StoredObservation s;
  s.lineage_id = std::move(lineage);
  s.observation_id = id;
  auto kind = TESMAR_TRY(o.string("kind"));
  auto payload = TESMAR_TRY(o.string("payload"));
  auto ref = TESMAR_TRY(o.string("ref"));
  auto observed_at = TESMAR_TRY(o.string("observed_at"));
  auto source = TESMAR_TRY(o.string("source"));
  s.observation = {std::move(kind), std::move(payload), std::move(ref), std::move(observed_at), std::move(source)};
  return s;
}

Read<EvaluationPackageFile> read_package_file(const json::Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct EvaluationPackageFile"));
  auto path = TESMAR_TRY(r.string("path"));
  auto content = TESMAR_TRY(r.string("content"));
  return EvaluationPackageFile{std::move(path), std::move(content)};
}

Read<CanonicalMapperExportRecord> read_mapper_export(const json::Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CanonicalMapperExportRecord"));
  auto id = TESMAR_TRY(r.u64("observation_id"));
  auto kind = TESMAR_TRY(r.string("observation_kind"));
  auto digest = TESMAR_TRY(r.string("mapper_output_digest"));
  auto count = TESMAR_TRY(r.u64("atom_count"));
  return CanonicalMapperExportRecord{id, std::move(kind), std::move(digest), count};
}

Read<WasmDiagnostic> read_diagnostic(const json::Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct WasmDiagnostic"));
  auto code = TESMAR_TRY(r.string("code"));
  auto message = TESMAR_TRY(r.string("message"));
  WasmDiagnostic d{std::move(code), std::move(message), std::nullopt};
  if (const json::Value* id = r.find("observation_id"); id && !id->is_null()) {
    auto n = TESMAR_TRY(json::read_u64(*id));
    d.observation_id = n;
  }
  return d;
}

bool blank(std::string_view s) { return core::text::is_blank(s); }

}  // namespace

// ---- writing ------------------------------------------------------------------------------------

void EvaluatorWasmRunRequest::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("abi_version", abi_version);
  w.key("scope");
  scope.write_json(w);
  w.key("package");
  w.begin_object();
  w.member("package_digest", package.package_digest);
  w.member("evaluator_digest", package.evaluator_digest);
  w.member("hosted_abi_version", package.hosted_abi_version);
  w.member("package_uri", package.package_uri);
  w.key("package_files");
  w.begin_array();
  for (const auto& f : package.package_files) {
    w.begin_object();
    w.member("path", f.path);
    w.member("content", f.content);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.key("activation_epoch");
  w.unsigned_integer(activation_epoch);
  w.key("checkpoint");
  if (checkpoint) {
    write_checkpoint(w, *checkpoint);
  } else {
    w.null();
  }
  w.key("raw_observation_delta");
  w.begin_array();
  for (const auto& s : raw_observation_delta) {
    w.begin_object();
    w.member("lineage_id", s.lineage_id);
    w.key("observation_id");
    w.unsigned_integer(s.observation_id);
    w.key("observation");
    w.begin_object();
    w.member("kind", s.observation.kind);
    w.member("payload", s.observation.payload);
    w.member("ref", s.observation.ref);
    w.member("observed_at", s.observation.observed_at);
    w.member("timestamp", s.observation.observed_at);
    w.member("source", s.observation.source);
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.key("projection_request");
  w.begin_object();
  w.key("target_observation_head");
  w.unsigned_integer(projection_request.target_observation_head);
  w.key("include_facts");
  w.boolean(projection_request.include_facts);
  w.key("include_intents");
  w.boolean(projection_request.include_intents);
  w.key("include_effect_candidates");
  w.boolean(projection_request.include_effect_candidates);
  w.key("include_provenance");
  w.boolean(projection_request.include_provenance);
  w.end_object();
  w.key("resource_limits");
  w.begin_object();
  w.key("max_fuel");
  w.unsigned_integer(resource_limits.max_fuel);
  w.key("max_memory_bytes");
  w.unsigned_integer(resource_limits.max_memory_bytes);
  w.key("max_checkpoint_bytes");
  w.unsigned_integer(resource_limits.max_checkpoint_bytes);
  w.key("max_output_bytes");
  w.unsigned_integer(resource_limits.max_output_bytes);
  w.end_object();
  w.end_object();
}

std::string EvaluatorWasmRunRequest::to_json() const {
  json::Writer w;
  write_json(w);
  return w.take_text();
}

void CanonicalMapperExportRecord::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("observation_id");
  w.unsigned_integer(observation_id);
  w.member("observation_kind", observation_kind);
  w.member("mapper_output_digest", mapper_output_digest);
  w.key("atom_count");
  w.unsigned_integer(atom_count);
  w.end_object();
}

void WasmDiagnostic::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("code", code);
  w.member("message", message);
  w.key("observation_id");
  if (observation_id) {
    w.unsigned_integer(*observation_id);
  } else {
    w.null();
  }
  w.end_object();
}

void EvaluatorWasmRunOutput::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("abi_version", abi_version);
  w.key("scope");
  scope.write_json(w);
  w.key("observation_head");
  w.unsigned_integer(observation_head);
  w.key("canonical_mapper_exports");
  w.begin_array();
  for (const auto& e : canonical_mapper_exports) e.write_json(w);
  w.end_array();
  w.key("projections");
  w.begin_array();
  for (const auto& p : projections) p.write_json(w);
  w.end_array();
  w.key("diagnostics");
  w.begin_array();
  for (const auto& d : diagnostics) d.write_json(w);
  w.end_array();
  w.key("checkpoint");
  write_checkpoint(w, checkpoint);
  w.key("resource_usage");
  w.begin_object();
  w.key("fuel_consumed");
  w.unsigned_integer(resource_usage.fuel_consumed);
  w.key("peak_memory_bytes");
  w.unsigned_integer(resource_usage.peak_memory_bytes);
  w.key("output_bytes");
  w.unsigned_integer(resource_usage.output_bytes);
  w.key("cold_start");
  w.boolean(resource_usage.cold_start);
  w.end_object();
  w.end_object();
}

std::string EvaluatorWasmRunOutput::to_json() const {
  json::Writer w;
  write_json(w);
  return w.take_text();
}

std::string mapper_exports_json(const std::vector<CanonicalMapperExportRecord>& exports) {
  json::Writer w;
  w.begin_array();
  for (const auto& e : exports) e.write_json(w);
  w.end_array();
  return w.take_text();
}

std::string projections_json(const std::vector<RuntimeProjectionRecord>& projections) {
  json::Writer w;
  w.begin_array();
  for (const auto& p : projections) p.write_json(w);
  w.end_array();
  return w.take_text();
}

std::string diagnostics_json(const std::vector<WasmDiagnostic>& diagnostics) {
  json::Writer w;
  w.begin_array();
  for (const auto& d : diagnostics) d.write_json(w);
  w.end_array();
  return w.take_text();
}

// ---- reading ------------------------------------------------------------------------------------

std::expected<EvaluatorWasmRunRequest, json::Error> EvaluatorWasmRunRequest::from_json(std::string_view text) {
  auto tree = TESMAR_TRY(json::parse(text));
  auto r = TESMAR_TRY(RecordReader::open(tree, "struct EvaluatorWasmRunRequest"));
  EvaluatorWasmRunRequest q;
  auto abi = TESMAR_TRY(r.string("abi_version"));
  q.abi_version = std::move(abi);
  auto scope_value = TESMAR_TRY(r.required("scope"));
  auto scope = TESMAR_TRY(RuntimeScope::from_json_value(*scope_value));
  q.scope = std::move(scope);
  auto package_value = TESMAR_TRY(r.required("package"));
  auto p = TESMAR_TRY(RecordReader::open(*package_value, "struct EvaluationPackageRef"));
  auto package_digest = TESMAR_TRY(p.string("package_digest"));
  auto evaluator_digest = TESMAR_TRY(p.string("evaluator_digest"));
  auto hosted = TESMAR_TRY(p.string("hosted_abi_version"));
  auto uri = TESMAR_TRY(p.string("package_uri"));
  auto files = TESMAR_TRY(read_list<EvaluationPackageFile>(p, "package_files", read_package_file));
  q.package = {std::move(package_digest), std::move(evaluator_digest), std::move(hosted), std::move(uri),
               std::move(files)};
  auto epoch = TESMAR_TRY(r.u64("activation_epoch"));
  q.activation_epoch = epoch;
  auto checkpoint_value = TESMAR_TRY(r.required("checkpoint"));
  if (!checkpoint_value->is_null()) {
    auto c = TESMAR_TRY(read_checkpoint(*checkpoint_value));
    q.checkpoint = std::move(c);
  }
  auto delta = TESMAR_TRY(read_list<StoredObservation>(r, "raw_observation_delta", read_stored_observation));
  q.raw_observation_delta = std::move(delta);
  auto projection_value = TESMAR_TRY(r.required("projection_request"));
  auto pr = TESMAR_TRY(RecordReader::open(*projection_value, "struct EvaluatorProjectionRequest"));
  auto target = TESMAR_TRY(pr.u64("target_observation_head"));
  auto facts = TESMAR_TRY(pr.boolean("include_facts"));
  auto intents = TESMAR_TRY(pr.boolean("include_intents"));
  auto effects = TESMAR_TRY(pr.boolean("include_effect_candidates"));
  auto provenance = TESMAR_TRY(pr.boolean("include_provenance"));
  q.projection_request = {target, facts, intents, effects, provenance};
  auto limits_value = TESMAR_TRY(r.required("resource_limits"));
  auto l = TESMAR_TRY(RecordReader::open(*limits_value, "struct EvaluatorResourceLimits"));
  auto fuel = TESMAR_TRY(l.u64("max_fuel"));
  auto memory = TESMAR_TRY(l.u64("max_memory_bytes"));
  auto checkpoint_bytes = TESMAR_TRY(l.u64("max_checkpoint_bytes"));
  auto output_bytes = TESMAR_TRY(l.u64("max_output_bytes"));
  q.resource_limits = {fuel, memory, checkpoint_bytes, output_bytes};
  return q;
}

std::expected<EvaluatorWasmRunOutput, json::Error> EvaluatorWasmRunOutput::from_json(std::string_view text) {
  auto tree = TESMAR_TRY(json::parse(text));
  auto r = TESMAR_TRY(RecordReader::open(tree, "struct EvaluatorWasmRunOutput"));
  EvaluatorWasmRunOutput o;
  auto abi = TESMAR_TRY(r.string("abi_version"));
  o.abi_version = std::move(abi);
  auto scope_value = TESMAR_TRY(r.required("scope"));
  auto scope = TESMAR_TRY(RuntimeScope::from_json_value(*scope_value));
  o.scope = std::move(scope);
  auto head = TESMAR_TRY(r.u64("observation_head"));
  o.observation_head = head;
  auto exports = TESMAR_TRY(read_list<CanonicalMapperExportRecord>(r, "canonical_mapper_exports", read_mapper_export));
  o.canonical_mapper_exports = std::move(exports);
  auto projections = TESMAR_TRY(read_list<RuntimeProjectionRecord>(
      r, "projections", [](const json::Value& v) { return RuntimeProjectionRecord::from_json_value(v); }));
  o.projections = std::move(projections);
  auto diagnostics = TESMAR_TRY(read_list<WasmDiagnostic>(r, "diagnostics", read_diagnostic));
  o.diagnostics = std::move(diagnostics);
  auto checkpoint_value = TESMAR_TRY(r.required("checkpoint"));
  auto checkpoint = TESMAR_TRY(read_checkpoint(*checkpoint_value));
  o.checkpoint = std::move(checkpoint);
  auto usage_value = TESMAR_TRY(r.required("resource_usage"));
  auto u = TESMAR_TRY(RecordReader::open(*usage_value, "struct WasmResourceUsage"));
  auto fuel = TESMAR_TRY(u.u64("fuel_consumed"));
  auto peak = TESMAR_TRY(u.u64("peak_memory_bytes"));
  auto bytes = TESMAR_TRY(u.u64("output_bytes"));
  auto cold = TESMAR_TRY(u.boolean("cold_start"));
  o.resource_usage = {fuel, peak, bytes, cold};
  return o;
}

// ---- checks -------------------------------------------------------------------------------------

std::expected<void, WasmAbiError> validate_abi_version(std::string_view found, std::string_view expected) {
  if (found == expected) return {};
  return std::unexpected(WasmAbiError{WasmAbiError::UnsupportedAbiVersion{std::string(found), std::string(expected)}});
}

std::expected<void, WasmAbiError> EvaluatorWasmRunRequest::validate() const {
  using E = WasmAbiError;
  if (auto v = validate_abi_version(abi_version, kEvaluatorWasmAbiVersion); !v) return v;
  if (auto s = scope.validate(); !s) return std::unexpected(E{E::InvalidScope{s.error()}});
  const std::pair<std::string_view, std::uint64_t> limits[] = {
      {"max_fuel", resource_limits.max_fuel},
      {"max_memory_bytes", resource_limits.max_memory_bytes},
      {"max_checkpoint_bytes", resource_limits.max_checkpoint_bytes},
      {"max_output_bytes", resource_limits.max_output_bytes},
  };
  for (const auto& [name, value] : limits) {
    if (value == 0) return std::unexpected(E{E::ZeroResourceLimit{name}});
  }
  if (package.package_digest != scope.package_digest) return std::unexpected(E{E::ScopePackageDigestMismatch{}});
  if (package.evaluator_digest != scope.evaluator_digest) return std::unexpected(E{E::ScopeEvaluatorDigestMismatch{}});
  if (activation_epoch != scope.activation_epoch) return std::unexpected(E{E::ActivationEpochMismatch{}});
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"package_digest", &package.package_digest},
      {"evaluator_digest", &package.evaluator_digest},
      {"hosted_abi_version", &package.hosted_abi_version},
      {"package_uri", &package.package_uri},
  };
  for (const auto& [name, value] : texts) {
    if (blank(*value)) return std::unexpected(E{E::BlankField{name}});
  }
  for (const auto& f : package.package_files) {
    if (blank(f.path)) return std::unexpected(E{E::BlankField{"package_file.path"}});
  }
  if (checkpoint) {
    if (blank(checkpoint->checkpoint_digest)) return std::unexpected(E{E::BlankField{"checkpoint_digest"}});
    if (blank(checkpoint->format)) return std::unexpected(E{E::BlankField{"checkpoint_format"}});
    if (checkpoint->bytes.size() > resource_limits.max_checkpoint_bytes) {
      return std::unexpected(E{E::CheckpointTooLarge{checkpoint->bytes.size(), resource_limits.max_checkpoint_bytes}});
    }
  }
  return {};
}

std::expected<void, WasmAbiError> EvaluatorWasmRunOutput::validate_for(const EvaluatorWasmRunRequest& request) const {
  using E = WasmAbiError;
  if (auto v = validate_abi_version(abi_version, kEvaluatorWasmAbiVersion); !v) return v;
  if (!(scope == request.scope)) return std::unexpected(E{E::ScopeMismatch{}});
  if (observation_head > request.projection_request.target_observation_head) {
    return std::unexpected(E{E::ObservationHeadBeyondTarget{}});
  }
  const auto& limits = request.resource_limits;
  if (checkpoint.bytes.size() > limits.max_checkpoint_bytes) {
    return std::unexpected(E{E::CheckpointTooLarge{checkpoint.bytes.size(), limits.max_checkpoint_bytes}});
  }
  if (blank(checkpoint.checkpoint_digest)) return std::unexpected(E{E::BlankField{"checkpoint_digest"}});
  if (blank(checkpoint.format)) return std::unexpected(E{E::BlankField{"checkpoint_format"}});
  if (resource_usage.output_bytes > limits.max_output_bytes) {
    return std::unexpected(E{E::OutputBytesExceeded{resource_usage.output_bytes, limits.max_output_bytes}});
  }
  if (resource_usage.peak_memory_bytes > limits.max_memory_bytes) {
    return std::unexpected(E{E::PeakMemoryExceeded{resource_usage.peak_memory_bytes, limits.max_memory_bytes}});
  }
  for (const auto& e : canonical_mapper_exports) {
    if (blank(e.observation_kind)) return std::unexpected(E{E::BlankField{"mapper.observation_kind"}});
    if (blank(e.mapper_output_digest)) return std::unexpected(E{E::BlankField{"mapper.output_digest"}});
  }
  for (const auto& p : projections) {
    if (blank(p.stable_id)) return std::unexpected(E{E::BlankField{"projection.stable_id"}});
    if (p.observation_head > observation_head) {
      return std::unexpected(E{E::ProjectionHeadBeyondOutput{p.observation_head, observation_head}});
    }
  }
  return {};
}

std::string message(const WasmAbiError& e) {
  using E = WasmAbiError;
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, E::UnsupportedAbiVersion>) {
          return "unsupported evaluator ABI " + v.found + ", expected " + v.expected;
        } else if constexpr (std::is_same_v<T, E::InvalidScope>) {
          return "invalid runtime scope: " + capabilities::message(v.error);
        } else if constexpr (std::is_same_v<T, E::ZeroResourceLimit>) {
          return "resource limit " + std::string(v.field) + " must be non-zero";
        } else if constexpr (std::is_same_v<T, E::ScopePackageDigestMismatch>) {
          return "scope package digest does not match package ref";
        } else if constexpr (std::is_same_v<T, E::ScopeEvaluatorDigestMismatch>) {
          return "scope evaluator digest does not match package ref";
        } else if constexpr (std::is_same_v<T, E::ActivationEpochMismatch>) {
          return "activation epoch does not match scope";
        } else if constexpr (std::is_same_v<T, E::BlankField>) {
          return "field " + std::string(v.field) + " must not be blank";
        } else if constexpr (std::is_same_v<T, E::CheckpointTooLarge>) {
          return "checkpoint of " + std::to_string(v.bytes) + " bytes exceeds the limit of " + std::to_string(v.limit);
        } else if constexpr (std::is_same_v<T, E::ScopeMismatch>) {
          return "output scope does not match the request's";
        } else if constexpr (std::is_same_v<T, E::ObservationHeadBeyondTarget>) {
          return "output observation head is beyond the target";
        } else if constexpr (std::is_same_v<T, E::OutputBytesExceeded>) {
          return "output of " + std::to_string(v.reported) + " bytes exceeds the limit of " + std::to_string(v.limit);
        } else if constexpr (std::is_same_v<T, E::PeakMemoryExceeded>) {
          return "peak memory of " + std::to_string(v.reported) + " bytes exceeds the limit of " +
                 std::to_string(v.limit);
        } else {
          return "projection head " + std::to_string(v.projection_head) + " is beyond the output head " +
                 std::to_string(v.output_head);
        }
      },
      e.value);
}

}  // namespace tesmar::shell::wasm_abi
