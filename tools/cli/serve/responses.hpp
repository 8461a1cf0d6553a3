// The answer writers of the development server: JSON answers rendered through the server's
// redaction policy (compact, object members in ascending key order, secrets as "[redacted]"),
// the one HTML page, bounded event-stream batches, error bodies and command answers. Every
// answer is assembled whole before its first byte is written, so a rendering failure never
// leaves a partial answer on the connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/http/query.hpp"
#include "cli/serve/request_context.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/store/types.hpp"

namespace tesmar::cli::serve {

// A record that writes itself through a JSON writer.
template <class Record>
concept WritesJson = requires(const Record& r, core::json::Writer& w) {
  r.write_json(w);
};

template <WritesJson Record>
core::json::Value to_json_value(const Record& record) {
  auto w = core::json::Writer::tree();
  record.write_json(w);
  return w.take_value();
}

HandlerResult write_json_response(RequestContext& ctx, std::uint16_t status, const core::json::Value& value);
template <WritesJson Record>
HandlerResult write_json_response(RequestContext& ctx, std::uint16_t status, const Record& record) {
  return write_json_response(ctx, status, to_json_value(record));
}
// The HTML is written as given: every text placed into it must already be escaped.
HandlerResult write_html_response(RequestContext& ctx, std::uint16_t status, std::string_view html);

struct SseEvent {
  std::optional<std::uint64_t> id;
  std::string event;
  core::json::Value data;

  static SseEvent from_lineage_event(shell::store::LineageEventRecord record);
  // Without an id, so a client's last event id does not move.
  static SseEvent ephemeral(std::string event, core::json::Value data);
};
// One finite batch, status 200; an empty list gives an empty body.
HandlerResult write_sse_response(RequestContext& ctx, const std::vector<SseEvent>& events);

HandlerResult write_error_response(RequestContext& ctx, std::uint16_t status, std::string_view code,
                                   std::string_view message);
HandlerResult write_error_answer(RequestContext& ctx, const ErrorAnswer& answer);
HandlerResult write_serve_error_response(RequestContext& ctx, const ServeError& error);

// A receipt as a 200 answer, or the command error as its mapped answer.
template <class Receipt>
HandlerResult write_command_response(RequestContext& ctx, const std::expected<Receipt, app::AppCommandError>& result) {
  if (!result) return write_error_answer(ctx, app_error_to_http(result.error()));
  return write_json_response(ctx, 200, *result);
}

// Where a client resumes an event stream: after an event number, or after an observation head.
struct EventResumePoint {
  enum class Kind { AfterEvent, AfterHead };
  Kind kind = Kind::AfterEvent;
  std::uint64_t value = 0;
};
std::expected<EventResumePoint, ServeError> event_resume_from_request(const http::HttpRequest& request,
                                                                      const std::optional<http::QueryParams>& query);
// The "limit" parameter: strict unsigned 64-bit, 256 when absent.
std::expected<std::uint64_t, ServeError> event_limit_from_query(const std::optional<http::QueryParams>& query);

}  // namespace tesmar::cli::serve
