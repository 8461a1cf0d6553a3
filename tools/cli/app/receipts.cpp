#include "cli/app/receipts.hpp"

namespace tesmar::cli::app {

void CommandWarning::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("code", as_str(code));
  w.member("message", message);
  if (category) w.member("category", *category);
  if (!context.empty()) {
    w.key("context");
    w.begin_object();
    for (const auto& [k, v] : context) w.member(k, v);
    w.end_object();
  }
  w.end_object();
}

void LineageForkSummary::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("parent_lineage_id", parent_lineage_id);
  w.member("lineage_id", lineage_id);
  w.key("fork_head_observation_id");
  w.unsigned_integer(fork_head_observation_id);
  w.end_object();
}

void write_warnings(core::json::Writer& w, const std::vector<CommandWarning>& warnings) {
  w.begin_array();
  for (const auto& warning : warnings) warning.write_json(w);
  w.end_array();
}

}  // namespace tesmar::cli::app
