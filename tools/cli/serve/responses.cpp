#include "cli/serve/responses.hpp"

#include "cli/http/response.hpp"
#include "cli/serve/request_params.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::serve {
namespace {

HandlerResult write_bytes(RequestContext& ctx, const std::string& bytes) {
  if (auto w = ctx.connection.write_all(bytes); !w) return std::unexpected(io_error(w.error()));
  return {};
}

constexpr std::string_view kUnsigned64 = "an unsigned 64-bit integer";

}  // namespace

const std::optional<http::QueryParams>& RequestContext::query_optional() const {
  if (!query_read_) {
    query_ = http::query_params(request.target);
    query_read_ = true;
  }
  return query_;
}

const http::QueryParams& RequestContext::query() const {
  static const http::QueryParams kEmpty;
  const auto& q = query_optional();
  return q ? *q : kEmpty;
}

HandlerResult write_json_response(RequestContext& ctx, std::uint16_t status, const core::json::Value& value) {
  auto body = ctx.state.redaction.render_json(value);
  if (!body) return std::unexpected(encode_error(shell::redaction::message(body.error())));
  return write_bytes(ctx, http::frame_answer(status, http::kJsonType, *body));
}

HandlerResult write_html_response(RequestContext& ctx, std::uint16_t status, std::string_view html) {
  return write_bytes(ctx, http::frame_answer(status, http::kHtmlType, html));
}

SseEvent SseEvent::from_lineage_event(shell::store::LineageEventRecord record) {
  SseEvent e;
  e.id = record.event_id;
  e.event = record.event_type;
  e.data = lineage_event_json(record);
  return e;
}

SseEvent SseEvent::ephemeral(std::string event, core::json::Value data) {
  return SseEvent{std::nullopt, std::move(event), std::move(data)};
}

HandlerResult write_sse_response(RequestContext& ctx, const std::vector<SseEvent>& events) {
  std::string body;
  for (const auto& e : events) {
    if (e.id) body += "id: " + std::to_string(*e.id) + "\n";
    body += "event: " + e.event + "\n";
    auto data = ctx.state.redaction.render_json(e.data);
    if (!data) return std::unexpected(encode_error(shell::redaction::message(data.error())));
    std::string_view rest = *data;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      body += "data: ";
      body += line;
      body += "\n";
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    body += "\n";
  }
  return write_bytes(ctx, http::frame_answer(200, http::kEventStreamType, body, "cache-control: no-cache\r\n"));
}

HandlerResult write_error_response(RequestContext& ctx, std::uint16_t status, std::string_view code,
                                   std::string_view message) {
  core::json::Object error;
  error.emplace("code", std::string(code));
  error.emplace("message", std::string(message));
  core::json::Object body;
  body.emplace("error", std::move(error));
  return write_json_response(ctx, status, core::json::Value(std::move(body)));
}

HandlerResult write_error_answer(RequestContext& ctx, const ErrorAnswer& answer) {
  return write_error_response(ctx, answer.status, answer.code, answer.message);
}

HandlerResult write_serve_error_response(RequestContext& ctx, const ServeError& error) {
  return write_error_answer(ctx, serve_error_answer(error));
}

std::expected<EventResumePoint, ServeError> event_resume_from_request(const http::HttpRequest& request,
                                                                      const std::optional<http::QueryParams>& query) {
  if (query) {
    if (auto it = query->find("since_event"); it != query->end()) {
      auto n = http::parse_strict_u64(it->second);
      if (!n) return std::unexpected(invalid_query_parameter("since_event", it->second, std::string(kUnsigned64)));
      return EventResumePoint{EventResumePoint::Kind::AfterEvent, *n};
    }
    if (auto it = query->find("since"); it != query->end()) {
      const std::string value(core::text::trim(it->second));
      if (!value.empty()) {
        if (value.starts_with("head:")) {
          if (auto n = http::parse_strict_u64(std::string_view(value).substr(5))) {
            return EventResumePoint{EventResumePoint::Kind::AfterHead, *n};
          }
        }
        return std::unexpected(invalid_query_parameter("since", value, "the form head:<observation_head>"));
      }
    }
  }
  if (const auto* header = request.header("last-event-id")) {
    const std::string value(core::text::trim(*header));
    if (value.empty()) return EventResumePoint{};
    auto n = http::parse_strict_u64(value);
    if (!n) return std::unexpected(invalid_query_parameter("Last-Event-ID", value, std::string(kUnsigned64)));
    return EventResumePoint{EventResumePoint::Kind::AfterEvent, *n};
  }
  return EventResumePoint{};
}

std::expected<std::uint64_t, ServeError> event_limit_from_query(const std::optional<http::QueryParams>& query) {
  if (!query) return 256;
  auto limit = parse_optional_u64_param(*query, "limit");
  if (!limit) return std::unexpected(limit.error());
  return limit->value_or(256);
}

}  // namespace tesmar::cli::serve
