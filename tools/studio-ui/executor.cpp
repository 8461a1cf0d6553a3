#include "studio-ui/executor.hpp"

#include <pthread.h>

namespace tesmar::studio_ui {

std::string fit_thread_name(std::string_view name) {
  if (name.size() <= kMaxThreadNameBytes) return std::string(name);
  std::size_t cut = kMaxThreadNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  std::string fitted = fit_thread_name(name);
  pthread_setname_np(pthread_self(), fitted.c_str());
}

Executor::Executor(std::string pool_name, unsigned workers) : pool_name_(std::move(pool_name)) {
  for (unsigned i = 0; i < std::max(1u, workers); ++i) {
    workers_.emplace_back([this, i] { worker_loop(i); });
  }
}

Executor::~Executor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
  for (auto& t : dedicated_) {
    if (t.joinable()) t.join();
  }
}

void Executor::run(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Executor::run_on_thread(std::string name, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  dedicated_.emplace_back([name = std::move(name), job = std::move(job)] {
    set_current_thread_name(name);
    job();
  });
}

void Executor::worker_loop(unsigned index) {
  set_current_thread_name(pool_name_ + "-" + std::to_string(index));
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace tesmar::studio_ui
