#include "cli/http/accept_loop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <system_error>
#include <vector>

namespace tesmar::cli::http {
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

// Gives back one unit of the active count when the connection's thread ends.
class ActiveSlot {
 public:
  explicit ActiveSlot(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {}
  ActiveSlot(ActiveSlot&& o) noexcept : count_(std::move(o.count_)) {}
  ActiveSlot& operator=(ActiveSlot&&) = delete;
  ~ActiveSlot() {
    if (count_) count_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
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

void hand_over(Waiting w, const ConnectionLimits& limits, const ConnectionHandler& handler,
               const std::shared_ptr<std::atomic<std::size_t>>& active) {
  if (active->fetch_add(1) >= limits.max_active) {
    active->fetch_sub(1);
    refuse(std::move(w.fd), limits.busy_answer);
    return;
  }
  ActiveSlot slot(active);
  const int flags = ::fcntl(w.fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(w.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  Connection connection(std::move(w.fd), w.accepted);
  connection.set_write_timeout(limits.write_timeout);
  try {
    std::thread([connection = std::move(connection), slot = std::move(slot), handler]() mutable {
      try {
        handler(connection);
      } catch (...) {
        // A handler that throws ends only its own connection.
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started: the connection is closed and the loop goes on.
  }
}

void run_loop(Listener listener, ConnectionLimits limits, ConnectionHandler handler,
              std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<std::size_t>> active) {
  std::deque<Waiting> waiting;
  std::vector<pollfd> fds;
  while (!stop->load()) {
    fds.clear();
    fds.push_back({listener.fd(), POLLIN, 0});
    for (const auto& w : waiting) fds.push_back({w.fd.get(), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), kPollMillis);
    if (stop->load()) break;
    if (ready < 0) continue;

    // Waiting connections first: their positions in `fds` match the deque before any change.
    std::deque<Waiting> still;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (fds[i + 1].revents != 0) {
        hand_over(std::move(waiting[i]), limits, handler, active);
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

std::expected<std::unique_ptr<AcceptLoop>, std::string> AcceptLoop::start(Listener listener, ConnectionLimits limits,
                                                                          ConnectionHandler handler) {
  std::unique_ptr<AcceptLoop> loop(new AcceptLoop());
  loop->address_ = listener.local_address();
  try {
    loop->thread_ =
        std::thread(run_loop, std::move(listener), std::move(limits), std::move(handler), loop->stop_, loop->active_);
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
}

}  // namespace tesmar::cli::http
