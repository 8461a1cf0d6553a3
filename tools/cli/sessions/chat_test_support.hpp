// Apps served for the session tests: the chat starter of `tesmar scaffold` with its model
// resource answered by a deterministic provider script (the reply is "Re: " and the user's text),
// or the desk app of testdata/, in a temporary folder, the engine's route table on 127.0.0.1
// port 0, and a client over real sockets.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/entry/serve_routes.hpp"
#include "cli/http/client.hpp"
#include "cli/scaffold/scaffold.hpp"
#include "cli/serve/server.hpp"
#include "core/json/reader.hpp"
#include "shell/store/observation_store.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::sessions::testing {

namespace fs = std::filesystem;
using core::json::Value;

// The starter's customer.
inline constexpr std::string_view kCustomer = "x-tesmar-actor-id: user:customer-1\r\nx-tesmar-actor-kind: human\r\n";
inline constexpr std::string_view kStranger = "x-tesmar-actor-id: user:other\r\nx-tesmar-actor-kind: human\r\n";
inline constexpr std::string_view kSessions = "/v1/agents/sales_chat/interfaces/customer_chat/sessions";

inline std::string session_path(std::string_view session) {
  return std::string(kSessions) + "/" + std::string(session);
}

class SessionServer : public ::testing::Test {
 protected:
  void TearDown() override { server_.reset(); }

  void start() {
    serve::ServeCommand command;
    command.port = 0;
    auto server = serve::ServeServer::start_with_routes(app_, std::move(command), entry::engine_route_table());
    ASSERT_TRUE(server.has_value()) << (server ? "" : serve::message(server.error()));
    server_.emplace(std::move(*server));
    address_ = *http::SocketAddress::parse(server_->receipt().listen_addr);
  }
  const std::string& host() const { return server_->receipt().listen_addr; }

  http::ClientResponse send(const std::string& raw) {
    auto r = http::exchange(address_, raw, std::chrono::seconds(60));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : http::ClientResponse{};
  }
  http::ClientResponse get(std::string_view target, std::string_view headers = {}) {
    return send(http::request_text("GET", target, host(), {}, headers));
  }
  http::ClientResponse post(std::string_view target, std::string_view body, std::string_view headers = {},
                            std::string_view method = "POST") {
    return send(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nhost: " + host() + "\r\n" +
                std::string(headers) + "content-length: " + std::to_string(body.size()) + "\r\n\r\n" +
                std::string(body));
  }
  static Value json_of(const http::ClientResponse& r) {
    auto v = core::json::parse(r.body);
    EXPECT_TRUE(v.has_value()) << r.status << " " << r.body;
    return v ? *v : Value();
  }
  static std::string error_code(const http::ClientResponse& r) {
    const Value v = json_of(r);
    const Value* e = v.is_object() ? v.find("error") : nullptr;
    const Value* c = e ? e->find("code") : nullptr;
    return c && c->is_string() ? c->as_string() : std::string();
  }
  static std::string error_message(const http::ClientResponse& r) {
    const Value v = json_of(r);
    const Value* e = v.is_object() ? v.find("error") : nullptr;
    const Value* m = e ? e->find("message") : nullptr;
    return m && m->is_string() ? m->as_string() : std::string();
  }
  static const Value& at(const Value& v, std::string_view key) {
    static const Value kNull;
    const Value* m = v.is_object() ? v.find(key) : nullptr;
    EXPECT_NE(m, nullptr) << key;
    return m ? *m : kNull;
  }

  // Starts the session as the customer, makes its lineage effect-capable and lets replies through.
  void open_session(std::string_view session) {
    const auto started = post(session_path(session) + "/start", "{}", kCustomer);
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string lineage = "chat:" + std::string(session);
    ASSERT_EQ(post("/v1/lineages/" + lineage + "/activation", "{}", {}, "PUT").status, 200);
    const auto policy =
        post("/v1/lineages/" + lineage + "/observations", R"({"kind":"policy.chat_session","payload":{"session_id":")" +
                                                              std::string(session) + R"("},"source":"test"})");
    ASSERT_EQ(policy.status, 200) << policy.body;
  }
  http::ClientResponse chat(std::string_view session, std::string_view message_id, std::string_view text,
                            std::string_view headers = kCustomer) {
    return post(session_path(session) + "/messages",
                R"({"message_id":")" + std::string(message_id) + R"(","text":")" + std::string(text) + R"("})",
                headers);
  }

  std::string read(const std::string& relative) const {
    std::ifstream in(app_ / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories((app_ / relative).parent_path());
    std::ofstream(app_ / relative, std::ios::binary) << text;
  }
  void append_manifest(const std::string& text) const { write("tesmar.toml", read("tesmar.toml") + text); }
  shell::store::ObservationStore store() const { return std::move(*shell::store::ObservationStore::open_app(app_)); }

  test_support::TempDir root_{"tesmar-chat-session"};
  fs::path app_;
  std::optional<serve::ServeServer> server_;
  http::SocketAddress address_;
};

// The scaffolded chat starter, its replies from a deterministic provider script.
class ChatServer : public SessionServer {
 protected:
  void SetUp() override {
    auto made = scaffold::execute_scaffold_command(root_.path().string(), "chat-app", std::nullopt, "chat");
    ASSERT_TRUE(made.has_value());
    app_ = root_ / "chat-app";
    std::string manifest = read("tesmar.toml");
    const std::string anchor = "replay = \"record\"\n";
    const auto at = manifest.find(anchor);
    ASSERT_NE(at, std::string::npos);
    manifest.insert(at + anchor.size(),
                    "provider_mode = { mode = \"deterministic\", script = \"scripts/provider.rhai\" }\n");
    write("tesmar.toml", manifest);
    write("scripts/provider.rhai",
          "fn deterministic_response(request) {\n  #{ text: \"Re: \" + request.request_arguments.prompt }\n}\n");
  }
};

#ifdef TESMAR_DESK_APP
// A help desk app with one interface of every kind the session routes tell apart.
class DeskServer : public SessionServer {
 protected:
  void SetUp() override {
    app_ = root_ / "desk";
    fs::copy(TESMAR_DESK_APP, app_, fs::copy_options::recursive);
  }
};
#endif

// The events of an event-stream body: (id or none, event type, data).
struct StreamEvent {
  std::optional<std::uint64_t> id;
  std::string event;
  Value data;
};
inline std::vector<StreamEvent> parse_stream(const std::string& body) {
  std::vector<StreamEvent> out;
  StreamEvent current;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      out.push_back(std::move(current));
      current = StreamEvent{};
    } else if (line.starts_with("id: ")) {
      current.id = std::stoull(line.substr(4));
    } else if (line.starts_with("event: ")) {
      current.event = line.substr(7);
    } else if (line.starts_with("data: ")) {
      current.data = *core::json::parse(line.substr(6));
    }
  }
  return out;
}

}  // namespace tesmar::cli::sessions::testing
