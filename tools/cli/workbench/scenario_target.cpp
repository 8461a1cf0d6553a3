#include "cli/workbench/scenario_target.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cli/serve/lineage_events.hpp"
#include "cli/serve/responses.hpp"
#include "cli/workbench/worldview_selector.hpp"
#include "core/host/file.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::workbench {
namespace {

namespace fs = std::filesystem;
using core::json::Value;

const Value* member(const Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

bool is_text(const Value* v) { return v && v->is_string(); }

ScenarioObservationTargetError target_error(std::uint16_t status, std::string code, std::string message) {
  return ScenarioObservationTargetError{status, std::move(code), std::move(message)};
}

bool requires_derived_copy(const Value& target) {
  if (const Value* r = member(target, "requires_derived_copy"); r && r->is_bool() && r->as_bool()) return true;
  if (const Value* w = member(target, "writability"); is_text(w)) {
    if (w->as_string() == "read_only" || w->as_string() == "unavailable") return true;
  }
  if (const Value* restrictions = member(target, "safety_restrictions"); restrictions && restrictions->is_array()) {
    for (const auto& r : restrictions->as_array()) {
      if (!r.is_string()) continue;
      const auto& t = r.as_string();
      if (t == "pinned" || t == "contract" || t == "read_only" || t == "derived_copy_required") return true;
    }
  }
  return false;
}

// The last component of the path, "scenario.jsonl" when there is none.
std::string file_name_of(std::string_view scenario_path) {
  const fs::path p{std::string(scenario_path)};
  std::string name = p.filename().string();
  if (name.empty() || !core::text::is_valid_utf8(name)) return "scenario.jsonl";
  return name;
}

// The first present key of the pair; the second is read only when the first is absent.
const Value* first_present(const Value& draft, std::string_view first, std::string_view second) {
  if (const Value* v = member(draft, first)) return v;
  return member(draft, second);
}

std::optional<std::string> usable_text(const Value* v) {
  if (!is_text(v) || core::text::is_blank(v->as_string())) return std::nullopt;
  return v->as_string();
}

// Appends one line (and the separator a file without a final line feed needs) to an open file.
std::expected<void, std::string> write_line(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::host::system_error_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::optional<std::string> scenario_target_path_from_json(const Value& target) {
  for (std::string_view key : {"scenario_path", "fixture", "path"}) {
    if (const Value* v = member(target, key)) {
      if (auto text = usable_text(v)) return text;
      break;
    }
  }
  if (const Value* id = member(target, "target_id"); is_text(id)) {
    constexpr std::string_view kPrefix = "scenario:";
    const std::string& text = id->as_string();
    if (text.starts_with(kPrefix) && !core::text::is_blank(std::string_view(text).substr(kPrefix.size()))) {
      return text.substr(kPrefix.size());
    }
  }
  return std::nullopt;
}

std::expected<ResolvedScenarioObservationTarget, ScenarioObservationTargetError> resolve_scenario_observation_target(
    const fs::path& app_dir, const Value& target, const Value& request, std::string_view operation, bool materialize) {
  const std::string op(operation);
  auto source = scenario_target_path_from_json(target);
  if (!source) {
    return std::unexpected(target_error(400, "observation_target.missing_scenario_path",
                                        "Scenario " + op +
                                            " requires target.scenario_path, target.fixture, target.path, or a "
                                            "scenario:<path> target_id."));
  }
  const std::string invalid_source = "Scenario " + op + " paths must be app-relative paths without parent traversal.";
  if (!is_app_relative_path(*source)) {
    return std::unexpected(target_error(400, "observation_target.invalid_scenario_path", invalid_source));
  }
  std::error_code ec;
  if (!fs::exists(app_dir / *source, ec)) {
    return std::unexpected(
        target_error(404, "scenario_file.not_found", "Scenario file '" + *source + "' does not exist."));
  }
  // Only the app's own fixture files may be read or written through a scenario target.
  const std::string outside = "Scenario " + op + " paths must name a .jsonl file of the app's fixture folders.";
  if (!scenario_file_allowed(app_dir, *source)) {
    return std::unexpected(target_error(400, "observation_target.invalid_scenario_path", outside));
  }
  std::string target_path = *source;
  const bool derived = requires_derived_copy(target);
  if (derived) {
    const Value* named = member(target, "derived_scenario_path");
    if (!named) named = member(request, "derived_scenario_path");
    auto path = usable_text(named);
    if (!path) {
      return std::unexpected(
          target_error(409, "observation_target.derived_copy_required",
                       "Read-only, pinned, or contract Scenario targets require an explicit derived_scenario_path."));
    }
    target_path = *path;
  }
  if (!is_app_relative_path(target_path)) {
    return std::unexpected(
        target_error(400, "observation_target.invalid_scenario_path",
                     "Derived Scenario " + op + " paths must be app-relative paths without parent traversal."));
  }
  if (derived && !scenario_file_allowed(app_dir, target_path)) {
    return std::unexpected(target_error(400, "observation_target.invalid_scenario_path", "Derived " + outside));
  }
  const fs::path file = app_dir / target_path;
  if (derived) {
    if ((app_dir / target_path).lexically_normal() == (app_dir / *source).lexically_normal()) {
      return std::unexpected(target_error(409, "observation_target.derived_copy_required",
                                          "Derived Scenario path must be different from the read-only source "
                                          "Scenario."));
    }
    if (!fs::exists(file, ec) && materialize) {
      fs::create_directories(file.parent_path(), ec);
      if (!ec) fs::copy_file(app_dir / *source, file, ec);
      if (ec) return std::unexpected(scenario_target_io_error(ec.message()));
    }
  }
  if (!fs::exists(file, ec) && (!derived || materialize)) {
    return std::unexpected(
        target_error(404, "scenario_file.not_found", "Scenario file '" + target_path + "' does not exist."));
  }
  return ResolvedScenarioObservationTarget{*source, target_path, file, derived};
}

ScenarioObservationTargetError scenario_target_io_error(std::string_view error) {
  return target_error(500, "scenario_file.io_error", std::string(error));
}

serve::HandlerResult write_scenario_observation_target_error(serve::RequestContext& ctx,
                                                             const ScenarioObservationTargetError& error) {
  return serve::write_error_response(ctx, error.status, error.code, error.message);
}

std::expected<core::canonical::Observation, app::AppCommandError> scenario_observation_from_draft(
    std::string_view scenario_path, const Value& draft, std::uint64_t index) {
  core::canonical::Observation o;
  auto kind = usable_text(member(draft, "kind"));
  if (!kind)
    return std::unexpected(app::rejected("observation.kind_missing: Scenario append requires observation.kind"));
  o.kind = std::move(*kind);
  o.payload = serve::observation_payload_string(member(draft, "payload"));
  const std::string file = file_name_of(scenario_path);
  const std::uint64_t number = index == UINT64_MAX ? index : index + 1;
  o.ref = usable_text(first_present(draft, "ref", "reference")).value_or(file + "#" + std::to_string(number));
  if (auto time = usable_text(first_present(draft, "observed_at", "timestamp"))) {
    auto normalized = core::time::normalize_timestamp_utc_millis(*time);
    if (!normalized) {
      return std::unexpected(
          app::rejected("observation.observed_at_invalid: " + core::time::message(normalized.error())));
    }
    o.observed_at = std::move(*normalized);
  } else {
    const std::int64_t base = *core::time::parse_time_millis("2026-01-01T00:00:00.000Z");
    std::int64_t offset = 0;
    if (index <= static_cast<std::uint64_t>(INT64_MAX / 1000)) offset = static_cast<std::int64_t>(index) * 1000;
    const std::int64_t at = offset > INT64_MAX - base ? INT64_MAX : base + offset;
    o.observed_at = core::time::format_time_millis_utc(at);
  }
  const Value* metadata = member(draft, "metadata");
  const Value* source = metadata ? member(*metadata, "source") : nullptr;
  if (!is_text(source)) source = member(draft, "source");
  o.source = usable_text(source).value_or("fixture:" + file);
  return o;
}

Value preview_payload_json_for_receipt(std::string_view payload) {
  auto parsed = core::json::parse(payload);
  return parsed ? std::move(*parsed) : Value(std::string(payload));
}

std::expected<std::string, serve::ServeError> scenario_observation_jsonl_line(
    const core::canonical::Observation& observation) {
  core::json::Object line;
  line.emplace("kind", observation.kind);
  line.emplace("observed_at", observation.observed_at);
  line.emplace("payload", preview_payload_json_for_receipt(observation.payload));
  line.emplace("ref", observation.ref);
  line.emplace("source", observation.source);
  return core::json::write_compact(Value(std::move(line)));
}

std::string scenario_expected_output_status(const fs::path& app_dir, std::string_view scenario_path) {
  if (!is_app_relative_path(scenario_path)) return "missing";
  fs::path file = app_dir / std::string(scenario_path);
  std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  name = dot == std::string::npos || dot == 0 ? name + ".expected.json" : name.substr(0, dot) + ".expected.json";
  std::error_code ec;
  return fs::exists(file.parent_path() / name, ec) ? "stale" : "missing";
}

void copy_missing_json_object_fields(Value& destination, const Value& source) {
  if (!destination.is_object() || !source.is_object()) return;
  auto& out = destination.as_object();
  for (std::string_view key : {"target_id", "target_kind", "scenario_path", "fixture", "path", "lineage_id",
                               "current_observation_head", "writability"}) {
    if (out.find(key) != out.end()) continue;
    if (const Value* v = source.find(key)) out.emplace(std::string(key), *v);
  }
}

std::expected<ScenarioAppendOutcome, serve::ServeError> append_scenario_observation(
    const ScenarioAppendRequest& request) {
  core::host::UniqueFd fd(::open(request.file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(serve::io_error(core::host::system_error_text(errno)));
  // Held until the file is read back: concurrent appends to one file (threads of this server,
  // other processes) take their turn here.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(serve::io_error(core::host::system_error_text(errno)));
  }
  auto before = shell::store::parse_observation_jsonl(request.file);
  if (!before) return std::unexpected(serve::store_error(std::move(before.error())));
  const std::uint64_t count = before->size();
  ScenarioAppendOutcome outcome;
  if (request.recognize) {
    if (auto number = request.recognize(*before)) {
      outcome.already_recorded = ScenarioAppend{count, count, *number, (*before)[*number - 1]};
      return outcome;
    }
  }
  if (request.expected_head && *request.expected_head != count) {
    outcome.stale_at = count;
    return outcome;
  }
  auto observation =
      scenario_observation_from_draft(request.scenario_path, request.draft ? *request.draft : Value(), count);
  if (!observation) return std::unexpected(serve::app_error(std::move(observation.error())));
  auto line = scenario_observation_jsonl_line(*observation);
  if (!line) return std::unexpected(line.error());
  auto bytes = core::host::read_file(request.file);
  if (!bytes) return std::unexpected(serve::io_error(core::host::message(bytes.error())));
  std::string text;
  if (!bytes->empty() && bytes->back() != '\n') text += '\n';
  text += *line;
  text += '\n';
  if (auto w = write_line(fd.get(), text); !w) return std::unexpected(serve::io_error(w.error()));
  auto after = shell::store::parse_observation_jsonl(request.file);
  if (!after) return std::unexpected(serve::store_error(std::move(after.error())));
  outcome.appended = ScenarioAppend{count, after->size(), after->size(), std::move(*observation)};
  return outcome;
}

}  // namespace tesmar::cli::workbench
