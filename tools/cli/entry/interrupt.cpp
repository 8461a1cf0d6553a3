#include "cli/entry/interrupt.hpp"

#include <csignal>
#include <cstring>
#include <string>
#include <thread>

namespace tesmar::cli::entry {
namespace {

// The handler reaches the current flag through a lock-free atomic pointer; the flag itself
// is also held here, so it outlives every handler call even after its command dropped it.
std::atomic<std::atomic<bool>*> g_target{nullptr};
std::shared_ptr<std::atomic<bool>> g_keep;

static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) {
  if (auto* flag = g_target.load()) flag->store(true);
}

}  // namespace

std::expected<std::shared_ptr<const std::atomic<bool>>, app::AppCommandError> install_interrupt_handler() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  g_keep = flag;
  g_target.store(flag.get());
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0) {
    const int error = errno;
    return std::unexpected(app::rejected("failed to install ctrl-c handler: " + std::string(std::strerror(error))));
  }
  return flag;
}

void wait_until_set(const std::atomic<bool>& flag, std::chrono::milliseconds poll) {
  while (!flag.load()) std::this_thread::sleep_for(poll);
}

std::expected<void, app::AppCommandError> wait_for_interrupt() {
  auto flag = install_interrupt_handler();
  if (!flag) return std::unexpected(std::move(flag.error()));
  wait_until_set(**flag);
  return {};
}

}  // namespace tesmar::cli::entry
