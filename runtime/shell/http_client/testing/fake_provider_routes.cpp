// Model-provider routes of the fake HTTP endpoint: "openai_chat" answers like an OpenAI-style
// chat-completions API, "anthropic_messages" like an Anthropic-style messages API. Error statuses,
// slow or endless bodies, closed connections and redirects come from scripted routes instead.
//
//   {"path": "/v1/chat/completions", "handler": "openai_chat", "api_key": "sk-test",
//    "replies": [{"output": {"text": "hi"}}, {"output_text": "not json"}, {"refusal": "no"}]}
//
// `api_key` (optional): a request that does not carry it ("authorization: Bearer {key}", or
// "x-api-key: {key}") gets 401 with a provider-style error body. `replies` are used in order, the
// last repeats; a reply's `output` is written as JSON text, `output_text` is sent as it is, and
// `refusal` adds the provider's refusal; without any of them the answer has no output text.
// Token usage is counted from the request body's length, so that it is deterministic.
#include <string>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/http_client/testing/fake_http_endpoint.hpp"

namespace tesmar::shell::http_client::testing {
namespace {

namespace json = core::json;

FakeResponse json_response(int status, const json::Value& body) {
  return FakeResponse{status, {{"content-type", "application/json"}}, json::write_compact(body), 0, {}, {}};
}

const json::Value* reply_for(const json::Value& route, std::size_t index) {
  const json::Value* replies = route.find("replies");
  if (replies == nullptr || !replies->is_array() || replies->as_array().empty()) return nullptr;
  const auto& list = replies->as_array();
  return &list[std::min(index, list.size() - 1)];
}

std::optional<std::string> output_text(const json::Value& reply) {
  if (const json::Value* text = reply.find("output_text"); text != nullptr && text->is_string()) {
    return text->as_string();
  }
  if (const json::Value* output = reply.find("output")) return json::write_compact(*output);
  return std::nullopt;
}

std::optional<std::string> refusal(const json::Value& reply) {
  const json::Value* r = reply.find("refusal");
  if (r == nullptr || !r->is_string()) return std::nullopt;
  return r->as_string();
}

// Refuses a request without the route's key the way the providers do.
std::optional<FakeResponse> check_key(const FakeRequest& request, const json::Value& route, std::string_view header,
                                      std::string_view prefix) {
  const json::Value* key = route.find("api_key");
  if (key == nullptr || !key->is_string()) return std::nullopt;
  const std::string* sent = request.header(header);
  if (sent != nullptr && *sent == std::string(prefix) + key->as_string()) return std::nullopt;
  return json_response(
      401,
      json::Value(json::Object{{"error", json::Value(json::Object{{"message", json::Value("invalid api key")},
                                                                  {"type", json::Value("authentication_error")}})}}));
}

FakeHandlerRegistration openai_registration("openai_chat", [](const FakeRequest& request, const json::Value& route,
                                                              std::size_t index) {
  if (auto refused = check_key(request, route, "authorization", "Bearer ")) return *refused;
  const json::Value* reply = reply_for(route, index);
  json::Object message{
      {"role", json::Value("assistant")}, {"content", json::Value(nullptr)}, {"refusal", json::Value(nullptr)}};
  std::uint64_t delay = 0;
  if (reply != nullptr) {
    if (auto text = output_text(*reply)) message["content"] = json::Value(*text);
    if (auto r = refusal(*reply)) message["refusal"] = json::Value(*r);
    if (const json::Value* d = reply->find("delay_ms")) delay = d->as_u64().value_or(0);
  }
  const std::uint64_t prompt = request.body.size() / 4;
  json::Value body(json::Object{
      {"id", json::Value("chatcmpl-fake")},
      {"object", json::Value("chat.completion")},
      {"choices", json::Value(json::Array{json::Value(json::Object{{"index", json::Value(0)},
                                                                   {"message", json::Value(std::move(message))},
                                                                   {"finish_reason", json::Value("stop")}})})},
      {"usage", json::Value(json::Object{{"prompt_tokens", json::Value(prompt)},
                                         {"completion_tokens", json::Value(7)},
                                         {"total_tokens", json::Value(prompt + 7)}})}});
  FakeResponse r = json_response(200, body);
  r.delay_ms = delay;
  return r;
});

FakeHandlerRegistration anthropic_registration("anthropic_messages", [](const FakeRequest& request,
                                                                        const json::Value& route, std::size_t index) {
  if (auto refused = check_key(request, route, "x-api-key", "")) return *refused;
  const json::Value* reply = reply_for(route, index);
  json::Array content;
  if (reply != nullptr) {
    if (auto text = output_text(*reply)) {
      content.emplace_back(json::Object{{"type", json::Value("text")}, {"text", json::Value(*text)}});
    }
    if (auto r = refusal(*reply)) {
      content.emplace_back(json::Object{{"type", json::Value("refusal")}, {"text", json::Value(*r)}});
    }
  }
  json::Value body(
      json::Object{{"id", json::Value("msg_fake")},
                   {"type", json::Value("message")},
                   {"role", json::Value("assistant")},
                   {"content", json::Value(std::move(content))},
                   {"usage", json::Value(json::Object{{"input_tokens", json::Value(request.body.size() / 4)},
                                                      {"output_tokens", json::Value(7)}})}});
  return json_response(200, body);
});

}  // namespace
}  // namespace tesmar::shell::http_client::testing
