#include "shell/ledger/records.hpp"

#include <array>

namespace tesmar::shell::ledger {

namespace {
constexpr std::array<std::string_view, 6> kRequestStatus = {"admitted",           "started", "succeeded", "failed",
                                                            "reconcile_required", "blocked"};
constexpr std::array<std::string_view, 6> kAttemptState = {"admitted", "started",         "succeeded",
                                                           "failed",   "retry_scheduled", "reconcile_required"};
constexpr std::array<std::string_view, 4> kTerminalKind = {"succeeded", "permanent_failure", "transient_failure",
                                                           "crash_recovered"};
constexpr std::array<std::string_view, 2> kRetryClass = {"safe_auto_retry", "manual_reconcile"};
constexpr std::array<std::string_view, 3> kResolution = {"succeeded", "failed", "retry"};

template <typename E, std::size_t N>
std::optional<E> parse_in(const std::array<std::string_view, N>& texts, std::string_view t) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == t) return static_cast<E>(i);
  }
  return std::nullopt;
}
}  // namespace

std::string_view text(EffectRequestStatus v) { return kRequestStatus[static_cast<std::size_t>(v)]; }
std::string_view text(EffectAttemptState v) { return kAttemptState[static_cast<std::size_t>(v)]; }
std::string_view text(EffectTerminalKind v) { return kTerminalKind[static_cast<std::size_t>(v)]; }
std::string_view text(EffectRetryClass v) { return kRetryClass[static_cast<std::size_t>(v)]; }
std::string_view text(EffectReconcileResolution v) { return kResolution[static_cast<std::size_t>(v)]; }

std::optional<EffectRequestStatus> parse_request_status(std::string_view t) {
  return parse_in<EffectRequestStatus>(kRequestStatus, t);
}
std::optional<EffectAttemptState> parse_attempt_state(std::string_view t) {
  return parse_in<EffectAttemptState>(kAttemptState, t);
}
std::optional<EffectTerminalKind> parse_terminal_kind(std::string_view t) {
  return parse_in<EffectTerminalKind>(kTerminalKind, t);
}
std::optional<EffectRetryClass> parse_retry_class(std::string_view t) {
  return parse_in<EffectRetryClass>(kRetryClass, t);
}
std::optional<EffectReconcileResolution> parse_reconcile_resolution(std::string_view t) {
  return parse_in<EffectReconcileResolution>(kResolution, t);
}

std::string effect_attempt_id(std::string_view request_id, std::uint32_t attempt_no) {
  std::string out(request_id);
  out += '#';
  out += std::to_string(attempt_no);
  return out;
}

std::optional<std::pair<std::string, std::uint32_t>> parse_effect_attempt_id(std::string_view t) {
  auto hash = t.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  auto rest = t.substr(hash + 1);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : rest) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return std::pair<std::string, std::uint32_t>{std::string(t.substr(0, hash)), static_cast<std::uint32_t>(n)};
}

}  // namespace tesmar::shell::ledger
