#include "cli/serve/jobs.hpp"

#include <algorithm>

namespace tesmar::cli::serve {
namespace {

std::uint64_t saturating_increment(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

core::json::Value job_event(const StudioJobRecord& record) {
  core::json::Object data;
  data.emplace("job", record.to_json_value());
  return data;
}

}  // namespace

std::string_view studio_job_state_text(StudioJobState state) {
  switch (state) {
    case StudioJobState::Queued:
      return "queued";
    case StudioJobState::Running:
      return "running";
    case StudioJobState::Succeeded:
      return "succeeded";
    case StudioJobState::Failed:
      return "failed";
    case StudioJobState::Cancelled:
      return "cancelled";
  }
  return "running";
}

void StudioJobRecord::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("job_id", job_id);
  w.member("operation", operation);
  w.member("state", studio_job_state_text(state));
  w.key("progress");
  w.begin_object();
  w.key("current");
  w.unsigned_integer(progress.current);
  w.key("total");
  w.unsigned_integer(progress.total);
  w.member("label", progress.label);
  w.end_object();
  if (result) w.member("result", *result);
  if (error) w.member("error", *error);
  w.end_object();
}

core::json::Value StudioJobRecord::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w);
  return w.take_value();
}

StudioJobRegistry::StudioJobRegistry(std::size_t max_events, std::size_t max_jobs)
    : max_events_(std::max<std::size_t>(max_events, 1)), max_jobs_(std::max<std::size_t>(max_jobs, 1)) {}

void StudioJobRegistry::push_event(std::string event_type, core::json::Value data) {
  event_sequence_ = saturating_increment(event_sequence_);
  events_.push_back({std::move(event_type), std::move(data), event_sequence_});
  while (events_.size() > max_events_) events_.pop_front();
}

void StudioJobRegistry::forget_jobs_over_limit() {
  while (jobs_.size() > max_jobs_) {
    auto victim = std::ranges::find_if(job_order_, [&](const std::string& id) {
      const auto it = jobs_.find(id);
      return it == jobs_.end() || it->second.state != StudioJobState::Running;
    });
    if (victim == job_order_.end()) victim = job_order_.begin();
    jobs_.erase(*victim);
    job_order_.erase(victim);
  }
}

StudioJobRecord StudioJobRegistry::start_job(const std::string& operation) {
  std::lock_guard lock(mutex_);
  job_counter_ = saturating_increment(job_counter_);
  StudioJobRecord record;
  record.job_id = "job-" + std::to_string(job_counter_);
  record.operation = operation;
  jobs_.insert_or_assign(record.job_id, record);
  job_order_.push_back(record.job_id);
  forget_jobs_over_limit();
  push_event("job.started", job_event(record));
  return record;
}

std::optional<StudioJobRecord> StudioJobRegistry::update_progress(const std::string& job_id, std::uint64_t current,
                                                                  std::uint64_t total, const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  it->second.progress = {current, total, label};
  push_event("job.progress", job_event(it->second));
  return it->second;
}

std::optional<StudioJobRecord> StudioJobRegistry::complete_job(const std::string& job_id, core::json::Value result) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  it->second.state = StudioJobState::Succeeded;
  it->second.progress.current = it->second.progress.total;
  it->second.result = std::move(result);
  push_event("job.completed", job_event(it->second));
  return it->second;
}

std::optional<StudioJobRecord> StudioJobRegistry::fail_job(const std::string& job_id, const std::string& error) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  it->second.state = StudioJobState::Failed;
  it->second.error = error;
  push_event("job.failed", job_event(it->second));
  return it->second;
}

std::optional<StudioJobRecord> StudioJobRegistry::cancel_job(const std::string& job_id, const std::string& reason) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  it->second.state = StudioJobState::Cancelled;
  it->second.error = reason;
  core::json::Object data;
  data.emplace("job", it->second.to_json_value());
  data.emplace("reason", reason);
  push_event("job.cancelled", std::move(data));
  return it->second;
}

std::optional<StudioJobRecord> StudioJobRegistry::job(const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

void StudioJobRegistry::emit_diagnostic(const std::string& code, const std::string& message) {
  std::lock_guard lock(mutex_);
  core::json::Object data;
  data.emplace("code", code);
  data.emplace("message", message);
  data.emplace("severity", "error");
  push_event("diagnostic.emitted", std::move(data));
}

void StudioJobRegistry::emit_event(const std::string& event_type, core::json::Value data) {
  std::lock_guard lock(mutex_);
  push_event(event_type, std::move(data));
}

std::vector<StudioEventRecord> StudioJobRegistry::events_after(std::uint64_t after, std::uint64_t limit) const {
  std::lock_guard lock(mutex_);
  std::vector<StudioEventRecord> out;
  // Sequence numbers are dense in log order (the log drops only its oldest), so the first event
  // after `after` sits `after - first + 1` places in.
  if (events_.empty()) return out;
  const std::uint64_t first = events_.front().sequence;
  const std::uint64_t skip = after < first ? 0 : after - first + 1;
  const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(skip, events_.size()));
  for (std::size_t i = start; i < events_.size() && out.size() < limit; ++i) {
    if (events_[i].sequence > after) out.push_back(events_[i]);
  }
  return out;
}

}  // namespace tesmar::cli::serve
