#include "cli/app/storage.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

#include "cli/app/snapshot.hpp"
#include "shell/ledger/attempt_reports.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
namespace store = shell::store;

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

AppCommandError unreadable(const fs::path& path, const std::error_code& ec) {
  return AppCommandError{AppCommandError::StoragePathUnreadable{path.string(), ec.message()}};
}

void count(core::json::Writer& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.unsigned_integer(value);
}

// Path text for reports: invalid UTF-8 is replaced.
std::string path_text(const fs::path& p) {
  const std::string raw = p.string();
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= raw.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
}

struct AppContext {
  std::string app_dir;
  std::string app_id;
  StorageRetentionReport retention;
};

std::expected<AppContext, AppCommandError> app_context(const fs::path& start) {
  auto app_dir = shell::manifest::find_app_dir(start.string());
  if (!app_dir)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(app_dir.error())}});
  auto loaded = shell::manifest::LoadedManifest::load(*app_dir);
  if (!loaded)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(loaded.error())}});
  const auto& archive_after = loaded->manifest().retention.archive_after;
  return AppContext{*app_dir, loaded->manifest().app_id,
                    StorageRetentionReport{archive_after, archive_after.has_value()}};
}

fs::path archive_dir_of(const std::string& app_dir) { return fs::path(app_dir) / ".tesmar" / "archive"; }

void write_pairs(core::json::Writer& w, const std::vector<std::pair<std::string, std::string>>& pairs) {
  w.begin_array();
  for (const auto& [a, b] : pairs) {
    w.begin_array();
    w.string(a);
    w.string(b);
    w.end_array();
  }
  w.end_array();
}

void write_partitions(core::json::Writer& w, const std::vector<analysis::NamespaceReductPartition>& partitions,
                      bool monotonic_only = false) {
  w.begin_array();
  for (const auto& p : partitions) {
    if (!monotonic_only || p.monotonic) analysis::write_json(w, p);
  }
  w.end_array();
}

// How each pair of namespaces joined by a cross-namespace edge depends on each other: layered,
// or inside one cycle of namespaces that is monotonic or not.
std::map<std::string, std::string> dependency_directions(const StorageStatsReport& r) {
  std::map<std::string, std::set<std::string>> forward, reverse;
  std::set<std::string> unassigned;
  for (const auto& e : r.reduct_report.cross_namespace_edges) {
    forward[e.from_namespace].insert(e.to_namespace);
    reverse[e.to_namespace].insert(e.from_namespace);
    unassigned.insert(e.from_namespace);
    unassigned.insert(e.to_namespace);
  }
  std::vector<std::set<std::string>> components;
  std::map<std::string, std::size_t> component_of;
  while (!unassigned.empty()) {
    const std::string node = *unassigned.begin();
    const auto ahead = reachable_namespaces(forward, node);
    const auto behind = reachable_namespaces(reverse, node);
    std::set<std::string> component;
    for (const auto& n : ahead) {
      if (behind.contains(n)) component.insert(n);
    }
    for (const auto& n : component) {
      unassigned.erase(n);
      component_of[n] = components.size();
    }
    components.push_back(std::move(component));
  }
  std::map<std::string, bool> relation_monotonic;
  for (const auto& stratum : r.strata) {
    for (const auto& relation : stratum.relations) {
      relation_monotonic[relation] = stratum.monotonicity == analysis::MonotonicityLabel::Monotonic;
    }
  }
  std::map<std::string, std::vector<std::string>> namespace_relations;
  for (const auto& n : r.reduct_report.namespaces) {
    auto& list = namespace_relations[n.namespace_name];
    list.insert(list.end(), n.relations.begin(), n.relations.end());
  }
  std::map<std::string, std::string> directions;
  for (const auto& e : r.reduct_report.cross_namespace_edges) {
    const std::size_t from = component_of.at(e.from_namespace);
    const std::size_t to = component_of.at(e.to_namespace);
    std::string value = "layered";
    if (from == to && components[from].size() >= 2) {
      bool monotonic = true;
      for (const auto& ns : components[from]) {
        for (const auto& relation : namespace_relations[ns]) {
          const auto label = relation_monotonic.find(relation);
          if (label != relation_monotonic.end() && !label->second) monotonic = false;
        }
      }
      value = monotonic ? "monotonic_cycle" : "non_monotonic_cycle";
    }
    directions[e.from_namespace + " -> " + e.to_namespace] = value;
  }
  return directions;
}

