#include "shell/inspection/server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/inspection/client.hpp"
#include "shell/inspection/socket_io.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shell::inspection {
namespace {

namespace fs = std::filesystem;
namespace rq = inspection_request;
namespace rs = inspection_response;

class InspectionServerTest : public ::testing::Test {
 protected:
  std::unique_ptr<InspectionServer> start(InspectionHandler handler,
                                          redaction::RedactionPolicy policy = redaction::RedactionPolicy()) {
    auto server = InspectionServer::start_with_redaction(dir_, "demo", "dev-1-2", "2026-01-01T00:00:00.000Z",
                                                         start_context(), std::move(policy), std::move(handler));
    EXPECT_TRUE(server.has_value()) << message(server.error());
    return std::move(*server);
  }
  static InspectionProtocolContext start_context() { return {"default", 3, "sha256:ev", std::nullopt, std::nullopt}; }
  test_support::TempDir tmp_{"tesmar-inspection"};
  fs::path dir_ = tmp_.path();
};

InspectionStatus status_with_head(std::uint64_t head) {
  InspectionStatus s;
  s.api_version = 2;
  s.lineage_id = "default";
  s.observation_head = head;
  return s;
}

std::pair<InspectionProtocolContext, InspectionResponse> answer_status(const InspectionRequest&) {
  return {{"default", 9, "sha256:ev", std::nullopt, std::nullopt}, rs::Status{status_with_head(9)}};
}

TEST_F(InspectionServerTest, ServesAStatusRequestAndWritesAnOwnerOnlyDescriptor) {
  auto server = start(answer_status);
  auto d = read_descriptor(dir_);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, server->descriptor());
  EXPECT_TRUE(d->listen_addr.starts_with("127.0.0.1:"));
  EXPECT_EQ(d->access_token->size(), 64u);
  EXPECT_EQ(d->committed_head, 3u);
  struct stat st {};
  ASSERT_EQ(::stat(descriptor_path(dir_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto answer = send_request(*d, rq::Status{});
  ASSERT_TRUE(answer.has_value()) << message(answer.error());
  EXPECT_EQ(std::get<rs::Status>(*answer).status, status_with_head(9));
  auto raw = send_request_json(*d, rq::Status{});
  EXPECT_EQ(raw->find("committed_head")->as_u64(), 9u);  // the handler's context, not the start's
}

TEST_F(InspectionServerTest, RefusesBadRequestsWithTheStartContext) {
  auto server = start(answer_status);
  auto d = server->descriptor();

  auto old = d;
  old.protocol_version = "0.9.0";
  EXPECT_EQ(send_request(old, rq::Status{}),
            InspectionResponse(rs::Error{"unsupported inspection protocol version: expected 1.0.0, got 0.9.0"}));

  auto stranger = d;
  stranger.access_token = "0000";
  EXPECT_EQ(send_request(stranger, rq::Status{}),
            InspectionResponse(rs::Error{"failed to decode inspection request: missing or wrong access token"}));
  stranger.access_token.reset();
  EXPECT_EQ(send_request(stranger, rq::Status{}),
            InspectionResponse(rs::Error{"failed to decode inspection request: missing or wrong access token"}));

  // A client that sends nothing gets the reader's description of an empty input.
  socket_io::Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoul(d.listen_addr.substr(10))));
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::shutdown(fd.get(), SHUT_WR);
  auto text = socket_io::read_all(fd.get(), 1 << 20);
  ASSERT_TRUE(text.has_value());
  auto refused = decode_answer(*text);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(
      std::get<rs::Error>(*refused).message.starts_with("failed to decode inspection request: EOF while parsing"))
      << *text;
  EXPECT_NE(text->find(R"("code":"invalid_request")"), std::string::npos);
  EXPECT_NE(text->find(R"("committed_head":3)"), std::string::npos);
}

TEST_F(InspectionServerTest, HandlerFailuresArriveRedacted) {
  auto server = start(
      [](const InspectionRequest&) -> std::pair<InspectionProtocolContext, InspectionResponse> {
        return {start_context(), rs::Error{"replay failed with hunter2 and swordfish"}};
      },
      redaction::RedactionPolicy::from_secret_values({"hunter2", "swordfish"}));
  EXPECT_EQ(send_request(server->descriptor(), rq::Command{shell_command::ForkLineage{}}),
            InspectionResponse(rs::Error{"replay failed with [redacted] and [redacted]"}));
}

TEST_F(InspectionServerTest, NinthConcurrentRequestGetsBackpressure) {
  std::mutex m;
  std::condition_variable cv;
  int entered = 0;
  bool release = false;
  auto server = start([&](const InspectionRequest& r) {
    std::unique_lock lock(m);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return answer_status(r);
  });
  const auto d = server->descriptor();
  std::vector<std::thread> clients;
  // One byte per client: a std::vector<bool> packs bits, and threads writing neighbouring bits race.
  std::vector<char> ok(kMaxInFlightRequests, 0);
  for (unsigned i = 0; i < kMaxInFlightRequests; ++i) {
    clients.emplace_back([&, i] {
      auto a = send_request(d, rq::Status{});
      ok[i] = a.has_value() && std::holds_alternative<rs::Status>(*a);
    });
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered == int(kMaxInFlightRequests); }));
  }
  auto busy = send_request(d, rq::Status{});
  ASSERT_TRUE(busy.has_value()) << message(busy.error());
  EXPECT_EQ(*busy, InspectionResponse(rs::Error{"inspection server worker pool is full"}));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : clients) t.join();
  for (char b : ok) EXPECT_TRUE(b);
  // Slots come back once their threads end.
  for (int i = 0; i < 1000; ++i) {
    auto a = send_request(d, rq::Status{});
    if (a && std::holds_alternative<rs::Status>(*a)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no slot came back";
}

TEST_F(InspectionServerTest, StopRemovesItsOwnDescriptorOnce) {
  auto server = start(answer_status);
  const auto d = server->descriptor();
  server->stop();
  server->stop();
  EXPECT_FALSE(fs::exists(descriptor_path(dir_)));
  auto refused = send_request(d, rq::Status{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(message(refused.error()), "failed to bind inspection API: Connection refused");

  // A second session's descriptor written over the first stays when the first stops.
  auto first = start(answer_status);
  auto second = start(answer_status);
  auto later = second->descriptor();
  later.session_id = "dev-other";
  ASSERT_TRUE(write_descriptor(descriptor_path(dir_), later, redaction::RedactionPolicy()).has_value());
  first.reset();
  EXPECT_TRUE(fs::exists(descriptor_path(dir_)));
}

TEST_F(InspectionServerTest, AClientThatNeverFinishesItsRequestIsCutOff) {
  auto server = InspectionServer::start_with_redaction(
      dir_, "demo", "dev-1-2", "2026-01-01T00:00:00.000Z", start_context(), redaction::RedactionPolicy(), answer_status,
      {.max_request_bytes = 4096, .request_read_deadline = std::chrono::milliseconds(300)});
  ASSERT_TRUE(server.has_value());
  const auto d = (*server)->descriptor();
  socket_io::Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoul(d.listen_addr.substr(10))));
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // One byte every 50 ms, never an end: the answer still comes once the whole-request time is up.
  const auto started = std::chrono::steady_clock::now();
  std::string answer;
  for (int i = 0; i < 100; ++i) {
    if (::send(fd.get(), "{", 1, MSG_NOSIGNAL) != 1) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      answer.assign(buffer, static_cast<std::size_t>(n));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_NE(answer.find("timed out reading the whole message"), std::string::npos) << answer;
}

TEST(InspectionSocket, ReadingStopsAtTheLimitAndTheDeadline) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  socket_io::Fd reader(pair[0]), writer(pair[1]);
  // More than the limit is refused as soon as it is read, while the writer still holds its end.
  ASSERT_TRUE(socket_io::write_all(writer.get(), std::string(3000, 'x')).has_value());
  auto over = socket_io::read_all_by(reader.get(), 1000, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "message exceeds 1000 bytes");
  // A writer that never ends its stream is given up on at the deadline.
  const auto started = std::chrono::steady_clock::now();
  auto slow = socket_io::read_all_by(reader.get(), 1 << 20, started + std::chrono::milliseconds(200));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "timed out reading the whole message");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(InspectionClient, ConnectsOnlyToLoopbackAddresses) {
  struct Case {
    std::string_view addr;
    std::string_view error;
  };
  constexpr Case kCases[] = {
      {"10.1.2.3:4567", "failed to bind inspection API: inspection address is not a loopback address: 10.1.2.3:4567"},
      {"localhost:4567", "failed to bind inspection API: inspection address is not a loopback address: localhost:4567"},
      {"[2001:db8::1]:80",
       "failed to bind inspection API: inspection address is not a loopback address: [2001:db8::1]:80"},
      {"127.0.0.1:0", "failed to bind inspection API: invalid socket address: 127.0.0.1:0"},
      {"127.0.0.1:x", "failed to bind inspection API: invalid socket address: 127.0.0.1:x"},
  };
  for (const auto& c : kCases) {
    InspectionDescriptor d;
    d.listen_addr = std::string(c.addr);
    d.access_token = "secret";
    auto r = send_request(d, rq::Status{});
    ASSERT_FALSE(r.has_value()) << c.addr;
    EXPECT_EQ(message(r.error()), c.error);
  }
}

TEST(InspectionClient, RefusesAnAddressWithoutPort) {
  InspectionDescriptor d;
  d.listen_addr = "127.0.0.1";
  auto r = send_request(d, rq::Status{});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(message(r.error()).starts_with("failed to bind inspection API: ")) << message(r.error());
}

}  // namespace
}  // namespace tesmar::shell::inspection
