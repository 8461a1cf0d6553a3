#include "cli/benchmark/benchmark_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "cli/app/artifact_files.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/app/verify_command.hpp"
#include "cli/dev/dev_session.hpp"
#include "cli/verify/determinism.hpp"
#include "core/host/file.hpp"
#include "core/json/writer.hpp"
#include "core/time/timestamp.hpp"
#include "shell/inspection/client.hpp"
#include "shell/inspection/descriptor.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::benchmark {
namespace {

namespace fs = std::filesystem;
using app::AppCommandError;
using core::json::Writer;
using shell::manifest::LoadedManifest;
using shell::manifest::ReloadPath;
using shell::manifest::SourceKind;
using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

AppCommandError prepare_error(const fs::path& path, const std::string& detail) {
  return AppCommandError{
      AppCommandError::Benchmark{"failed to prepare benchmark path " + path.string() + ": " + detail}};
}

void write_optional_u64(Writer& w, std::string_view key, const std::optional<std::uint64_t>& value) {
  w.key(key);
  if (value) {
    w.unsigned_integer(*value);
  } else {
    w.null();
  }
}

// `within_budget` is null and `measured` false for what was not measured.
void write_verdict(Writer& w, bool measured, bool within_budget) {
  w.key("within_budget");
  if (measured) {
    w.boolean(within_budget);
  } else {
    w.null();
  }
  w.key("measured");
  w.boolean(measured);
}

// The throw-away copy of the app; removed with everything in it when dropped.
class BenchmarkAppCopy {
 public:
  explicit BenchmarkAppCopy(fs::path dir) : dir_(std::move(dir)) {}
  BenchmarkAppCopy(const BenchmarkAppCopy&) = delete;
  BenchmarkAppCopy& operator=(const BenchmarkAppCopy&) = delete;
  ~BenchmarkAppCopy() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// The app's sources without its store (".tesmar") and outputs ("generated") at any depth, so
// the measured session starts on a fresh, empty store. Walks with an explicit stack.
std::expected<void, AppCommandError> copy_benchmark_tree(const fs::path& source, const fs::path& target) {
  std::vector<std::pair<fs::path, fs::path>> pending{{source, target}};
  while (!pending.empty()) {
    auto [from, to] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(prepare_error(from, ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& entry = it->path();
      const std::string name = entry.filename().string();
      if (name == ".tesmar" || name == "generated") continue;
      const bool directory = it->is_directory(ec) && !it->is_symlink(ec);
      if (ec) return std::unexpected(prepare_error(entry, ec.message()));
      const fs::path child = to / entry.filename();
      if (directory) {
        fs::create_directories(child, ec);
        if (ec) return std::unexpected(prepare_error(child, ec.message()));
        pending.emplace_back(entry, child);
      } else {
        fs::copy_file(entry, child, fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(prepare_error(child, ec.message()));
      }
    }
    if (ec) return std::unexpected(prepare_error(from, ec.message()));
  }
  return {};
}

std::expected<fs::path, AppCommandError> first_source_file(const LoadedManifest& manifest, SourceKind kind) {
  const auto files = manifest.files_for(kind);
  if (files.empty()) {
    return std::unexpected(AppCommandError{AppCommandError::Benchmark{
        std::string("benchmark source kind '") + (kind == SourceKind::Ontology ? "Ontology" : "Mapping") +
        "' is not configured for benchmark profiling"}});
  }
  const fs::path path(files.front());
  return path.is_absolute() ? path : fs::path(manifest.app_dir()) / path;
}

std::expected<ReloadBenchmarkProfile, AppCommandError> synthetic_reload_benchmark_profile(
    const LoadedManifest& manifest, SourceKind kind, ReloadPath reload_path) {
  auto file = first_source_file(manifest, kind);
  if (!file) return std::unexpected(std::move(file.error()));
  ReloadBenchmarkProfile profile;
  profile.reload_path = reload_path;
  profile.changed_path = app::render_relative_path(manifest.app_dir(), *file);
  profile.label = std::string(shell::manifest::reload_path_name(reload_path)) + ":" + profile.changed_path;
  return profile;
}

// Appends one line feed to the kind's first file (the copy grows by one byte per profile) and
// applies that change to the session under its state lock, as its watcher would.
std::expected<ReloadBenchmarkProfile, AppCommandError> benchmark_reload_profile(dev::DevSession& session,
                                                                                const LoadedManifest& manifest,
                                                                                SourceKind kind,
                                                                                ReloadPath reload_path) {
  auto profile = synthetic_reload_benchmark_profile(manifest, kind, reload_path);
  if (!profile) return profile;
  auto file = first_source_file(manifest, kind);
  const auto start = Clock::now();
  {
    core::host::UniqueFd fd(::open(file->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return std::unexpected(prepare_error(*file, core::host::os_error_text(errno)));
    ssize_t n = 0;
    do {
      n = ::write(fd.get(), "\n", 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1 || ::fdatasync(fd.get()) != 0) {
      return std::unexpected(prepare_error(*file, core::host::os_error_text(errno)));
    }
  }
  std::optional<shell::inspection::ReloadEvent> event;
  {
    auto& guarded = session.guarded_state();
    std::lock_guard lock(guarded.mutex);
    shell::watch::WatchedChange change;
    change.paths.push_back({*file, kind});
    change.kinds.push_back(kind);
    change.reload_path = reload_path;
    if (auto applied = guarded.state.apply_reload(change); !applied) return std::unexpected(applied.error());
    event = guarded.state.last_reload;
  }
  if (!event) return std::unexpected(app::rejected("benchmark reload was not recorded"));
  profile->wall_duration_ms = elapsed_ms(start);
  profile->processing_duration_ms = event->duration_ms;
  return profile;
}

struct RuntimeProfiles {
  BenchmarkMeasurement cold_start{std::nullopt, kColdStartBudgetMs};
  BenchmarkMeasurement studio_refresh{std::nullopt, kStudioRefreshBudgetMs};
  std::vector<ReloadBenchmarkProfile> reloads;
  bool measured = false;
};

std::expected<RuntimeProfiles, AppCommandError> synthetic_profiles(const fs::path& app_dir) {
  auto manifest = LoadedManifest::load(app_dir.string());
  if (!manifest) {
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(manifest.error())}});
  }
  RuntimeProfiles profiles;
  for (auto [kind, path] : {std::pair{SourceKind::Ontology, ReloadPath::SemanticRebuild},
                            std::pair{SourceKind::Mappings, ReloadPath::MapperReplay}}) {
    auto profile = synthetic_reload_benchmark_profile(*manifest, kind, path);
    if (!profile) return std::unexpected(std::move(profile.error()));
    profiles.reloads.push_back(std::move(*profile));
  }
  return profiles;
}

std::expected<RuntimeProfiles, AppCommandError> live_profiles(const fs::path& app_dir) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  const fs::path copy_dir = tmp / ("tesmar-benchmark-app-" + std::to_string(millis) + "-" + std::to_string(::getpid()));
  // A fresh folder of our own: an existing one (someone else's, or a link) is never reused.
  if (!fs::create_directory(copy_dir, ec) || ec) {
    return std::unexpected(prepare_error(copy_dir, ec ? ec.message() : "already exists"));
  }
  BenchmarkAppCopy guard(copy_dir);
  if (auto copied = copy_benchmark_tree(app_dir, copy_dir); !copied) return std::unexpected(copied.error());

  RuntimeProfiles profiles;
  profiles.measured = true;
  const auto cold = Clock::now();
  auto session = dev::DevSession::start_with_logger(copy_dir, [](std::string) {});
  if (!session) return std::unexpected(std::move(session.error()));
  auto manifest = LoadedManifest::load(copy_dir.string());
  if (!manifest) {
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(manifest.error())}});
  }
  profiles.cold_start.duration_ms = elapsed_ms(cold);