void write_program_sections(core::json::Writer& w, const StorageStatsReport& r) {
  w.key("monotonicity_summary");
  analysis::write_json(w, r.monotonicity_summary);
  w.key("strata");
  w.begin_array();
  for (const auto& s : r.strata) analysis::write_json(w, s);
  w.end_array();
  w.key("vocabulary_partitions");
  w.begin_object();
  count(w, "partition_count", r.partitions.size());
  w.key("connected_components");
  write_partitions(w, r.partitions);
  w.end_object();
  w.key("namespace_reduct_partitions");
  write_partitions(w, r.partitions);
  w.key("reduct_partitions");
  reduct_analysis::write_json(w, r.reduct_report);

  std::set<std::string> namespaces;
  for (const auto& n : r.reduct_report.namespaces) namespaces.insert(n.namespace_name);
  std::uint64_t shared = 0;
  for (const auto& p : r.partitions) shared += p.namespaces.size() > 1 ? 1 : 0;
  w.key("agent_reduct_report");
  w.begin_object();
  count(w, "namespace_count", namespaces.size());
  count(w, "surface_count", r.partitions.size());
  count(w, "shared_surface_count", shared);
  count(w, "coordination_edge_count", r.reduct_report.cross_namespace_edges.size());
  count(w, "disjoint_namespace_pair_count", r.reduct_report.disjoint_pairs.size());
  w.key("surfaces");
  w.begin_array();
  for (const auto& p : r.partitions) {
    w.begin_object();
    w.member("surface_id", p.partition_id);
    w.member("surface_label", render_agent_surface_label(p));
    w.key("namespaces");
    w.begin_array();
    for (const auto& n : p.namespaces) w.string(n);
    w.end_array();
    w.key("relations");
    w.begin_array();
    for (const auto& n : p.relations) w.string(n);
    w.end_array();
    count(w, "rule_count", p.rule_ids.size());
    count(w, "invariant_count", p.invariants.size());
    w.key("strata");
    w.begin_array();
    for (const auto n : p.strata) w.unsigned_integer(n);
    w.end_array();
    w.member("monotonicity", analysis::label_text(p.monotonicity));
    w.key("shared_surface");
    w.boolean(p.namespaces.size() > 1);
    w.key("monotonic");
    w.boolean(p.monotonic);
    w.end_object();
  }
  w.end_array();
  w.key("coordination_edges");
  w.begin_array();
  for (const auto& e : r.reduct_report.cross_namespace_edges) reduct_analysis::write_json(w, e);
  w.end_array();
  w.key("disjoint_namespace_pairs");
  write_pairs(w, r.reduct_report.disjoint_pairs);
  w.end_object();

  w.key("composition");
  w.begin_object();
  w.key("namespace_partitions");
  write_partitions(w, r.partitions);
  w.key("disjoint_pairs");
  write_pairs(w, r.reduct_report.disjoint_pairs);
  w.key("monotonic_partitions");
  write_partitions(w, r.partitions, true);
  w.key("cross_namespace_dependency_direction");
  w.begin_object();
  for (const auto& [edge, direction] : dependency_directions(r)) w.member(edge, direction);
  w.end_object();
  w.end_object();
}

}  // namespace

void StorageRetentionReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.key("archive_after");
  if (archive_after) {
    w.string(*archive_after);
  } else {
    w.null();
  }
  w.key("archive_gc_enabled");
  w.boolean(archive_gc_enabled);
  w.end_object();
}

void LineageStorageReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("lineage_id", lineage_id);
  count(w, "observation_count", observation_count);
  count(w, "checkpoint_count", checkpoint_count);
  count(w, "active_checkpoint_count", active_checkpoint_count);
  count(w, "disposable_checkpoint_count", disposable_checkpoint_count);
  count(w, "attempt_report_count", attempt_report_count);
  count(w, "committed_attempt_report_count", committed_attempt_report_count);
  count(w, "rejected_attempt_report_count", rejected_attempt_report_count);
  count(w, "fact_plane_entry_count", fact_plane_entry_count);
  count(w, "intent_plane_entry_count", intent_plane_entry_count);
  count(w, "checkpoint_bytes", checkpoint_bytes);
  count(w, "active_checkpoint_bytes", active_checkpoint_bytes);
  count(w, "disposable_checkpoint_bytes", disposable_checkpoint_bytes);
  count(w, "archive_file_count", archive_file_count);
  count(w, "archive_bytes", archive_bytes);
  count(w, "disposable_archive_file_count", disposable_archive_file_count);
  count(w, "disposable_archive_bytes", disposable_archive_bytes);
  w.end_object();
}

