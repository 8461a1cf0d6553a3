#include "cli/serve/run_coordinator.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tesmar::cli::serve {

LineageRunLease::LineageRunLease(LineageRunLease&& other) noexcept
    : lineage_id_(std::move(other.lineage_id_)),
      run_id_(std::move(other.run_id_)),
      coordinator_(std::move(other.coordinator_)),
      released_(other.released_) {
  other.released_ = true;
}

void LineageRunLease::release() {
  if (released_ || !coordinator_) return;
  released_ = true;
  std::lock_guard lock(coordinator_->mutex_);
  auto it = coordinator_->active_.find(lineage_id_);
  if (it != coordinator_->active_.end() && it->second == run_id_) coordinator_->active_.erase(it);
}

std::expected<LineageRunLease, RunConcurrencyError> LineageRunCoordinator::try_begin(const std::string& lineage_id,
                                                                                     const std::string& run_id) {
  std::lock_guard lock(mutex_);
  if (auto it = active_.find(lineage_id); it != active_.end()) {
    return std::unexpected(RunConcurrencyError{lineage_id, it->second});
  }
  active_.emplace(lineage_id, run_id);
  return LineageRunLease(lineage_id, run_id, shared_from_this());
}

std::optional<std::string> LineageRunCoordinator::active_run_id(const std::string& lineage_id) const {
  std::lock_guard lock(mutex_);
  auto it = active_.find(lineage_id);
  if (it == active_.end()) return std::nullopt;
  return it->second;
}

void RunConcurrentReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("code", code);
  w.member("lineage_id", lineage_id);
  w.member("active_run_id", active_run_id);
  w.end_object();
}

std::string http_run_id() {
  // Strictly increasing within the process, so that two runs started in one clock tick still
  // get different ids.
  static std::atomic<std::uint64_t> last{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::uint64_t now = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  std::uint64_t previous = last.load();
  std::uint64_t stamp = 0;
  do {
    stamp = std::max(now, previous + 1);
  } while (!last.compare_exchange_weak(previous, stamp));
  return "run-http-" + std::to_string(::getpid()) + "-" + std::to_string(stamp);
}

}  // namespace tesmar::cli::serve
