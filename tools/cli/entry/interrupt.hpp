// The wait for Ctrl-C shared by the long-running commands (dev, serve, studio serve): an
// atomic flag set from a SIGINT handler, tested by the main thread every 200 ms. The handler
// does nothing but set the flag; nothing resets it.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>

#include "cli/app/app_command_error.hpp"

namespace tesmar::cli::entry {

inline constexpr std::chrono::milliseconds kInterruptPoll{200};

// Creates a fresh flag and points the process's SIGINT handler at it. Fails with
// "failed to install ctrl-c handler: {error}".
std::expected<std::shared_ptr<const std::atomic<bool>>, app::AppCommandError> install_interrupt_handler();

// Returns once `flag` is set, testing it every `poll`.
void wait_until_set(const std::atomic<bool>& flag, std::chrono::milliseconds poll = kInterruptPoll);

// The wait of a long-running command once its session or server runs and its announcement
// is printed: install the handler, then sleep until Ctrl-C. The caller stops and releases
// what it started afterwards, also when installing fails.
std::expected<void, app::AppCommandError> wait_for_interrupt();

}  // namespace tesmar::cli::entry