void StorageStatsReport::write_json(core::json::Writer& w) const {
  std::uint64_t attempts = 0, committed = 0, rejected_reports = 0, facts = 0, intents = 0;
  for (const auto& l : lineages) {
    attempts = add(attempts, l.attempt_report_count);
    committed = add(committed, l.committed_attempt_report_count);
    rejected_reports = add(rejected_reports, l.rejected_attempt_report_count);
    facts = add(facts, l.fact_plane_entry_count);
    intents = add(intents, l.intent_plane_entry_count);
  }
  w.begin_object();
  w.member("app_id", app_id);
  w.member("store_path", store_path);
  w.key("retention");
  retention.write_json(w);
  w.key("observations");
  w.begin_object();
  count(w, "lineage_count", lineage_count);
  count(w, "total_count", observation_count);
  count(w, "store_bytes", store_bytes);
  w.end_object();
  w.key("blobs");
  w.begin_object();
  count(w, "blob_count", blob_count);
  count(w, "blob_bytes", blob_bytes);
  count(w, "inline_payload_bytes", inline_payload_bytes);
  w.end_object();
  w.key("derived");
  w.begin_object();
  count(w, "materialization_bytes", materialization_bytes);
  count(w, "retained_materialization_bytes", retained_materialization_bytes);
  count(w, "disposable_materialization_bytes", disposable_materialization_bytes);
  count(w, "checkpoint_count", checkpoint_count);
  count(w, "active_checkpoint_count", active_checkpoint_count);
  count(w, "disposable_checkpoint_count", disposable_checkpoint_count);
  count(w, "attempt_report_count", attempts);
  count(w, "committed_attempt_report_count", committed);
  count(w, "rejected_attempt_report_count", rejected_reports);
  count(w, "fact_plane_entry_count", facts);
  count(w, "intent_plane_entry_count", intents);
  count(w, "archive_file_count", archive_file_count);
  count(w, "archive_bytes", archive_bytes);
  count(w, "retained_archive_bytes", retained_archive_bytes);
  count(w, "disposable_archive_file_count", disposable_archive_file_count);
  count(w, "disposable_archive_bytes", disposable_archive_bytes);
  count(w, "disposable_bytes", add(disposable_materialization_bytes, disposable_archive_bytes));
  w.end_object();
  write_program_sections(w, *this);
  w.key("lineages");
  w.begin_array();
  for (const auto& l : lineages) l.write_json(w);
  w.end_array();
  w.end_object();
}

void StorageGcReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("app_id", app_id);
  w.member("store_path", store_path);
  w.key("dry_run");
  w.boolean(dry_run);
  w.key("retention");
  retention.write_json(w);
  w.key("checkpoints");
  w.begin_object();
  count(w, "removed_count", checkpoints_removed_count);
  count(w, "removed_bytes", checkpoints_removed_bytes);
  count(w, "retained_count", checkpoints_retained_count);
  count(w, "retained_bytes", checkpoints_retained_bytes);
  w.end_object();
  w.key("archives");
  w.begin_object();
  count(w, "removed_file_count", archives_removed_file_count);
  count(w, "removed_bytes", archives_removed_bytes);
  count(w, "retained_file_count", archives_retained_file_count);
  count(w, "retained_bytes", archives_retained_bytes);
  w.end_object();
  w.key("totals");
  w.begin_object();
  count(w, "removed_bytes", add(checkpoints_removed_bytes, archives_removed_bytes));
  count(w, "retained_bytes", add(checkpoints_retained_bytes, archives_retained_bytes));
  w.end_object();
  w.end_object();
}

std::set<std::string> reachable_namespaces(const std::map<std::string, std::set<std::string>>& graph,
                                           const std::string& start) {
  std::set<std::string> visited;
  std::vector<std::string> stack{start};
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(name).second) continue;
    if (const auto next = graph.find(name); next != graph.end())
      stack.insert(stack.end(), next->second.begin(), next->second.end());
  }
  return visited;
}

std::string render_agent_surface_label(const analysis::NamespaceReductPartition& partition) {
  if (partition.namespace_label) return *partition.namespace_label;
  std::string label;
  for (const auto& n : partition.namespaces) label += (label.empty() ? "" : " + ") + n;
  return label;
}

