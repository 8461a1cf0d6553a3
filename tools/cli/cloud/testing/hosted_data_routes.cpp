#include "cli/cloud/testing/hosted_data_routes.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/digest/sha256.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud::testing {
namespace {

namespace json = core::json;

struct CellState {
  std::mutex mutex;
  // "{app}/{environment}/{lineage}" -> the observations posted, oldest first.
  std::map<std::string, json::Array> lineages;
};

std::string bearer_of(const StandInRequest& r) {
  const std::string auth = r.authorization();
  return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
}

StandInAnswer unauthorized() { return StandInAnswer::json(401, R"({"error":"invalid runtime token"})"); }

// The app and environment segments of "/v0/apps/{app}/envs/{environment}/...".
std::string scope_key(const StandInRequest& r) {
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= r.path.size()) {
    const auto slash = r.path.find('/', start);
    segments.push_back(r.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments.size() >= 5 ? segments[2] + "/" + segments[4] : std::string();
}

}  // namespace

void install_hosted_data_routes(HostedStandIn& stand_in) {
  auto state = std::make_shared<CellState>();
  HostedStandIn* s = &stand_in;
  auto issued = [s](const StandInRequest& r) {
    const auto tokens = s->issued_runtime_tokens();
    return std::find(tokens.begin(), tokens.end(), bearer_of(r)) != tokens.end();
  };

  stand_in.on(Plane::Cell, "POST", "/v0/apps/{app}/envs/{env}/observe", [state, issued](const StandInRequest& r) {
    if (!issued(r)) return unauthorized();
    auto body = json::parse(r.body);
    const json::Value* lineage = body && body->is_object() ? body->find("lineage_id") : nullptr;
    const json::Value* kind = body && body->is_object() ? body->find("class") : nullptr;
    if (lineage == nullptr || !lineage->is_string() || kind == nullptr || !kind->is_string()) {
      return StandInAnswer::json(400, R"({"error":"observe needs class and lineage_id"})");
    }
    const std::string observed_at = core::time::system_timestamp_utc_millis();
    std::uint64_t id = 0;
    {
      std::lock_guard lock(state->mutex);
      auto& list = state->lineages[scope_key(r) + "/" + lineage->as_string()];
      id = list.size() + 1;
      const json::Value* payload = body->find("payload");
      list.push_back(json::Value(json::Object{{"observation_id", json::Value("obs-" + std::to_string(id))},
                                              {"kind", *kind},
                                              {"recorded_at", json::Value(observed_at)},
                                              {"payload", payload != nullptr ? *payload : json::Value()},
                                              {"source", json::Value("stand-in-cell")}}));
    }
    return StandInAnswer::json(
        202, json::write_compact(json::Value(
                 json::Object{{"observation_id", json::Value(id)}, {"observed_at", json::Value(observed_at)}})));
  });

  stand_in.on(Plane::Cell, "GET", "/v0/apps/{app}/envs/{env}/export", [state, issued](const StandInRequest& r) {
    if (!issued(r)) return unauthorized();
    const auto lineage = r.query_param("lineage_id");
    if (!lineage) return StandInAnswer::json(400, R"({"error":"lineage_id required"})");
    json::Array observations;
    {
      std::lock_guard lock(state->mutex);
      if (auto it = state->lineages.find(scope_key(r) + "/" + *lineage); it != state->lineages.end()) {
        observations = it->second;
      }
    }
    const std::string digest = core::digest::sha256_digest(json::write_compact(json::Value(observations)));
    json::Object document{{"observations", json::Value(std::move(observations))},
                          {"hosted_export_digest", json::Value(digest)},
                          {"projection_source", json::Value("committed_shared_runtime_evaluator_output")},
                          {"runtime_truth", json::Value("hosted_wasm_runtime")},
                          {"facts", json::Value(json::Array{})},
                          {"intents", json::Value(json::Array{})},
                          {"effects", json::Value(json::Array{})}};
    return StandInAnswer::json(200, json::write_compact(json::Value(std::move(document))));
  });

  stand_in.on(Plane::Management, "GET", "/api/v0/managed-cloud/v1/readiness", [s](const StandInRequest& r) {
    if (bearer_of(r) != s->session_token()) return StandInAnswer::json(401, R"({"error":"invalid bearer credential"})");
    return StandInAnswer::json(200,
                               R"({"readiness":{"state":"canary_ready","production_traffic_allowed":false,)"
                               R"("evidence":[{"source":"LiveManagedCell","checked_at":"2026-01-01T00:00:00Z"}],)"
                               R"("blocking_gates":[{"gate":"live_traffic_soak","diagnostic":"no soak evidence"}]}})");
  });
}

}  // namespace tesmar::cli::app::cloud::testing
