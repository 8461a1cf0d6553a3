#include "shell/inspection/commands.hpp"

#include "core/error/try.hpp"
#include "shell/inspection/json_fields.hpp"

namespace tesmar::shell::inspection {
namespace {

namespace sc = shell_command;

#define INSPECTION_RESOLUTIONS \
  { "succeeded", "failed", "retry" }
#define INSPECTION_DECISIONS \
  { "accept_assertion", "accept_retraction", "defer" }
#define INSPECTION_COMMAND_KINDS                                                                   \
  {                                                                                                \
    "replay", "verify", "load_studio_snapshot", "extract_provenance_neighborhood", "fork_lineage", \
        "list_reconcile_attempts", "commit_reconcile_resolution", "list_contradictions",           \
        "preview_contradiction_resolution", "commit_contradiction_resolution"                      \
  }
constexpr std::string_view kKinds[] = INSPECTION_COMMAND_KINDS;

template <typename T>
void write_resolution(core::json::Writer& w, const T& c) {
  w.member("contradiction_id", c.contradiction_id);
  w.member("decision", c.decision);
  core::json::write_member(w, "note", c.note);
}

template <typename T>
JsonResult<ShellCommand> read_resolution(const core::json::RecordReader& rd) {
  T c;
  c.contradiction_id = TESMAR_TRY(rd.string("contradiction_id"));
  c.decision = TESMAR_TRY(read_name(rd, "decision", INSPECTION_DECISIONS));
  c.note = TESMAR_TRY(rd.optional_string("note"));
  return ShellCommand(std::move(c));
}

template <typename T, typename Read>
JsonResult<std::optional<T>> optional_member(const core::json::RecordReader& rd, std::string_view key, Read read) {
  const JsonValue* v = rd.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return TESMAR_TRY(read(*v));
}

}  // namespace

std::string_view shell_command_kind(const ShellCommand& command) { return kKinds[command.index()]; }

void write_json(core::json::Writer& w, const ShellCommand& command) {
  w.begin_object();
  w.member("kind", shell_command_kind(command));
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, sc::Replay>) {
          w.member("fixture", c.fixture);
        } else if constexpr (std::is_same_v<T, sc::Verify>) {
          core::json::write_member(w, "fixture", c.fixture);
          core::json::write_present(w, "composition_report", c.composition_report);
        } else if constexpr (std::is_same_v<T, sc::ExtractProvenanceNeighborhood>) {
          w.key("seed");
          c.seed.write_json(w);
          core::json::write_member(w, "radius", c.radius);
        } else if constexpr (std::is_same_v<T, sc::CommitReconcileResolution>) {
          w.member("attempt_id", c.attempt_id);
          w.member("resolution", c.resolution);
        } else if constexpr (std::is_same_v<T, sc::PreviewContradictionResolution> ||
                             std::is_same_v<T, sc::CommitContradictionResolution>) {
          write_resolution(w, c);
        }
      },
      command);
  w.end_object();
}

std::string shell_command_to_json(const ShellCommand& command) {
  core::json::Writer w;
  write_json(w, command);
  return w.take_text();
}

std::expected<ShellCommand, core::json::Error> shell_command_from_json_value(const core::json::Value& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "enum ShellCommand"));
  const std::string kind = TESMAR_TRY(rd.string("kind"));
  if (kind == "replay") return ShellCommand(sc::Replay{TESMAR_TRY(rd.string("fixture"))});
  if (kind == "verify") {
    sc::Verify c;
    c.fixture = TESMAR_TRY(rd.optional_string("fixture"));
    c.composition_report = TESMAR_TRY(rd.optional_string("composition_report"));
    return ShellCommand(std::move(c));
  }
  if (kind == "load_studio_snapshot") return ShellCommand(sc::LoadStudioSnapshot{});
  if (kind == "extract_provenance_neighborhood") {
    sc::ExtractProvenanceNeighborhood c;
    c.seed = TESMAR_TRY(provenance::ProvenanceNeighborhoodSeed::from_json_value(*TESMAR_TRY(rd.required("seed"))));
    c.radius = TESMAR_TRY(read_u32(rd, "radius"));
    return ShellCommand(std::move(c));
  }
  if (kind == "fork_lineage") return ShellCommand(sc::ForkLineage{});
  if (kind == "list_reconcile_attempts") return ShellCommand(sc::ListReconcileAttempts{});
  if (kind == "commit_reconcile_resolution") {
    sc::CommitReconcileResolution c;
    c.attempt_id = TESMAR_TRY(rd.string("attempt_id"));
    c.resolution = TESMAR_TRY(read_name(rd, "resolution", INSPECTION_RESOLUTIONS));
    return ShellCommand(std::move(c));
  }
  if (kind == "list_contradictions") return ShellCommand(sc::ListContradictions{});
  if (kind == "preview_contradiction_resolution") return read_resolution<sc::PreviewContradictionResolution>(rd);
  if (kind == "commit_contradiction_resolution") return read_resolution<sc::CommitContradictionResolution>(rd);
  return std::unexpected(core::json::unknown_variant(kind, INSPECTION_COMMAND_KINDS));
}