std::expected<void, AppCommandError> collect_archive_files(const fs::path& dir, std::vector<ArchiveFile>& files) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(unreadable(dir, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(unreadable(dir, ec));
    const fs::path path = it->path();
    const auto status = fs::symlink_status(path, ec);
    if (ec) return std::unexpected(unreadable(path, ec));
    if (fs::is_regular_file(status)) {
      const auto size = fs::file_size(path, ec);
      if (ec) return std::unexpected(unreadable(path, ec));
      auto modified = fs::last_write_time(path, ec);
      if (ec) {
        modified = fs::file_time_type{};
        ec.clear();
      }
      files.push_back(ArchiveFile{path, size, modified});
    } else if (fs::is_directory(status)) {
      if (auto ok = collect_archive_files(path, files); !ok) return ok;
    }
  }
  if (ec) return std::unexpected(unreadable(dir, ec));
  return {};
}

std::expected<ArchiveInventory, AppCommandError> scan_archive_inventory(const fs::path& archive_dir,
                                                                        bool archive_gc_enabled) {
  ArchiveInventory inventory;
  std::error_code ec;
  const auto status = fs::status(archive_dir, ec);
  if (ec || !fs::exists(status) || !fs::is_directory(status)) return inventory;
  fs::directory_iterator it(archive_dir, ec);
  if (ec) return std::unexpected(unreadable(archive_dir, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(unreadable(archive_dir, ec));
    const fs::path lineage_dir = it->path();
    const auto entry_status = fs::symlink_status(lineage_dir, ec);
    if (ec) return std::unexpected(unreadable(lineage_dir, ec));
    if (!fs::is_directory(entry_status)) continue;
    std::vector<ArchiveFile> files;
    if (auto ok = collect_archive_files(lineage_dir, files); !ok) return std::unexpected(ok.error());
    std::sort(files.begin(), files.end(), [](const ArchiveFile& a, const ArchiveFile& b) {
      if (a.modified != b.modified) return a.modified < b.modified;
      return a.path.compare(b.path) < 0;
    });
    auto& lineage = inventory.lineages[path_text(lineage_dir.filename())];
    const bool prune = archive_gc_enabled && files.size() >= 2;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& f = files[i];
      const bool retained = !prune || i + 1 == files.size();
      for (auto* figures : {&lineage, &inventory.totals}) {
        figures->file_count = add(figures->file_count, 1);
        figures->bytes = add(figures->bytes, f.size);
        if (retained) {
          figures->retained_file_count = add(figures->retained_file_count, 1);
          figures->retained_bytes = add(figures->retained_bytes, f.size);
        } else {
          figures->disposable_file_count = add(figures->disposable_file_count, 1);
          figures->disposable_bytes = add(figures->disposable_bytes, f.size);
        }
      }
      if (!retained) inventory.disposable_files.push_back(f.path);
    }
  }
  if (ec) return std::unexpected(unreadable(archive_dir, ec));
  return inventory;
}

