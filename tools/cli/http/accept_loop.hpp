// The accept loop of an HTTP server: one thread owns the listener and the connections that have
// been accepted but have not sent a byte yet; a connection with input is handed to a thread of
// its own, which serves it and closes it, and which the loop joins (stopping the loop waits for
// every connection thread, so a handler never outlives the loop). Resources are bounded before any request
// is read: at most `max_active` connections are served at once (one more is answered with the
// busy answer and closed), at most `max_waiting` silent connections are held (the oldest is
// closed to make room, so a flood of idle connections cannot lock a new client out), and a
// silent connection is closed after `idle_timeout`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cli/http/socket.hpp"

namespace tesmar::cli::http {

struct ConnectionLimits {
  std::size_t max_active = 256;
  std::size_t max_waiting = 1024;
  std::chrono::milliseconds idle_timeout{10000};
  std::chrono::milliseconds write_timeout{5000};
  // The complete answer written, as far as the socket takes it at once, to a connection refused
  // because `max_active` connections are being served.
  std::string busy_answer;
};

// Serves one connection on its own thread; the connection closes when the handler returns.
using ConnectionHandler = std::function<void(Connection&)>;

class ConnectionThreads;

class AcceptLoop {
 public:
  // Takes the listener over and starts the accept thread. Fails when the thread cannot start.
  static std::expected<std::unique_ptr<AcceptLoop>, std::string> start(Listener listener, ConnectionLimits limits,
                                                                       ConnectionHandler handler);
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;
  ~AcceptLoop() { stop(); }

  const SocketAddress& address() const { return address_; }
  // Connections being served at this moment.
  std::size_t active() const { return active_->load(); }
  // Sets the stop flag, connects once to wake the loop and joins the accept thread; then ends
  // reading on the connections still being served (a handler waiting for its request sees the
  // end of the stream, one writing its answer finishes it) and joins their threads. A second
  // call does nothing.
  void stop();

 private:
  AcceptLoop() = default;
  SocketAddress address_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::size_t>> active_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<ConnectionThreads> threads_;
  std::thread thread_;
};

}  // namespace tesmar::cli::http
