// The Studio job registry: every job that a Studio route runs within its own request (replay,
// verification, reconciliation, exports, cloud actions), with its state, progress, result and
// error, and one server-wide Studio event log of everything that happened to jobs. One mutex
// guards both; every change appends its event under the same lock, so the log's order is the
// order of the changes. Both are bounded, so a long-lived server's memory does not grow with its
// uptime: the log keeps its newest events (sequence numbers keep counting), and past the job
// limit the oldest finished job is forgotten (the oldest job at all when none has finished).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::serve {

enum class StudioJobState { Queued, Running, Succeeded, Failed, Cancelled };
std::string_view studio_job_state_text(StudioJobState state);

struct StudioJobProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 1;
  std::string label = "started";
};

struct StudioJobRecord {
  std::string job_id;
  std::string operation;
  StudioJobState state = StudioJobState::Running;
  StudioJobProgress progress;
  std::optional<core::json::Value> result;
  std::optional<std::string> error;
  // `result` and `error` are left out while absent.
  void write_json(core::json::Writer& w) const;
  core::json::Value to_json_value() const;
};

// One entry of the Studio event log; data stored unredacted (answers redact them).
struct StudioEventRecord {
  std::string event_type;
  core::json::Value data;
  std::uint64_t sequence = 0;
};

inline constexpr std::size_t kDefaultMaxStudioEvents = 1024;
inline constexpr std::size_t kDefaultMaxStudioJobs = 256;

class StudioJobRegistry {
 public:
  // Limits below one are taken as one.
  explicit StudioJobRegistry(std::size_t max_events = kDefaultMaxStudioEvents,
                             std::size_t max_jobs = kDefaultMaxStudioJobs);

  StudioJobRecord start_job(const std::string& operation);
  std::optional<StudioJobRecord> update_progress(const std::string& job_id, std::uint64_t current, std::uint64_t total,
                                                 const std::string& label);
  std::optional<StudioJobRecord> complete_job(const std::string& job_id, core::json::Value result);
  std::optional<StudioJobRecord> fail_job(const std::string& job_id, const std::string& error);
  // Marks the job cancelled with the reason as its error; the job's work is not stopped.
  std::optional<StudioJobRecord> cancel_job(const std::string& job_id, const std::string& reason);
  std::optional<StudioJobRecord> job(const std::string& job_id) const;
  void emit_diagnostic(const std::string& code, const std::string& message);
  void emit_event(const std::string& event_type, core::json::Value data);
  // Copies of at most `limit` events whose sequence number is above `after`, in log order.
  std::vector<StudioEventRecord> events_after(std::uint64_t after, std::uint64_t limit) const;

 private:
  void push_event(std::string event_type, core::json::Value data);  // lock held
  void forget_jobs_over_limit();                                    // lock held
  mutable std::mutex mutex_;
  std::size_t max_events_;
  std::size_t max_jobs_;
  std::map<std::string, StudioJobRecord, std::less<>> jobs_;
  std::deque<std::string> job_order_;  // job ids, oldest first
  std::uint64_t job_counter_ = 0;
  std::deque<StudioEventRecord> events_;
  std::uint64_t event_sequence_ = 0;
};

}  // namespace tesmar::cli::serve