  auto descriptor = shell::inspection::read_descriptor(copy_dir);
  if (!descriptor) return std::unexpected(AppCommandError{AppCommandError::Inspection{message(descriptor.error())}});
  const auto refresh = Clock::now();
  auto answer = shell::inspection::send_request(*descriptor, shell::inspection::inspection_request::Status{});
  if (!answer) return std::unexpected(AppCommandError{AppCommandError::Inspection{message(answer.error())}});
  if (!std::holds_alternative<shell::inspection::inspection_response::Status>(*answer)) {
    return std::unexpected(AppCommandError{AppCommandError::UnexpectedResponse{}});
  }
  profiles.studio_refresh.duration_ms = elapsed_ms(refresh);

  for (auto [kind, path] : {std::pair{SourceKind::Ontology, ReloadPath::SemanticRebuild},
                            std::pair{SourceKind::Mappings, ReloadPath::MapperReplay}}) {
    auto profile = benchmark_reload_profile(**session, *manifest, kind, path);
    if (!profile) return std::unexpected(std::move(profile.error()));
    profiles.reloads.push_back(std::move(*profile));
  }
  // The session stops before the guard removes the copy it runs on.
  session->reset();
  return profiles;
}

std::expected<BenchmarkFixtureReport, AppCommandError> fixture_report(const app::AppSnapshot& snapshot,
                                                                      const verify::VerifyContext& ctx,
                                                                      const fs::path& path) {
  BenchmarkFixtureReport report;
  report.fixture = app::render_relative_path(snapshot.manifest.app_dir(), path);
  auto observations = shell::store::parse_observation_jsonl(path);
  if (!observations) return std::unexpected(app::store_error(std::move(observations.error())));
  auto raw =
      shell::replay::replay_evaluator_observations(report.fixture, *observations, ctx.mappers, snapshot.evaluator);
  if (!raw) return std::unexpected(app::replay_error(std::move(raw.error())));
  report.observation_count = observations->size();
  report.atom_count = raw->summary.atom_count;
  report.fact_count = raw->summary.fact_count;
  report.intent_count = raw->summary.intent_count;
  report.contradiction_count = raw->summary.contradiction_count;
  report.raw_replay_duration_ms = raw->summary.duration_ms;
  report.revision_digest = raw->summary.revision_digest;
  // The fresh store is created exclusively, readable by this user only, and removed with its
  // journals whatever happens.
  auto fresh = verify::replay_on_fresh_store(ctx, report.fixture, *observations);
  if (!fresh) {
    return std::unexpected(AppCommandError{
        AppCommandError::Verification{std::make_shared<const verify::VerificationError>(std::move(fresh.error()))}});
  }
  report.fresh_store_replay_duration_ms = fresh->summary.duration_ms;
  report.replay_budget_regression =
      replay_budget_regression(report.observation_count, report.fresh_store_replay_duration_ms);
  return report;
}

