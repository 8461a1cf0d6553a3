#include "cli/serve/utilities.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "cli/http/query.hpp"
#include "core/json/reader.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::serve {

void ServeRetentionStatus::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.key("automatic_gc");
  w.boolean(automatic_gc);
  w.member("event_retention", event_retention);
  w.key("no_silent_gc");
  w.begin_array();
  for (const auto& item : no_silent_gc) w.string(item);
  w.end_array();
  w.end_object();
}

ServeRetentionStatus serve_retention_status() { return {}; }

core::canonical::CanonicalValue json_to_canonical_value(const core::json::Value& value) {
  return core::canonical::CanonicalValue::from_json_value(value);
}

std::string sanitized_scenario_slug(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  std::string stem;
  if (p.has_filename()) stem = p.stem().string();
  if (!core::text::is_valid_utf8(stem) || core::text::is_blank(stem)) stem = "scenario";
  std::string slug;
  bool previous_alnum_or_start = true;
  std::string_view rest(stem);
  while (!rest.empty()) {
    std::size_t len = core::text::utf8_sequence_length(rest);
    if (len == 0) len = 1;
    const std::string_view ch = rest.substr(0, len);
    rest.remove_prefix(len);
    if (len == 1 && core::text::is_ascii_alphanumeric(ch[0])) {
      slug.push_back(core::text::to_ascii_lower(ch[0]));
      previous_alnum_or_start = true;
    } else {
      // Every other character (non-ASCII letters too) separates; a run gives one "-".
      if (previous_alnum_or_start) slug.push_back('-');
      previous_alnum_or_start = false;
    }
  }
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "scenario";
  const auto last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

std::string studio_provenance_url(std::string_view lineage_id, std::string_view evaluator_digest,
                                  const std::optional<std::string>& projection_id, std::string_view seed_param,
                                  std::string_view seed_value) {
  std::string url = "/v1/provenance?lineage_id=" + http::percent_encode(lineage_id) +
                    "&evaluator_digest=" + http::percent_encode(evaluator_digest) + "&" + std::string(seed_param) +
                    "=" + http::percent_encode(seed_value);
  if (projection_id) url += "&projection=" + http::percent_encode(*projection_id);
  return url;
}

std::vector<shell::store::Observation> observations_of_session(const std::vector<shell::store::Observation>& all,
                                                               std::string_view session_id) {
  std::vector<shell::store::Observation> kept;
  for (const auto& o : all) {
    auto payload = core::json::parse(o.payload, {.duplicates = core::json::DuplicateKeys::LaterWins});
    const core::json::Value* id = payload ? payload->find("session_id") : nullptr;
    if (id && id->is_string() && id->as_string() != session_id) continue;
    kept.push_back(o);
  }
  return kept;
}

void sort_activity_sessions(std::vector<core::json::Value>& sessions) {
  auto sequence = [](const core::json::Value& v) -> std::uint64_t {
    const auto* s = v.find("latest_sequence");
    return s ? s->as_u64().value_or(0) : 0;
  };
  auto session = [](const core::json::Value& v) -> std::string_view {
    const auto* s = v.find("session_id");
    return s && s->is_string() ? std::string_view(s->as_string()) : std::string_view();
  };
  std::stable_sort(sessions.begin(), sessions.end(), [&](const core::json::Value& a, const core::json::Value& b) {
    const auto sa = sequence(a), sb = sequence(b);
    if (sa != sb) return sa > sb;
    return session(a) < session(b);
  });
}

core::json::Value worldview_entry_from_run(std::string_view worldview_id,
                                           const shell::store::RunInvocationRecord& run) {
  const std::string encoded = http::percent_encode(worldview_id);
  core::json::Object entry;
  entry.emplace("worldview_id", std::string(worldview_id));
  entry.emplace("lineage_id", run.lineage_id);
  entry.emplace("evaluator_digest", run.evaluator_digest);
  entry.emplace("package_digest", run.package_digest);
  entry.emplace("observation_head", run.to_head);
  entry.emplace("selected_for_live", false);
  entry.emplace("source", "run_invocation");
  entry.emplace("run_id", run.run_id);
  entry.emplace("facts_url", "/v1/worldviews/" + encoded + "/facts");
  entry.emplace("intents_url", "/v1/worldviews/" + encoded + "/intents");
  entry.emplace("effects_url", "/v1/worldviews/" + encoded + "/effects");
  return entry;
}

bool env_flag_on(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !core::text::is_valid_utf8(value)) return false;
  const std::string v = core::text::to_ascii_lowercase(core::text::trim(value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

}  // namespace tesmar::cli::serve
