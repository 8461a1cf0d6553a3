#include "cli/cloud_bridge/hosted_replay.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "cli/app/snapshot.hpp"
#include "cli/serve/projection_provenance.hpp"
#include "cli/serve/request_params.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

namespace fs = std::filesystem;
using core::canonical::CanonicalValue;
using shell::evaluator::MaterializedFact;
using shell::evaluator::MutationRecord;

constexpr std::string_view kManagedSource = "committed_shared_runtime_evaluator_output";
constexpr std::string_view kManagedTruth = "hosted_wasm_runtime";
constexpr std::string_view kManagedFixture = "hosted-cloud-managed-projection";
constexpr std::string_view kManagedConvergence = "hosted_managed_projection_committed";
constexpr std::string_view kManagedDigestPrefix = "hosted-managed-projection:";
constexpr std::string_view kShapeInvalid = "hosted managed projection shape invalid: ";
// A cache write whose head keeps moving under it gives up after this many rereads.
constexpr int kCacheAttempts = 4;

CanonicalValue number_to_canonical(const Value& v) {
  if (v.kind() == core::json::Kind::Int) return CanonicalValue(static_cast<long long>(*v.as_i64()));
  if (v.kind() == core::json::Kind::UInt) {
    const std::uint64_t u = *v.as_u64();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return CanonicalValue(static_cast<long long>(u));
    }
    return CanonicalValue(static_cast<double>(u));
  }
  return CanonicalValue(v.as_float());
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '-')) {
    return std::nullopt;
  }
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<double> parse_f64(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with('+')) body.remove_prefix(1);
  if (body.empty() || body.front() == '+') return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), out);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return out;
}

CanonicalValue integer_wrapper(const Value& inner) {
  if (inner.is_number()) return number_to_canonical(inner);
  if (inner.is_string()) {
    if (auto i = parse_i64(inner.as_string())) return CanonicalValue(static_cast<long long>(*i));
    return CanonicalValue(inner.as_string());
  }
  return managed_projection_json_to_canonical_value(inner);
}

CanonicalValue float_wrapper(const Value& inner) {
  if (inner.is_number()) return CanonicalValue(*inner.as_f64());
  if (inner.is_string()) {
    if (auto f = parse_f64(inner.as_string())) return CanonicalValue(*f);
    return CanonicalValue(inner.as_string());
  }
  return managed_projection_json_to_canonical_value(inner);
}

CanonicalValue bool_wrapper(const Value& inner) {
  if (inner.is_bool()) return CanonicalValue(inner.as_bool());
  if (inner.is_string()) {
    if (inner.as_string() == "true") return CanonicalValue(true);
    if (inner.as_string() == "false") return CanonicalValue(false);
    return CanonicalValue(inner.as_string());
  }
  return managed_projection_json_to_canonical_value(inner);
}

std::string managed_digest(std::string_view text) {
  return serve::sha256_prefixed(std::string(kManagedDigestPrefix) + std::string(text));
}

void sort_unique(std::vector<std::string>& list) {
  std::vector<std::string> seen;
  for (auto& s : list) {
    if (std::ranges::find(seen, s) == seen.end()) seen.push_back(std::move(s));
  }
  std::ranges::sort(seen);
  list = std::move(seen);
}

void add_diagnostic(HostedWorldviewReceipt& receipt, std::string code, std::string message, std::string remediation) {
  receipt.diagnostics.push_back({std::move(code), "warning", std::move(message)});
  receipt.remediation.push_back(std::move(remediation));
}

std::optional<std::uint64_t> record_head(const Value& record) {
  const Value* head = record.is_object() ? record.find("observation_head") : nullptr;
  if (!head || !head->is_integer()) return std::nullopt;
  return head->as_u64();
}

}  // namespace

CanonicalValue managed_projection_json_to_canonical_value(const Value& value) {
  switch (value.kind()) {
    case core::json::Kind::Null:
      return CanonicalValue();
    case core::json::Kind::Bool:
      return CanonicalValue(value.as_bool());
    case core::json::Kind::String:
      return CanonicalValue(value.as_string());
    case core::json::Kind::Int:
    case core::json::Kind::UInt:
    case core::json::Kind::Float:
      return number_to_canonical(value);
    case core::json::Kind::Array: {
      CanonicalValue::Array out;
      for (const Value& e : value.as_array()) out.push_back(managed_projection_json_to_canonical_value(e));
      return CanonicalValue(std::move(out));
    }
    case core::json::Kind::Object:
      break;
  }
  const auto& object = value.as_object();
  if (object.size() == 1) {
    const auto& [key, inner] = *object.begin();
    if (key == "Text" || key == "String") {
      return inner.is_string() ? CanonicalValue(inner.as_string()) : managed_projection_json_to_canonical_value(inner);
    }
    if (key == "Integer" || key == "Int") return integer_wrapper(inner);
    if (key == "Float") return float_wrapper(inner);
    if (key == "Bool" || key == "Boolean") return bool_wrapper(inner);
    if (key == "Null") return CanonicalValue();
  }
  CanonicalValue::Object out;
  for (const auto& [key, inner] : object) out.emplace(key, managed_projection_json_to_canonical_value(inner));
  return CanonicalValue(std::move(out));
}

