#include "cli/http/accept_loop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace tesmar::cli::http {

// The threads serving connections, each joined: a finished one by the accept loop at its next
// turn, the others by `drain` when the loop stops, so that no handler runs on after its loop
// (and whatever the handler refers to) is gone, nor while the process exits.
class ConnectionThreads {
 public:
  explicit ConnectionThreads(ConnectionHandler handler) : handler_(std::move(handler)) {}
  // Serves `connection` on a thread of its own; its unit of `active` is given back when the
  // handler returns (or at once when no thread can be started, which closes the connection).
  void start(Connection connection, std::shared_ptr<std::atomic<std::size_t>> active);
  // Joins the threads whose handlers have returned.
  void reap();
  // Ends reading on every connection still served and joins every thread.
  void drain();

 private:
  struct Entry {
    int fd = -1;  // -1 once the thread no longer uses it
    bool done = false;
    std::thread thread;
  };
  void finish(std::uint64_t id);

  ConnectionHandler handler_;
  std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 0;
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMillis = 25;
// Accepting stops after this many connections in one turn, so that waiting connections are
// looked at even while a flood arrives.
constexpr int kAcceptsPerTurn = 256;

struct Waiting {
  Fd fd;
  Clock::time_point accepted;
};

// A connection refused at the cap gets the busy answer as far as the socket takes it now. The
// input that made it readable is dropped first, so that closing does not reset the connection
// and destroy the answer.
void refuse(Fd fd, const std::string& busy_answer) {
  char sink[4096];
  for (int i = 0; i < 4; ++i) {
    if (::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
  if (!busy_answer.empty()) (void)::send(fd.get(), busy_answer.data(), busy_answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd.get(), SHUT_WR);
}

void hand_over(Waiting w, const ConnectionLimits& limits, ConnectionThreads& threads,
               const std::shared_ptr<std::atomic<std::size_t>>& active) {
  if (active->fetch_add(1) >= limits.max_active) {
    active->fetch_sub(1);
    refuse(std::move(w.fd), limits.busy_answer);
    return;
  }
  const int flags = ::fcntl(w.fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(w.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  Connection connection(std::move(w.fd), w.accepted);
  connection.set_write_timeout(limits.write_timeout);
  threads.start(std::move(connection), active);
}

void run_loop(Listener listener, ConnectionLimits limits, std::shared_ptr<ConnectionThreads> threads,
              std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<std::size_t>> active) {
  std::deque<Waiting> waiting;
  std::vector<pollfd> fds;
  while (!stop->load()) {
    fds.clear();
    fds.push_back({listener.fd(), POLLIN, 0});
    for (const auto& w : waiting) fds.push_back({w.fd.get(), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), kPollMillis);
    if (stop->load()) break;
    threads->reap();
    if (ready < 0) continue;

    // Waiting connections first: their positions in `fds` match the deque before any change.
    std::deque<Waiting> still;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (fds[i + 1].revents != 0) {
        hand_over(std::move(waiting[i]), limits, *threads, active);
      } else if (now - waiting[i].accepted < limits.idle_timeout) {
        still.push_back(std::move(waiting[i]));
      }
    }
    waiting = std::move(still);

    if (fds[0].revents & POLLIN) {
      for (int i = 0; i < kAcceptsPerTurn; ++i) {
        auto fd = listener.accept_one();
        if (!fd) break;
        if (limits.max_waiting == 0) break;
        while (waiting.size() >= limits.max_waiting) waiting.pop_front();
        waiting.push_back(Waiting{std::move(*fd), Clock::now()});
      }
    }
  }
}

}  // namespace

void ConnectionThreads::start(Connection connection, std::shared_ptr<std::atomic<std::size_t>> active) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  const int fd = connection.fd();
  try {
    std::thread thread([this, id, connection = std::move(connection), active]() mutable {
      try {
        handler_(connection);
      } catch (...) {
        // A handler that throws ends only its own connection.
      }
      // The slot is free before the peer sees the end of the stream; the descriptor leaves the
      // table before it is closed, so that `drain` never shuts down a number reused meanwhile.
      active->fetch_sub(1);
      finish(id);
      Connection closing = std::move(connection);
    });
    entries_.emplace(id, Entry{fd, false, std::move(thread)});
  } catch (const std::system_error&) {
    // No thread could be started: the connection is closed and the loop goes on.
    active->fetch_sub(1);
  }
}

void ConnectionThreads::finish(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    it->second.fd = -1;
    it->second.done = true;
  }
}

void ConnectionThreads::reap() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.done) {
        finished.push_back(std::move(it->second.thread));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : finished) t.join();
}

void ConnectionThreads::drain() {
  std::vector<std::thread> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
      // A handler still waiting for its request sees the end of the stream; one writing its
      // answer finishes it.
      if (entry.fd >= 0) ::shutdown(entry.fd, SHUT_RD);
      all.push_back(std::move(entry.thread));
    }
    entries_.clear();
  }
  for (auto& t : all) {
    // A handler that stops its own loop cannot wait for itself; it ends when it returns.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

std::expected<std::unique_ptr<AcceptLoop>, std::string> AcceptLoop::start(Listener listener, ConnectionLimits limits,
                                                                          ConnectionHandler handler) {
  std::unique_ptr<AcceptLoop> loop(new AcceptLoop());
  loop->address_ = listener.local_address();
  try {
    loop->threads_ = std::make_shared<ConnectionThreads>(std::move(handler));
    loop->thread_ =
        std::thread(run_loop, std::move(listener), std::move(limits), loop->threads_, loop->stop_, loop->active_);
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return loop;
}

void AcceptLoop::stop() {
  if (stop_->exchange(true)) return;
  // Wakes the loop at once instead of at its next turn; a failure only costs that turn.
  (void)connect_to(address_, std::chrono::milliseconds(1000));
  if (thread_.joinable()) thread_.join();
  // The accept thread is gone, so no connection thread starts any more.
  if (threads_) threads_->drain();
}

}  // namespace tesmar::cli::http