std::expected<StorageStatsReport, AppCommandError> execute_stats_command(const fs::path& start) {
  auto context = app_context(start);
  if (!context) return std::unexpected(context.error());
  auto snapshot = AppSnapshot::load_with_redaction_mode(context->app_dir, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto s = store::ObservationStore::open_app(context->app_dir);
  if (!s) return std::unexpected(store_error(std::move(s.error())));
  auto stats = s->stats();
  if (!stats) return std::unexpected(store_error(std::move(stats.error())));
  auto checkpoints = s->checkpoint_inventory();
  if (!checkpoints) return std::unexpected(store_error(std::move(checkpoints.error())));
  auto lineages = s->list_lineages();
  if (!lineages) return std::unexpected(store_error(std::move(lineages.error())));
  auto archive = scan_archive_inventory(archive_dir_of(context->app_dir), context->retention.archive_gc_enabled);
  if (!archive) return std::unexpected(archive.error());

  StorageStatsReport report;
  report.monotonicity_summary = snapshot->analysis.monotonicity_summary;
  report.strata = snapshot->analysis.strata;
  report.partitions = snapshot->analysis.namespace_reduct_partitions;
  report.reduct_report = snapshot->reduct_report;
  report.app_id = context->app_id;
  report.store_path = path_text(s->path());
  report.retention = context->retention;
  report.lineage_count = stats->lineage_count;
  report.observation_count = stats->observation_count;
  report.store_bytes = stats->store_bytes;
  report.blob_count = stats->blob_count;
  report.blob_bytes = stats->blob_bytes;
  report.inline_payload_bytes = stats->inline_payload_bytes;
  report.materialization_bytes = checkpoints->checkpoint_bytes;
  report.retained_materialization_bytes = checkpoints->active_checkpoint_bytes;
  report.disposable_materialization_bytes = checkpoints->disposable_checkpoint_bytes;
  report.checkpoint_count = checkpoints->checkpoint_count;
  report.active_checkpoint_count = checkpoints->active_checkpoint_count;
  report.disposable_checkpoint_count = checkpoints->disposable_checkpoint_count;
  report.archive_file_count = archive->totals.file_count;
  report.archive_bytes = archive->totals.bytes;
  report.retained_archive_bytes = archive->totals.retained_bytes;
  report.disposable_archive_file_count = archive->totals.disposable_file_count;
  report.disposable_archive_bytes = archive->totals.disposable_bytes;

  std::set<std::string> ids;
  std::map<std::string, std::uint64_t> heads;
  std::map<std::string, shell::ledger::AuditPlaneCounts> audits;
  for (const auto& l : *lineages) {
    ids.insert(l.lineage_id);
    heads[l.lineage_id] = l.head_observation_id;
    auto counts = shell::ledger::audit_plane_counts(*s, l.lineage_id, snapshot->evaluator_digest);
    if (!counts) return std::unexpected(store_error(std::move(counts.error())));
    audits[l.lineage_id] = *counts;
  }
  std::map<std::string, const store::LineageCheckpointInventory*> by_lineage;
  for (const auto& c : checkpoints->lineages) {
    ids.insert(c.lineage_id);
    by_lineage[c.lineage_id] = &c;
  }
  for (const auto& [id, _] : archive->lineages) ids.insert(id);
  for (const auto& id : ids) {
    LineageStorageReport l;
    l.lineage_id = id;
    if (auto h = heads.find(id); h != heads.end()) l.observation_count = h->second;
    if (auto a = audits.find(id); a != audits.end()) {
      l.attempt_report_count = a->second.attempt_reports;
      l.committed_attempt_report_count = a->second.committed_reports;
      l.rejected_attempt_report_count = a->second.rejected_reports;
      l.fact_plane_entry_count = a->second.fact_plane_rows;
      l.intent_plane_entry_count = a->second.intent_plane_rows;
    }
    if (auto c = by_lineage.find(id); c != by_lineage.end()) {
      l.checkpoint_count = c->second->checkpoint_count;
      l.active_checkpoint_count = c->second->active_checkpoint_count;
      l.disposable_checkpoint_count = c->second->disposable_checkpoint_count;
      l.checkpoint_bytes = c->second->checkpoint_bytes;
      l.active_checkpoint_bytes = c->second->active_checkpoint_bytes;
      l.disposable_checkpoint_bytes = c->second->disposable_checkpoint_bytes;
    }
    if (auto a = archive->lineages.find(id); a != archive->lineages.end()) {
      l.archive_file_count = a->second.file_count;
      l.archive_bytes = a->second.bytes;
      l.disposable_archive_file_count = a->second.disposable_file_count;
      l.disposable_archive_bytes = a->second.disposable_bytes;
    }
    report.lineages.push_back(std::move(l));
  }
  return report;
}

std::expected<StorageGcReport, AppCommandError> execute_gc_command(const fs::path& start, bool dry_run) {
  auto context = app_context(start);
  if (!context) return std::unexpected(context.error());
  auto s = store::ObservationStore::open_app(context->app_dir);
  if (!s) return std::unexpected(store_error(std::move(s.error())));
  auto checkpoints = s->garbage_collect_checkpoints(dry_run);
  if (!checkpoints) return std::unexpected(store_error(std::move(checkpoints.error())));
  auto archive = scan_archive_inventory(archive_dir_of(context->app_dir), context->retention.archive_gc_enabled);
  if (!archive) return std::unexpected(archive.error());
  if (!dry_run) {
    for (const auto& path : archive->disposable_files) {
      std::error_code ec;
      fs::remove(path, ec);
      if (ec) {
        return std::unexpected(AppCommandError{AppCommandError::StoragePathNotRemoved{path.string(), ec.message()}});
      }
    }
  }
  StorageGcReport report;
  report.app_id = context->app_id;
  report.store_path = path_text(s->path());
  report.dry_run = dry_run;
  report.retention = context->retention;
  report.checkpoints_removed_count = checkpoints->removed_count;
  report.checkpoints_removed_bytes = checkpoints->removed_bytes;
  report.checkpoints_retained_count = checkpoints->retained_count;
  report.checkpoints_retained_bytes = checkpoints->retained_bytes;
  report.archives_removed_file_count = archive->totals.disposable_file_count;
  report.archives_removed_bytes = archive->totals.disposable_bytes;
  report.archives_retained_file_count = archive->totals.retained_file_count;
  report.archives_retained_bytes = archive->totals.retained_bytes;
  return report;
}

}  // namespace tesmar::cli::app