Outcome<MaterializedFact> managed_projection_materialized_fact(const Value& record, std::string_view kind) {
  const Value* relation = record.is_object() ? record.find("relation") : nullptr;
  if (!relation || !relation->is_string()) {
    return std::unexpected(cloud_command_failed(std::string(kShapeInvalid) + "projection record omitted relation"));
  }
  const Value* value = record.find("value");
  if (!value) {
    return std::unexpected(cloud_command_failed(std::string(kShapeInvalid) + "projection record omitted value"));
  }
  MaterializedFact fact;
  fact.relation = relation->as_string();
  fact.value = managed_projection_json_to_canonical_value(*value);
  const Value* stable = record.find("stable_id");
  fact.fact_id =
      stable && stable->is_string()
          ? stable->as_string()
          : managed_digest(std::string(kind) + ":" + fact.relation + ":" + core::canonical::canonical_text(fact.value));
  return fact;
}

Outcome<std::optional<MutationRecord>> managed_projection_assertion(const Value& record, std::string_view kind) {
  const Value* relation = record.is_object() ? record.find("relation") : nullptr;
  if (!relation || !relation->is_string()) return std::optional<MutationRecord>();
  auto fact = managed_projection_materialized_fact(record, kind);
  if (!fact) return std::unexpected(fact.error());
  MutationRecord m;
  m.mutation_id = "managed-projection:" + fact->fact_id;
  m.relation = fact->relation;
  m.value = fact->value;
  m.mutation = shell::evaluator::OntologyMutation::Assert;
  if (const Value* provenance = record.find("provenance"); provenance && provenance->is_object()) {
    if (const Value* rules = provenance->find("rule_ids"); rules && rules->is_array()) {
      for (const Value& r : rules->as_array()) {
        if (r.is_string()) m.rule_ids.push_back(r.as_string());
      }
    }
  }
  sort_unique(m.rule_ids);
  serve::collect_projection_observation_refs(record, m.observation_refs);
  sort_unique(m.observation_refs);
  return std::optional<MutationRecord>(std::move(m));
}

Outcome<shell::replay::EvaluatorReplayResult> managed_replay_from_hosted_projection(const HostedWorldviewReceipt& r) {
  shell::replay::EvaluatorReplayResult out;
  auto& state = out.state;
  for (const auto& [records, kind, list] :
       {std::tuple{&r.managed_facts, "fact", &state.facts}, std::tuple{&r.managed_intents, "intent", &state.intents}}) {
    for (const Value& record : *records) {
      const Value* relation = record.is_object() ? record.find("relation") : nullptr;
      if (!relation || !relation->is_string()) continue;
      auto fact = managed_projection_materialized_fact(record, kind);
      if (!fact) return std::unexpected(fact.error());
      list->push_back(std::move(*fact));
    }
  }
  for (const auto& [records, kind] : {std::pair{&r.managed_facts, "fact"}, std::pair{&r.managed_intents, "intent"}}) {
    for (const Value& record : *records) {
      auto assertion = managed_projection_assertion(record, kind);
      if (!assertion) return std::unexpected(assertion.error());
      if (*assertion) state.assertions.push_back(std::move(**assertion));
    }
  }
  std::optional<std::uint64_t> max_head;
  for (const auto* records : {&r.managed_facts, &r.managed_intents, &r.managed_effects}) {
    for (const Value& record : *records) {
      if (auto head = record_head(record)) max_head = std::max(max_head.value_or(0), *head);
    }
  }
  const std::uint64_t head = max_head ? std::max(*max_head, r.projected_head) : r.projected_head;
  state.observation_head = head;

  auto& s = out.summary;
  s.fixture = std::string(kManagedFixture);
  s.revision_digest = r.hosted_export_digest
                          ? *r.hosted_export_digest
                          : managed_digest(r.lineage_id + ":" + std::to_string(r.projected_head) + ":" +
                                           std::to_string(r.managed_facts.size() + r.managed_intents.size() +
                                                          r.managed_effects.size()));
  s.observation_count = r.hosted_observations.size();
  s.fact_count = s.fact_delta_count = state.facts.size();
  s.intent_count = s.intent_delta_count = state.intents.size();
  s.checkpoint_observation_id = s.replayed_observation_count = head;
  out.delta.facts_added = state.facts;
  out.delta.intents_added = state.intents;
  out.diagnostics.convergence_status = std::string(kManagedConvergence);
  return out;
}

