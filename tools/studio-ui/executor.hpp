// The worker threads that run tasks off the interface thread: a small fixed pool with numbered
// names, and dedicated threads for blocking work that should carry a name of its own. Linux
// keeps at most 15 bytes of a thread name; `set_current_thread_name` cuts longer names at a
// character boundary, so callers should choose names that fit.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tesmar::studio_ui {

inline constexpr std::size_t kMaxThreadNameBytes = 15;

// The name as the system will keep it.
std::string fit_thread_name(std::string_view name);
void set_current_thread_name(std::string_view name);

class Executor {
 public:
  Executor(std::string pool_name, unsigned workers);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void run(std::function<void()> job);
  void run_on_thread(std::string name, std::function<void()> job);

 private:
  void worker_loop(unsigned index);

  std::string pool_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::vector<std::thread> dedicated_;
};

}  // namespace tesmar::studio_ui