std::string quoted_list(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ", ";
    Writer w;
    w.string(labels[i]);
    out += w.take_text();
  }
  return out + "]";
}

const char* text(bool b) { return b ? "true" : "false"; }

}  // namespace

void BenchmarkMeasurement::write_json(Writer& w) const {
  w.begin_object();
  write_optional_u64(w, "duration_ms", duration_ms);
  w.key("budget_ms");
  w.unsigned_integer(budget_ms);
  write_verdict(w, duration_ms.has_value(), within_budget());
  w.end_object();
}

void ReloadBenchmarkProfile::write_json(Writer& w) const {
  w.begin_object();
  w.member("label", label);
  w.member("reload_path", shell::manifest::reload_path_name(reload_path));
  w.member("changed_path", changed_path);
  write_optional_u64(w, "wall_duration_ms", wall_duration_ms);
  write_optional_u64(w, "processing_duration_ms", processing_duration_ms);
  w.key("budget_ms");
  w.unsigned_integer(budget_ms);
  write_verdict(w, wall_duration_ms.has_value(), within_budget());
  w.end_object();
}

void BenchmarkFixtureReport::write_json(Writer& w) const {
  w.begin_object();
  w.member("fixture", fixture);
  for (auto [key, value] : {std::pair<std::string_view, std::uint64_t>{"observation_count", observation_count},
                            {"atom_count", atom_count},
                            {"fact_count", fact_count},
                            {"intent_count", intent_count},
                            {"contradiction_count", contradiction_count},
                            {"raw_replay_duration_ms", raw_replay_duration_ms},
                            {"fresh_store_replay_duration_ms", fresh_store_replay_duration_ms}}) {
    w.key(key);
    w.unsigned_integer(value);
  }
  w.key("replay_budget_regression");
  w.boolean(replay_budget_regression);
  w.member("revision_digest", revision_digest);
  w.end_object();
}

bool replay_budget_regression(std::uint64_t observation_count, std::uint64_t fresh_store_replay_ms) {
  return observation_count >= kLargeObservationCount && fresh_store_replay_ms > kReplayBudgetMs;
}

bool verify_budget_regression(std::uint64_t observation_count, std::uint64_t verification_ms) {
  return observation_count >= kLargeObservationCount && verification_ms > kVerifyBudgetMs;
}