bool hosted_cloud_local_effect_bridge_allowed(const fs::path& app_dir) {
  std::ifstream in(app_dir / ".tesmar" / "cloud" / "session.json", std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  auto session = core::json::parse(text.str());
  if (!session || !session->is_object()) return false;
  const Value* url = session->find("management_plane_url");
  return url && url->is_string() && core::text::trim(url->as_string()).starts_with("local://");
}

std::expected<void, serve::ServeError> remember_hosted_worldview_local_cache(
    const fs::path& app_dir, const std::string& lineage_id, const std::vector<core::canonical::Observation>& hosted) {
  auto store = shell::store::ObservationStore::open_app(app_dir);
  if (!store) return std::unexpected(serve::store_error(store.error()));
  for (int attempt = 0; attempt < kCacheAttempts; ++attempt) {
    auto lineage = store->lineage_optional(lineage_id);
    if (!lineage) return std::unexpected(serve::store_error(lineage.error()));
    std::vector<shell::store::StoredObservation> local;
    if (*lineage) {
      auto read = store->read_lineage(lineage_id);
      if (!read) return std::unexpected(serve::store_error(read.error()));
      local = std::move(*read);
    }
    const std::size_t common = std::min(local.size(), hosted.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (!(local[i].observation == hosted[i])) {
        return std::unexpected(serve::app_error(cloud_command_failed(
            "hosted inspection cache for lineage '" + lineage_id + "' diverges from hosted export at observation " +
            std::to_string(i + 1) + "; refusing to merge local and hosted histories")));
      }
    }
    if (hosted.size() <= local.size()) return {};
    const std::vector<core::canonical::Observation> suffix(hosted.begin() + static_cast<std::ptrdiff_t>(local.size()),
                                                           hosted.end());
    const std::uint64_t head = *lineage ? (*lineage)->head_observation_id : 0;
    auto appended = store->append_observations_at_head(lineage_id, head, suffix);
    if (!appended) return std::unexpected(serve::store_error(appended.error()));
    if (*appended) return {};
    // Another read appended meanwhile: compare again against what it wrote.
  }
  return std::unexpected(serve::app_error(cloud_command_failed("hosted inspection cache for lineage '" + lineage_id +
                                                               "' kept moving while it was written; try again")));
}

std::expected<void, serve::ServeError> copy_app_for_hosted_execution(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(serve::io_error(target.string() + ": " + ec.message()));
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(serve::io_error(source.string() + ": " + ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name == ".git" || name == ".jj" || name == "target" || name == ".tesmar" || name == "generated") continue;
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(serve::io_error(it->path().string() + ": " + ec.message()));
    if (fs::is_directory(status)) {
      auto copied = copy_app_for_hosted_execution(it->path(), target / name);
      if (!copied) return copied;
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(it->path(), target / name, fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(serve::io_error(it->path().string() + ": " + ec.message()));
    }
  }
  if (ec) return std::unexpected(serve::io_error(source.string() + ": " + ec.message()));
  return {};
}

std::expected<HostedWorldviewReplay, serve::ServeError> cloud_hosted_worldview_replay_for(
    const CloudCommands& commands, const fs::path& app_dir, const std::string& lineage_id,
    const std::optional<std::string>& evaluator_digest, std::optional<std::uint64_t> requested_head) {
  auto refreshed = commands.hosted_worldview(app_dir, {requested_head, lineage_id, evaluator_digest});
  if (!refreshed) return std::unexpected(serve::app_error(refreshed.error()));
  HostedWorldviewReplay out{std::move(*refreshed), std::nullopt};
  auto& receipt = out.hosted;
  if (receipt.state != "available") return out;

  if (receipt.managed_projection_source == kManagedSource && receipt.managed_runtime_truth == kManagedTruth) {
    auto managed = managed_replay_from_hosted_projection(receipt);
    if (!managed) return std::unexpected(serve::app_error(managed.error()));
    receipt.projected_head = receipt.replayed_observation_count = managed->state.observation_head;
    receipt.local_replay_handoff = receipt.local_replay_verified = false;
    out.replay = std::move(*managed);
    return out;
  }
  if (!hosted_cloud_local_effect_bridge_allowed(app_dir)) {
    receipt.local_replay_handoff = receipt.local_replay_verified = false;
    add_diagnostic(receipt, "cloud.worldview.managed_projection_required",
                   "Hosted production derived state must come from managed cloud evaluator output; local replay is "
                   "parity evidence only and was not used as authority.",
                   "Wait for the managed runtime export to include committed facts, intents, effects, and provenance "
                   "surfaces.");
    return out;
  }
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(serve::app_error(snapshot.error()));
  auto replay =
      snapshot->replay_observations_result(std::string(kHostedReplayLabel), lineage_id, receipt.hosted_observations);
  if (!replay) {
    receipt.state = "lagging";
    add_diagnostic(receipt, "cloud.worldview.local_replay_failed", app::message(replay.error()),
                   "Fix local replay diagnostics before trusting hosted derived state.");
    receipt.hosted_observations.clear();
    return out;
  }
  auto cached = remember_hosted_worldview_local_cache(app_dir, lineage_id, receipt.hosted_observations);
  if (!cached) return std::unexpected(cached.error());
  receipt.projected_head = receipt.replayed_observation_count = replay->result.state.observation_head;
  receipt.local_replay_verified = true;
  out.replay = std::move(replay->result);
  return out;
}

}  // namespace tesmar::cli::cloud_bridge
