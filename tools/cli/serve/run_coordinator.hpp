// The lineage run coordinator: at most one server-started run per lineage. Every route that
// runs a lineage until it is quiescent (the run route, the webhook and chat adapters, agent
// chat) takes the lineage's lease first and releases it when the run command returns; a second
// request for a busy lineage is refused at once with the holder's run id, never queued. The
// one-round refresh after an append takes no lease; runs started outside the server take none.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json/writer.hpp"

namespace tesmar::cli::serve {

class LineageRunCoordinator;

// The right to run one lineage; releasing it twice does nothing, destroying it releases it.
class LineageRunLease {
 public:
  LineageRunLease(LineageRunLease&& other) noexcept;
  LineageRunLease& operator=(LineageRunLease&&) = delete;
  LineageRunLease(const LineageRunLease&) = delete;
  ~LineageRunLease() { release(); }

  const std::string& lineage_id() const { return lineage_id_; }
  const std::string& run_id() const { return run_id_; }
  // Removes the lineage's entry only while it still names this lease's run.
  void release();

 private:
  friend class LineageRunCoordinator;
  LineageRunLease(std::string lineage_id, std::string run_id, std::shared_ptr<LineageRunCoordinator> coordinator)
      : lineage_id_(std::move(lineage_id)), run_id_(std::move(run_id)), coordinator_(std::move(coordinator)) {}
  std::string lineage_id_;
  std::string run_id_;
  std::shared_ptr<LineageRunCoordinator> coordinator_;
  bool released_ = false;
};

struct RunConcurrencyError {
  std::string lineage_id;
  std::string active_run_id;
};

// The 409 body: {"code": "run.concurrent", "lineage_id", "active_run_id"}.
struct RunConcurrentReceipt {
  std::string code = "run.concurrent";
  std::string lineage_id;
  std::string active_run_id;
  explicit RunConcurrentReceipt(RunConcurrencyError e)
      : lineage_id(std::move(e.lineage_id)), active_run_id(std::move(e.active_run_id)) {}
  void write_json(core::json::Writer& w) const;
};

class LineageRunCoordinator : public std::enable_shared_from_this<LineageRunCoordinator> {
 public:
  static std::shared_ptr<LineageRunCoordinator> create() {
    return std::shared_ptr<LineageRunCoordinator>(new LineageRunCoordinator());
  }

  std::expected<LineageRunLease, RunConcurrencyError> try_begin(const std::string& lineage_id,
                                                                const std::string& run_id);
  std::optional<std::string> active_run_id(const std::string& lineage_id) const;

 private:
  friend class LineageRunLease;
  LineageRunCoordinator() = default;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> active_;
};

// "run-http-{process id}-{nanoseconds since the Unix epoch}" (0 before the epoch).
std::string http_run_id();

}  // namespace tesmar::cli::serve