std::expected<ShellCommand, core::json::Error> shell_command_from_json(std::string_view text) {
  auto v = TESMAR_TRY(core::json::parse(text));
  return shell_command_from_json_value(v);
}

CommandResponse CommandResponse::failure(std::string message) {
  CommandResponse r;
  r.ok = false;
  r.message = std::move(message);
  return r;
}

void write_json(core::json::Writer& w, const CommandResponse& r) {
  w.begin_object();
  core::json::write_member(w, "ok", r.ok);
  w.member("message", r.message);
  if (!r.reconcile_attempts.empty()) {
    w.key("reconcile_attempts");
    w.begin_array();
    for (const auto& a : r.reconcile_attempts) write_json(w, a);
    w.end_array();
  }
  if (!r.contradictions.empty()) {
    w.key("contradictions");
    w.begin_array();
    for (const auto& c : r.contradictions) w.value(c);
    w.end_array();
  }
  w.key("replay");
  if (r.replay)
    write_json(w, *r.replay);
  else
    w.null();
  w.key("verify");
  if (r.verify)
    write_json(w, *r.verify);
  else
    w.null();
  if (r.studio_snapshot) w.member("studio_snapshot", *r.studio_snapshot);
  if (r.provenance_neighborhood) w.member("provenance_neighborhood", *r.provenance_neighborhood);
  if (r.lineage_fork) {
    w.key("lineage_fork");
    write_json(w, *r.lineage_fork);
  }
  if (r.reconcile_commit) {
    w.key("reconcile_commit");
    write_json(w, *r.reconcile_commit);
  }
  if (r.contradiction_preview) {
    w.key("contradiction_preview");
    write_json(w, *r.contradiction_preview);
  }
  if (r.contradiction_commit) {
    w.key("contradiction_commit");
    write_json(w, *r.contradiction_commit);
  }
  w.end_object();
}

std::string CommandResponse::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value CommandResponse::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<CommandResponse, core::json::Error> command_response_from_json_value(const core::json::Value& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "struct CommandResponse"));
  CommandResponse r;
  r.ok = TESMAR_TRY(rd.boolean("ok"));
  r.message = TESMAR_TRY(rd.string("message"));
  if (rd.find("reconcile_attempts") != nullptr && !rd.find("reconcile_attempts")->is_null()) {
    r.reconcile_attempts = TESMAR_TRY(
        read_list<ReconcileAttemptSummary>(rd, "reconcile_attempts", reconcile_attempt_summary_from_json_value));
  }
  if (rd.find("contradictions") != nullptr && !rd.find("contradictions")->is_null()) {
    const auto* a = TESMAR_TRY(rd.array("contradictions"));
    r.contradictions = *a;
  }
  r.replay = TESMAR_TRY(optional_member<ReplaySummary>(rd, "replay", replay_summary_from_json_value));
  r.verify = TESMAR_TRY(optional_member<VerifySummary>(rd, "verify", verify_summary_from_json_value));
  const auto any = [](const JsonValue& x) -> JsonResult<JsonValue> { return x; };
  r.studio_snapshot = TESMAR_TRY(optional_member<JsonValue>(rd, "studio_snapshot", any));
  r.provenance_neighborhood = TESMAR_TRY(optional_member<JsonValue>(rd, "provenance_neighborhood", any));
  r.lineage_fork =
      TESMAR_TRY(optional_member<LineageForkSummary>(rd, "lineage_fork", lineage_fork_summary_from_json_value));
  r.reconcile_commit = TESMAR_TRY(
      optional_member<ReconcileResolutionCommit>(rd, "reconcile_commit", reconcile_resolution_commit_from_json_value));
  r.contradiction_preview = TESMAR_TRY(optional_member<ContradictionResolutionPreview>(
      rd, "contradiction_preview", contradiction_resolution_preview_from_json_value));
  r.contradiction_commit = TESMAR_TRY(optional_member<ContradictionResolutionCommit>(
      rd, "contradiction_commit", contradiction_resolution_commit_from_json_value));
  return r;
}

std::expected<CommandResponse, core::json::Error> command_response_from_json(std::string_view text) {
  auto v = TESMAR_TRY(core::json::parse(text));
  return command_response_from_json_value(v);
}

}  // namespace tesmar::shell::inspection