std::expected<std::string, AppCommandError> execute_export_benchmark_report(const fs::path& start,
                                                                            const std::optional<std::string>& fixture) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(start, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const fs::path app_dir = snapshot->manifest.app_dir();
  auto run = snapshot->verify(fixture, std::nullopt);
  if (!run) return std::unexpected(std::move(run.error()));

  // Present at all, even empty, counts as set.
  const bool allow_regressions = std::getenv("TESMAR_ALLOW_BENCHMARK_REGRESSIONS") != nullptr;
  auto profiles = allow_regressions ? synthetic_profiles(app_dir) : live_profiles(app_dir);
  if (!profiles) return std::unexpected(std::move(profiles.error()));

  verify::VerifyContext ctx;
  ctx.app_dir = app_dir;
  ctx.evaluator_digest = snapshot->evaluator_digest;
  ctx.product = &snapshot->evaluator;
  ctx.mappers = snapshot->mapper_list();
  ctx.policy = &snapshot->redaction_policy;
  ctx.program = &snapshot->program;
  std::vector<BenchmarkFixtureReport> fixtures;
  for (const auto& path : snapshot->selected_fixture_paths(fixture)) {
    auto report = fixture_report(*snapshot, ctx, path);
    if (!report) return std::unexpected(std::move(report.error()));
    fixtures.push_back(std::move(*report));
  }

  std::vector<std::string> reload_regressions;
  for (const auto& r : profiles->reloads) {
    if (!r.within_budget()) reload_regressions.push_back(r.label);
  }
  std::vector<std::string> replay_regressions;
  for (const auto& f : fixtures) {
    if (f.replay_budget_regression) replay_regressions.push_back(f.fixture);
  }
  const bool passed = run->passed;
  const bool verify_regression = verify_budget_regression(run->summary.observation_count, run->summary.duration_ms);
  const bool cold_regression = !profiles->cold_start.within_budget();
  const bool refresh_regression = !profiles->studio_refresh.within_budget();

  Writer w(core::json::Layout::Pretty);
  w.begin_object();
  w.member("version", "tesmar_benchmark_report_v1");
  w.member("app_id", snapshot->manifest.manifest().app_id);
  w.member("evaluator_digest", snapshot->evaluator_digest);
  if (snapshot->prompt_bundle_digest) w.member("prompt_bundle_digest", *snapshot->prompt_bundle_digest);
  w.member("generated_at", core::time::system_timestamp_utc_millis());
  w.key("budgets");
  w.begin_object();
  for (auto [key, value] : {std::pair<std::string_view, std::uint64_t>{"cold_start_ms", kColdStartBudgetMs},
                            {"hot_reload_ms", kHotReloadBudgetMs},
                            {"replay_ms", kReplayBudgetMs},
                            {"studio_refresh_ms", kStudioRefreshBudgetMs},
                            {"verify_ms", kVerifyBudgetMs}}) {
    w.key(key);
    w.unsigned_integer(value);
  }
  w.end_object();
  w.key("profiles");
  w.begin_object();
  w.key("cold_start");
  profiles->cold_start.write_json(w);
  w.key("studio_refresh");
  profiles->studio_refresh.write_json(w);
  w.key("reloads");
  w.begin_array();
  for (const auto& r : profiles->reloads) r.write_json(w);
  w.end_array();
  w.key("measured");
  w.boolean(profiles->measured);
  w.end_object();
  w.key("verification_passed");
  w.boolean(passed);
  w.key("verification_duration_ms");
  w.unsigned_integer(run->summary.duration_ms);
  w.key("cold_start_budget_regression");
  w.boolean(cold_regression);
  w.key("studio_refresh_budget_regression");
  w.boolean(refresh_regression);
  w.key("hot_reload_budget_regressions");
  w.begin_array();
  for (const auto& l : reload_regressions) w.string(l);
  w.end_array();
  w.key("replay_budget_regressions");
  w.begin_array();
  for (const auto& l : replay_regressions) w.string(l);
  w.end_array();
  w.key("verify_budget_regression");
  w.boolean(verify_regression);
  w.key("fixtures");
  w.begin_array();
  for (const auto& f : fixtures) f.write_json(w);
  w.end_array();
  w.end_object();

  const fs::path path = app::AppSnapshot::generated_path(
      app_dir, "generated/verification",
      app::encode_file_name_part(snapshot->manifest.manifest().app_id) + ".benchmark-report.json");
  if (auto ok = app::write_bytes_artifact(path, w.take_text()); !ok) return std::unexpected(std::move(ok.error()));
  const std::string relative = app::render_relative_path(app_dir, path);

  const bool regressed = cold_regression || refresh_regression || !reload_regressions.empty() ||
                         !replay_regressions.empty() || verify_regression;
  if (!passed || (!allow_regressions && regressed)) {
    return std::unexpected(AppCommandError{AppCommandError::Benchmark{
        std::string("benchmark report failed: verification_passed=") + text(passed) +
        ", cold_start_budget_regression=" + text(cold_regression) + ", studio_refresh_budget_regression=" +
        text(refresh_regression) + ", hot_reload_budget_regressions=" + quoted_list(reload_regressions) +
        ", replay_budget_regressions=" + quoted_list(replay_regressions) +
        ", verify_budget_regression=" + text(verify_regression) + "; report: " + relative}});
  }
  return relative;
}

}  // namespace tesmar::cli::benchmark
