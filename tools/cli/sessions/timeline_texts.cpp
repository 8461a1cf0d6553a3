#include "cli/sessions/timeline_texts.hpp"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "core/json/writer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::sessions {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (contains(text, p)) return true;
  }
  return false;
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (text.ends_with(p)) return true;
  }
  return false;
}

// The upper case of one character (the platform's Unicode case table; ASCII without one).
std::string upper(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  char32_t u = c;
  if (utf8 != static_cast<locale_t>(nullptr)) {
    u = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
  } else if (c >= 'a' && c <= 'z') {
    u = c - 32;
  }
  std::string out;
  core::text::append_utf8(out, u);
  return out;
}

std::string title_words(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto underscore = name.find('_', start);
    const std::string_view piece =
        name.substr(start, underscore == std::string_view::npos ? std::string_view::npos : underscore - start);
    if (!piece.empty()) {
      std::size_t length = 0;
      const auto first = core::text::decode_utf8(piece, &length);
      if (!out.empty()) out += ' ';
      if (first && length > 0) {
        out += upper(*first);
        out += piece.substr(length);
      } else {
        out += piece;
      }
    }
    if (underscore == std::string_view::npos) break;
    start = underscore + 1;
  }
  return out;
}

}  // namespace

std::string_view decision_outcome_text(DecisionOutcome outcome) {
  switch (outcome) {
    case DecisionOutcome::Accepted:
      return "accepted";
    case DecisionOutcome::Refuted:
      return "refuted";
    case DecisionOutcome::Approved:
      return "approved";
    case DecisionOutcome::Rejected:
      return "rejected";
    case DecisionOutcome::RequiresReview:
      return "requires_review";
  }
  return "accepted";
}

std::optional<DecisionOutcome> canonical_decision_outcome(std::string_view relation) {
  constexpr std::string_view kPrefix = "decision.";
  if (!relation.starts_with(kPrefix)) return std::nullopt;
  std::string_view second = relation.substr(kPrefix.size());
  second = second.substr(0, second.find('.'));
  if (second == "accepted") return DecisionOutcome::Accepted;
  if (second == "refuted") return DecisionOutcome::Refuted;
  if (second == "approved") return DecisionOutcome::Approved;
  if (second == "rejected") return DecisionOutcome::Rejected;
  if (second == "requires_review") return DecisionOutcome::RequiresReview;
  return std::nullopt;
}

std::optional<std::string> agent_session_decision_event_type(std::string_view relation) {
  if (auto outcome = canonical_decision_outcome(relation)) {
    switch (*outcome) {
      case DecisionOutcome::Accepted:
        return "chat.decision.accepted";
      case DecisionOutcome::Approved:
        return "chat.decision.ratified";
      case DecisionOutcome::RequiresReview:
        return "chat.decision.review_required";
      case DecisionOutcome::Refuted:
      case DecisionOutcome::Rejected:
        return "chat.decision.blocked";
    }
  }
  if (!contains(relation, ".decision.")) return std::nullopt;
  const std::string lower = core::text::to_ascii_lowercase(relation);
  if (ends_with_any(lower, {"_blocked", ".blocked", "_denied", ".denied"}) ||
      contains_any(lower, {"failed", "invalid", "refused", "rejected"})) {
    return "chat.decision.blocked";
  }
  if (ends_with_any(lower, {"_review_required", ".review_required"}) ||
      contains_any(lower, {"requires_review", "requires_manager_review"})) {
    return "chat.decision.review_required";
  }
  return "chat.decision.ratified";
}

std::string agent_session_timeline_fact_status(std::string_view event_type, std::string_view relation) {
  if (auto outcome = canonical_decision_outcome(relation)) {
    switch (*outcome) {
      case DecisionOutcome::Accepted:
      case DecisionOutcome::Approved:
        return "done";
      case DecisionOutcome::Refuted:
      case DecisionOutcome::Rejected:
        return "blocked";
      case DecisionOutcome::RequiresReview:
        return "waiting";
    }
  }
  const std::string text = core::text::to_ascii_lowercase(std::string(event_type) + " " + std::string(relation));
  if (contains_any(text, {"blocked", "denied", "failed", "invariant", "invalid", "refused", "rejected", "violation"})) {
    return "blocked";
  }
  if (contains(text, "proposal") || contains(text, "review_required")) return "waiting";
  return "done";
}

std::string agent_session_timeline_fact_event_type(const shell::manifest::TesmarAgentInterfaceConfig& interface,
                                                   std::string_view relation) {
  if (relation == interface.output_relation) return "chat.assistant_message";
  if (relation.starts_with("proposal.")) return "chat.proposal.received";
  if (auto decision = agent_session_decision_event_type(relation)) return *decision;
  if (contains(relation, ".invariant.") || relation.starts_with("invariant.")) return "chat.boundary.invariant";
  return "chat.fact.delta";
}

std::string agent_session_timeline_relation_event_kind(std::string_view relation) {
  const std::string r = core::text::to_ascii_lowercase(relation);
  if (r.starts_with("candidate.")) return "candidate";
  if (r.starts_with("proposal.")) return "proposal";
  if (contains(r, ".decision.") || r.starts_with("decision.")) return "decision";
  if (contains(r, ".invariant.") || r.starts_with("invariant.")) return "boundary";
  if (contains(r, "contradiction") || contains(r, "violation")) return "boundary";
  return "fact";
}

std::string agent_session_timeline_relation_title(std::string_view relation) {
  const auto dot = relation.rfind('.');
  std::string_view last = dot == std::string_view::npos ? relation : relation.substr(dot + 1);
  if (last.empty()) last = relation;
  return title_words(last);
}

std::string agent_session_timeline_observation_title(std::string_view kind) {
  std::string rest(kind);
  if (rest.starts_with("llm.")) {
    rest.erase(0, 4);
  } else if (rest.starts_with("chat.")) {
    rest.erase(0, 5);
  }
  for (auto& c : rest) {
    if (c == '.') c = '_';
  }
  return title_words(rest);
}

std::string compact_timeline_json(const core::json::Value& value) {
  if (value.is_string()) return value.as_string();
  return core::json::write_compact(value);
}

std::string compact_timeline_text(std::string_view text, std::size_t limit) {
  if (core::text::utf8_char_count(text) <= limit) return std::string(text);
  const std::size_t keep = limit >= 3 ? limit - 3 : 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < keep && bytes < text.size(); ++i) {
    const std::size_t n = core::text::utf8_sequence_length(text.substr(bytes));
    bytes += n == 0 ? 1 : n;
  }
  return std::string(text.substr(0, bytes)) + "...";
}

std::string agent_session_timeline_relation_value_detail(std::string_view relation, const core::json::Value& value) {
  return compact_timeline_text(std::string(relation) + " " + compact_timeline_json(value), 180);
}

std::string agent_session_timeline_observation_detail(std::string_view kind, std::string_view source,
                                                      const core::json::Value& payload) {
  return compact_timeline_text(
      std::string(kind) + " \xC2\xB7 " + std::string(source) + " \xC2\xB7 " + compact_timeline_json(payload), 180);
}

}  // namespace tesmar::cli::sessions
