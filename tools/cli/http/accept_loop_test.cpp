#include "cli/http/accept_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "cli/http/client.hpp"
#include "cli/http/request.hpp"
#include "cli/http/response.hpp"

namespace tesmar::cli::http {
namespace {

using namespace std::chrono_literals;

// Answers each request with its target; `gate` holds handlers until opened.
struct EchoServer {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;

  std::unique_ptr<AcceptLoop> start(ConnectionLimits limits = {}, IpAddress ip = IpAddress::v4_loopback()) {
    auto listener = Listener::bind(ip, 0);
    if (!listener) return nullptr;
    limits.busy_answer = frame_answer(503, kJsonType, "busy");
    auto loop = AcceptLoop::start(std::move(*listener), limits, [this](Connection& c) {
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
      }
      ConnectionSource source(c);
      auto outcome = read_request(source, {});
      if (auto* r = std::get_if<HttpRequest>(&outcome)) (void)c.write_all(frame_answer(200, kJsonType, r->target));
    });
    return loop ? std::move(*loop) : nullptr;
  }
  void set_open(bool value) {
    {
      std::lock_guard lock(m);
      open = value;
    }
    cv.notify_all();
  }
};

std::expected<ClientResponse, std::string> get(const SocketAddress& a, std::string_view target) {
  return exchange(a, request_text("GET", target, a.text()), 5s);
}

TEST(AcceptLoop, ServesOneRequestPerConnection) {
  EchoServer echo;
  auto loop = echo.start();
  ASSERT_TRUE(loop);
  EXPECT_NE(loop->address().port, 0);
  auto r = get(loop->address(), "/hello");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "/hello");
  EXPECT_EQ(r->headers.at("connection"), "close");
}

TEST(AcceptLoop, ServesIpv6LoopbackWhenAvailable) {
  EchoServer echo;
  auto loop = echo.start({}, *IpAddress::parse("::1"));
  if (!loop) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(loop->address().text().substr(0, 5), "[::1]");
  auto r = get(loop->address(), "/six");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "/six");
}

TEST(AcceptLoop, IdleFloodDoesNotLockOutANewClient) {
  EchoServer echo;
  ConnectionLimits limits;
  limits.max_waiting = 300;
  auto loop = echo.start(limits);
  ASSERT_TRUE(loop);
  std::vector<Connection> idle;
  for (int i = 0; i < 1000; ++i) {
    auto c = connect_to(loop->address(), 2s);
    ASSERT_TRUE(c) << error_text(c.error());
    idle.push_back(std::move(*c));
  }
  auto r = get(loop->address(), "/fresh");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "/fresh");
  EXPECT_EQ(loop->active(), 0u);
}

TEST(AcceptLoop, RefusesBeyondTheActiveCapWithTheBusyAnswer) {
  EchoServer echo;
  echo.set_open(false);
  ConnectionLimits limits;
  limits.max_active = 2;
  auto loop = echo.start(limits);
  ASSERT_TRUE(loop);
  std::vector<Connection> held;
  for (int i = 0; i < 2; ++i) {
    auto c = connect_to(loop->address(), 2s);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->write_all(request_text("GET", "/held", loop->address().text())));
    held.push_back(std::move(*c));
  }
  for (int i = 0; i < 200 && loop->active() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(loop->active(), 2u);
  auto busy = get(loop->address(), "/third");
  ASSERT_TRUE(busy) << busy.error();
  EXPECT_EQ(busy->status, 503);
  echo.set_open(true);
  for (auto& c : held) {
    char buffer[256];
    auto r = c.read(buffer, 5s);
    EXPECT_EQ(r.kind, ReadResult::Kind::Data);
  }
  for (int i = 0; i < 200 && loop->active() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(get(loop->address(), "/after")->status, 200);
}

TEST(AcceptLoop, ClosesAConnectionThatStaysSilent) {
  EchoServer echo;
  ConnectionLimits limits;
  limits.idle_timeout = 100ms;
  auto loop = echo.start(limits);
  ASSERT_TRUE(loop);
  auto c = connect_to(loop->address(), 2s);
  ASSERT_TRUE(c);
  const auto start = std::chrono::steady_clock::now();
  char buffer[16];
  auto r = c->read(buffer, 3s);
  EXPECT_EQ(r.kind, ReadResult::Kind::Closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(AcceptLoop, StopIsIdempotentAndReleasesThePort) {
  EchoServer echo;
  auto loop = echo.start();
  ASSERT_TRUE(loop);
  const auto address = loop->address();
  loop->stop();
  loop->stop();
  EXPECT_FALSE(connect_to(address, 500ms));
}

// Stopping ends a read that waits for more of a request and waits for a handler that is still
// writing its answer; when stop returns, no handler runs any more.
TEST(AcceptLoop, StopWaitsForEveryHandlerAndEndsWaitingReads) {
  std::atomic<int> finished{0};
  auto listener = Listener::bind(IpAddress::v4_loopback(), 0);
  ASSERT_TRUE(listener);
  auto loop = AcceptLoop::start(std::move(*listener), {}, [&finished](Connection& c) {
    char buffer[64];
    const auto first = c.read(buffer, 10s);
    if (first.kind == ReadResult::Kind::Data && std::string_view(buffer, first.size) == "slow") {
      std::this_thread::sleep_for(200ms);
      (void)c.write_all("answer");
    } else {
      (void)c.read(buffer, 10s);  // the rest of the request never comes
    }
    finished.fetch_add(1);
  });
  ASSERT_TRUE(loop);
  auto waiting = connect_to((*loop)->address(), 2s);
  auto slow = connect_to((*loop)->address(), 2s);
  ASSERT_TRUE(waiting && slow);
  ASSERT_TRUE(waiting->write_all("wait"));
  ASSERT_TRUE(slow->write_all("slow"));
  for (int i = 0; i < 400 && (*loop)->active() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ((*loop)->active(), 2u);

  const auto start = std::chrono::steady_clock::now();
  (*loop)->stop();
  EXPECT_EQ(finished.load(), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  char buffer[16];
  const auto answer = slow->read(buffer, 2s);
  ASSERT_EQ(answer.kind, ReadResult::Kind::Data);
  EXPECT_EQ(std::string_view(buffer, answer.size), "answer");
}

}  // namespace
}  // namespace tesmar::cli::http
