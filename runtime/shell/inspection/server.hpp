// The listening side of the inspection API: a loopback TCP port that a running `dev` session
// advertises in its descriptor file. Each admitted connection is served on a thread of its own
// (at most eight at once; the ninth gets a backpressure answer); the session's handler answers
// the decoded request and the answer goes back rendered through the session's redaction policy.
// Every request must carry the access token of the descriptor, which only the descriptor's owner
// can read. The server knows nothing of sessions, apps or commands: all of that is the handler's.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "shell/inspection/descriptor.hpp"
#include "shell/inspection/inspection_error.hpp"
#include "shell/inspection/wire.hpp"
#include "shell/redaction/redaction_policy.hpp"

namespace tesmar::shell::inspection {

inline constexpr unsigned kMaxInFlightRequests = 8;
// Requests beyond this size are refused while they are read: the largest command is a few
// hundred bytes, and a client is only known to hold the token once its whole request is in.
inline constexpr std::size_t kMaxRequestBytes = 1u << 20;
// The whole request must arrive within this time, however its bytes are paced.
inline constexpr std::chrono::milliseconds kRequestReadDeadline{10'000};

struct InspectionServerLimits {
  std::size_t max_request_bytes = kMaxRequestBytes;
  std::chrono::milliseconds request_read_deadline = kRequestReadDeadline;
};

// Called on request threads, several at once: serialising access to the session is its task.
// A failure is an `inspection_response::Error` answer.
using InspectionHandler =
    std::function<std::pair<InspectionProtocolContext, InspectionResponse>(const InspectionRequest&)>;

// One unit of the in-flight counter; given back when destroyed.
class AdmissionSlot {
 public:
  explicit AdmissionSlot(std::shared_ptr<std::atomic<unsigned>> counter) : counter_(std::move(counter)) {}
  AdmissionSlot(AdmissionSlot&& other) noexcept = default;
  AdmissionSlot& operator=(AdmissionSlot&&) = delete;
  ~AdmissionSlot() {
    if (counter_) counter_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<unsigned>> counter_;
};
std::optional<AdmissionSlot> try_admit_inspection_request(const std::shared_ptr<std::atomic<unsigned>>& in_flight);

class InspectionServer {
 public:
  struct Shared;

  // Binds 127.0.0.1 on a free port, writes the descriptor (mode 0600, with a fresh access
  // token) and starts the accept thread.
  [[nodiscard]] static std::expected<std::unique_ptr<InspectionServer>, InspectionApiError> start_with_redaction(
      const std::filesystem::path& app_dir, std::string app_id, std::string session_id, std::string started_at,
      InspectionProtocolContext context, redaction::RedactionPolicy policy, InspectionHandler handler,
      InspectionServerLimits limits = {});

  InspectionServer(const InspectionServer&) = delete;
  InspectionServer& operator=(const InspectionServer&) = delete;
  ~InspectionServer() { stop(); }

  const InspectionDescriptor& descriptor() const { return descriptor_; }
  const std::filesystem::path& descriptor_path() const { return descriptor_path_; }

  // Stops accepting, joins the accept thread and removes the descriptor when it is still this
  // server's own. Running request threads finish on their own. A second call does nothing.
  void stop();

 private:
  InspectionServer() = default;
  InspectionDescriptor descriptor_;
  std::filesystem::path descriptor_path_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread accept_thread_;
};

}  // namespace tesmar::shell::inspection
