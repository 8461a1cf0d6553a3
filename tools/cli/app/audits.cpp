#include "cli/app/audits.hpp"

#include <algorithm>

#include "cli/relation_view/relation_view.hpp"
#include "cli/app/snapshot.hpp"
#include "shell/ledger/attempt_reports.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace ledger = shell::ledger;
using Rows = std::vector<std::vector<std::string>>;

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

struct Audit {
  AppSnapshot snapshot;
  shell::store::ObservationStore store;
};

// The snapshot, the store, and the lineage checked to exist before anything is read.
std::expected<Audit, AppCommandError> open_audit(const std::filesystem::path& start, const std::string& lineage_id) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto store = shell::store::ObservationStore::open_app(snapshot->manifest.app_dir());
  if (!store) return std::unexpected(store_error(std::move(store.error())));
  if (auto lineage = store->lineage(lineage_id); !lineage)
    return std::unexpected(store_error(std::move(lineage.error())));
  return Audit{std::move(*snapshot), std::move(*store)};
}

std::string range_sentence(std::string_view plane, const std::string& lineage_id, std::uint64_t from,
                           std::uint64_t to) {
  return "No " + std::string(plane) + " plane entries for lineage " + lineage_id + " between heads " +
         std::to_string(from) + " and " + std::to_string(to) + ".";
}

}  // namespace

std::string render_table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += " | ";
    line += cells[i];
    const std::size_t shown = characters(cells[i]);
    if (i < widths.size() && shown < widths[i]) line.append(widths[i] - shown, ' ');
  }
  return line;
}

std::string render_table(const std::vector<std::string>& headers, const Rows& rows) {
  std::vector<std::size_t> widths;
  for (const auto& h : headers) widths.push_back(h.size());
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out = render_table_row(headers, widths) + "\n";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) out += "-+-";
    out.append(widths[i], '-');
  }
  for (const auto& row : rows) out += "\n" + render_table_row(row, widths);
  return out;
}

std::expected<std::string, AppCommandError> execute_audit_facts_command(const std::filesystem::path& start,
                                                                        const std::string& lineage_id,
                                                                        std::uint64_t from_head,
                                                                        std::uint64_t to_head) {
  auto audit = open_audit(start, lineage_id);
  if (!audit) return std::unexpected(std::move(audit.error()));
  auto entries =
      ledger::read_fact_plane(audit->store, lineage_id, audit->snapshot.evaluator_digest, from_head, to_head);
  if (!entries) return std::unexpected(store_error(std::move(entries.error())));
  if (entries->empty()) return range_sentence("fact", lineage_id, from_head, to_head);
  Rows rows;
  for (const auto& e : *entries) {
    rows.push_back({std::to_string(e.committed_head), std::string(ledger::text(e.change)), e.relation,
                    relation_view::render_relation_value(audit->snapshot.program.relations, e.relation, e.value)});
  }
  return render_table({"head", "change", "relation", "fields"}, rows);
}

std::expected<std::string, AppCommandError> execute_audit_intents_command(const std::filesystem::path& start,
                                                                          const std::string& lineage_id,
                                                                          std::uint64_t from_head,
                                                                          std::uint64_t to_head) {
  auto audit = open_audit(start, lineage_id);
  if (!audit) return std::unexpected(std::move(audit.error()));
  auto entries =
      ledger::read_intent_plane(audit->store, lineage_id, audit->snapshot.evaluator_digest, from_head, to_head);
  if (!entries) return std::unexpected(store_error(std::move(entries.error())));
  if (entries->empty()) return range_sentence("intent", lineage_id, from_head, to_head);
  Rows rows;
  for (const auto& e : *entries) {
    rows.push_back(
        {std::to_string(e.committed_head), std::string(ledger::text(e.transition)), e.intent_relation,
         relation_view::render_relation_value(audit->snapshot.program.relations, e.intent_relation, e.intent_value),
         e.request_id.value_or("-")});
  }
  return render_table({"head", "transition", "relation", "fields", "request_id"}, rows);
}

std::expected<std::string, AppCommandError> execute_audit_attempts_command(const std::filesystem::path& start,
                                                                           const std::string& lineage_id) {
  auto audit = open_audit(start, lineage_id);
  if (!audit) return std::unexpected(std::move(audit.error()));
  auto reports = ledger::list_attempt_reports(audit->store, lineage_id, audit->snapshot.evaluator_digest);
  if (!reports) return std::unexpected(store_error(std::move(reports.error())));
  if (reports->empty()) return "No attempt reports for lineage " + lineage_id + ".";
  Rows rows;
  for (const auto& r : *reports) {
    rows.push_back({std::to_string(r.attempted_head), std::string(ledger::text(r.outcome)),
                    r.prior_committed_head ? std::to_string(*r.prior_committed_head) : std::string("-")});
  }
  return render_table({"head", "outcome", "prior_committed_head"}, rows);
}

}  // namespace tesmar::cli::app
