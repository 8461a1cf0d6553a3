// What the timeline collectors share: the `data` object that starts with the session's ids,
// records written as JSON value trees, provenance links, and the finishing of an item (its phase,
// then its work item).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/sessions/session_addressing.hpp"
#include "cli/sessions/timeline_items.hpp"
#include "cli/studio_timeline_ordering/studio_timeline_ordering.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::sessions {

inline core::json::Object scope_data(const TimelineScope& scope) {
  core::json::Object d;
  d.emplace("agent_id", scope.agent_id);
  d.emplace("interface_id", scope.interface_id);
  d.emplace("session_id", scope.session_id);
  d.emplace("lineage_id", scope.lineage_id);
  return d;
}

// A record with a free `write_json(Writer&, const R&)` or a member `write_json(Writer&)`.
template <class R>
core::json::Value record_value(const R& record) {
  auto w = core::json::Writer::tree();
  if constexpr (requires { record.write_json(w); }) {
    record.write_json(w);
  } else {
    write_json(w, record);
  }
  return w.take_value();
}

// "{base}/provenance?{param}={id}", with "worldview_id={id}&" first when one is given.
inline std::string timeline_provenance_link(const std::string& base, std::string_view param, std::string_view id,
                                            const std::optional<std::string>& worldview_id) {
  std::string link = base + "/provenance?";
  if (worldview_id) link += "worldview_id=" + enc(*worldview_id) + "&";
  return link + std::string(param) + "=" + enc(id);
}

inline TimelineWorkItem finish_item(AgentSessionTimelineItem item) {
  item.order.phase = studio_timeline_ordering::studio_timeline_phase(item.event_type, item.relation);
  return agent_session_timeline_work_item(std::move(item));
}

}  // namespace tesmar::cli::sessions
