// A chat session with the built `tesmar serve`: the scaffolded chat starter, its model calls
// answered by a fake OpenAI-style provider on a loopback port.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "cli/http/client.hpp"
#include "core/json/reader.hpp"
#include "shell/http_client/testing/fake_endpoint_process.hpp"
#include "test_support/child_process.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = tesmar::cli::http;
using tesmar::core::json::Value;
using namespace std::chrono_literals;

constexpr std::string_view kCustomer = "x-tesmar-actor-id: user:customer-1\r\nx-tesmar-actor-kind: human\r\n";

TEST(ChatSessionProgram, ChatsOverHttpWithTheBuiltServer) {
  tesmar::shell::http_client::testing::FakeEndpointProcess fake(
      R"({"routes":[{"path":"/v1/chat/completions","handler":"openai_chat",
      "replies":[{"output":{"text":"Yes. Tell me your budget."}}]}]})");
  tesmar::test_support::TempDir root("tesmar-chat-program");
  const auto scaffolded =
      tesmar::test_support::run_program(TESMAR_PROGRAM, {"scaffold", "chat-app", "--pattern", "chat"}, root.path());
  ASSERT_EQ(scaffolded.status, 0) << scaffolded.err;
  const fs::path app = root / "chat-app";
  std::string manifest = tesmar::test_support::slurp(app / "tesmar.toml");
  const std::string anchor = "replay = \"record\"\n";
  manifest.insert(manifest.find(anchor) + anchor.size(), "base_url = \"" + fake.url("/v1") + "\"\n");
  tesmar::test_support::write_file(app / "tesmar.toml", manifest);

  tesmar::test_support::ChildProcess server(TESMAR_PROGRAM, {"serve", "--port", "0"}, app);
  ASSERT_TRUE(server.wait_for_line("Serving chat-app at http://", 20s)) << server.err();
  const std::string line = server.lines().back();
  const auto from = line.find("http://") + 7;
  const std::string listen = line.substr(from, line.find(' ', from) - from);
  const auto address = *http::SocketAddress::parse(listen);
  auto send = [&](std::string_view method, const std::string& target, const std::string& body,
                  std::string_view headers = kCustomer) {
    auto r = http::exchange(address, http::request_text(method, target, listen, body, headers), 60s);
    EXPECT_TRUE(r.has_value());
    return r ? *r : http::ClientResponse{};
  };
  const std::string s1 = "/v1/agents/sales_chat/interfaces/customer_chat/sessions/s1";
  ASSERT_EQ(send("POST", s1 + "/start", "{}").status, 200);
  ASSERT_EQ(send("PUT", "/v1/lineages/chat:s1/activation", "{}").status, 200);
  ASSERT_EQ(send("POST", "/v1/lineages/chat:s1/observations",
                 R"({"kind":"policy.chat_session","payload":{"session_id":"s1"},"source":"test"})")
                .status,
            200);
  const auto answer = send("POST", s1 + "/messages", R"({"message_id":"m1","text":"Can you help me compare trucks?"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto reply = *tesmar::core::json::parse(answer.body);
  const auto& messages = reply.find("assistant_messages")->as_array();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].find("value")->as_array().at(2).as_string(), "Yes. Tell me your budget.");
  EXPECT_EQ(fake.requests().size(), 1u);

  const auto transcript = *tesmar::core::json::parse(send("GET", s1 + "/transcript", "").body);
  EXPECT_EQ(transcript.find("messages")->as_array().size(), 2u);
  server.signal(SIGINT);
  EXPECT_EQ(server.wait(10s), 0);
}

}  // namespace
