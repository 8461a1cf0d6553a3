#include "cli/studio_timeline_ordering/studio_timeline_ordering.hpp"

#include "core/json/writer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::studio_timeline_ordering {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

bool studio_timeline_is_decision_relation(std::string_view relation) {
  return relation.starts_with("decision.") || contains(relation, ".decision.");
}

bool studio_timeline_is_proposal_derived_fact_relation(std::string_view relation) {
  return contains(relation, ".policy.offer_") || contains(relation, ".policy.deal_");
}

std::uint8_t studio_timeline_phase(std::string_view event_type, const std::optional<std::string>& relation) {
  const std::string e = core::text::to_ascii_lowercase(event_type);
  const std::string r = relation ? core::text::to_ascii_lowercase(*relation) : std::string();
  if (contains(e, "boundary") || contains(r, ".invariant.") || r.starts_with("invariant.")) return 0;
  if (contains(e, "assistant_message") || contains(r, "assistant_message")) return 1;
  if (contains(e, "decision") || studio_timeline_is_decision_relation(r)) return 2;
  if (studio_timeline_is_proposal_derived_fact_relation(r)) return 3;
  if (contains(e, "proposal") || r.starts_with("proposal.")) return 4;
  if (contains(e, "effect") || r.starts_with("effect.")) return 5;
  if (contains(e, "intent") || r.starts_with("intent.")) return 6;
  if (contains(e, "message.appended")) return 7;
  return 8;
}

std::optional<std::string> timeline_scalar_string(const core::json::Value& value) {
  if (value.is_bool()) return std::string(value.as_bool() ? "true" : "false");
  if (value.is_number()) return core::json::write_compact(value);
  if (value.is_string()) return value.as_string();
  return std::nullopt;
}

std::optional<std::string> studio_timeline_semantic_group(const std::optional<std::string>& relation,
                                                          const core::json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_object()) {
    for (std::string_view key : {"message_id", "proposal_id", "request_id", "decision_id", "action_id"}) {
      const core::json::Value* member = value->find(key);
      if (!member) continue;
      auto text = timeline_scalar_string(*member);
      if (!text) continue;
      const std::string_view trimmed = core::text::trim(*text);
      if (trimmed.empty()) continue;
      return std::string(key) + ":" + std::string(trimmed);
    }
    return std::nullopt;
  }
  if (!value->is_array() || value->as_array().empty()) return std::nullopt;
  const std::string r = relation ? core::text::to_ascii_lowercase(*relation) : std::string();
  const bool message = contains(r, "assistant_reply") || r == "chat.user_message" || r == "chat.assistant_message";
  const bool eligible = message || r == "proposal.offer_suggested" || r == "proposal.deal_terms_suggested" ||
                        r.starts_with("decision.") || contains(r, ".decision.offer_") ||
                        contains(r, ".decision.deal_") || r.starts_with("sales.offer") || r.starts_with("sales.deal") ||
                        contains(r, ".sales.offer") || contains(r, ".sales.deal") || contains(r, ".sales.send_offer") ||
                        studio_timeline_is_proposal_derived_fact_relation(r) || contains(r, ".invariant.offer_") ||
                        r.starts_with("intent.offer_") || r.starts_with("intent.manager_review_");
  if (!eligible) return std::nullopt;
  const auto& tuple = value->as_array();
  const std::size_t s = tuple[0].is_string() && tuple[0].as_string().starts_with("atom:") ? 1 : 0;
  const std::size_t t = tuple.size() > 1 ? 1 : 0;
  if (s + t >= tuple.size()) return std::nullopt;
  auto text = timeline_scalar_string(tuple[s + t]);
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(message ? "message_id" : "proposal_id") + ":" + std::string(trimmed);
}

}  // namespace tesmar::cli::studio_timeline_ordering
