#include "cli/sessions/session_auth.hpp"

#include <algorithm>

#include "cli/serve/evaluator_digest.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/sessions/json_fields.hpp"
#include "cli/workbench/checkpoint_state.hpp"
#include "core/json/reader.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::canonical::CanonicalValue;
using shell::manifest::TesmarAgentSessionLifecycleState;

int lifecycle_rank(TesmarAgentSessionLifecycleState s) {
  switch (s) {
    case TesmarAgentSessionLifecycleState::Revoked:
      return 0;
    case TesmarAgentSessionLifecycleState::Ended:
      return 1;
    case TesmarAgentSessionLifecycleState::Paused:
      return 2;
    case TesmarAgentSessionLifecycleState::Active:
      return 3;
  }
  return 3;
}

struct AuthorizationText {
  std::string state;
  std::string detail;
};

AuthorizationText agent_session_authorization_detail(bool start_required, bool start_present, bool visible,
                                                     const AgentSessionAuthenticationReceipt& authentication,
                                                     bool has_write_policy) {
  if (start_required && !start_present) {
    return {"not_started", "No session-start observation is present for the current actor and session."};
  }
  if (!visible) return {"denied", "Current projected facts do not authorize this actor for the session."};
  if (authentication.required && !authentication.authenticated) return {"unauthenticated", authentication.detail};
  if (has_write_policy) return {"authorized", "Current projected facts authorize this actor for the session."};
  return {"policy_unavailable", "The session is readable, but the interface does not declare a write policy."};
}

// Steps 6 and 7 of both builders: the write policy, the access relation and the three receipts.
std::expected<void, ServeError> fill_access(const std::filesystem::path& app_dir,
                                            const ResolvedAgentInterface& resolved, const ProjectionActorContext& actor,
                                            const SessionValues& ids,
                                            const std::vector<shell::evaluator::MaterializedFact>& facts, bool visible,
                                            AgentSessionAuthReceipt& receipt) {
  const auto& interface = resolved.interface;
  receipt.write_policy_id = interface.write_policy ? interface.write_policy : resolved.agent.write_policy;
  auto access_relation = agent_session_access_relation(app_dir, interface);
  if (!access_relation) return std::unexpected(access_relation.error());
  auto authentication = agent_session_authentication_receipt(interface, actor, ids, facts, visible);
  if (!authentication) return std::unexpected(authentication.error());
  auto lifecycle = agent_session_lifecycle_receipt(interface, actor, ids, facts, visible, receipt.start.required,
                                                   receipt.start.present);
  if (!lifecycle) return std::unexpected(lifecycle.error());
  receipt.authentication = std::move(*authentication);
  receipt.lifecycle = std::move(*lifecycle);
  const auto text = agent_session_authorization_detail(receipt.start.required, receipt.start.present, visible,
                                                       receipt.authentication, receipt.write_policy_id.has_value());
  const bool access = visible && (!receipt.start.required || receipt.start.present);
  auto& auth = receipt.auth;
  auth.state = text.state;
  auth.detail = text.detail;
  auth.readable = access && (receipt.authentication.authenticated || !receipt.authentication.required ||
                             receipt.authentication.allow_unauthenticated_read);
  auth.authorized = access && receipt.authentication.authenticated && receipt.write_policy_id.has_value();
  auth.sendable = auth.authorized;
  auth.access_relation = std::move(*access_relation);
  auth.write_policy_id = receipt.write_policy_id;
  return {};
}

void fill_urls(AgentSessionAuthReceipt& receipt) {
  const std::string base = agent_chat_session_base_path(receipt.agent_id, receipt.interface_id, receipt.session_id);
  receipt.transcript_url = base + "/transcript";
  receipt.timeline_url = base + "/timeline";
  receipt.events_url = base + "/events?since=head:" + std::to_string(receipt.latest_head);
  receipt.provenance_url = base + "/provenance";
}

}  // namespace

void AgentSessionAuthenticationReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("state", state);
  bool_member(w, "authenticated", authenticated);
  bool_member(w, "required", required);
  bool_member(w, "allow_unauthenticated_read", allow_unauthenticated_read);
  w.member("detail", detail);
  nullable_member(w, "relation", relation);
  nullable_member(w, "projection_id", projection_id);
  w.end_object();
}

void AgentSessionLifecycleReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("state", state);
  w.member("detail", detail);
  nullable_member(w, "evidence_relation", evidence_relation);
  nullable_member(w, "evidence_state", evidence_state);
  w.end_object();
}

void AgentSessionAuthorizationReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("state", state);
  bool_member(w, "authorized", authorized);
  bool_member(w, "readable", readable);
  bool_member(w, "sendable", sendable);
  w.member("detail", detail);
  nullable_member(w, "access_relation", access_relation);
  nullable_member(w, "write_policy_id", write_policy_id);
  w.end_object();
}

void AgentSessionTargetReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("target_kind", target_kind);
  w.member("lineage_id", lineage_id);
  nullable_member(w, "worldview_id", worldview_id);
  nullable_member(w, "evaluator_digest", evaluator_digest);
  w.end_object();
}

void AgentSessionAuthReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("agent_id", agent_id);
  w.member("interface_id", interface_id);
  w.member("session_id", session_id);
  w.member("lineage_id", lineage_id);
  w.member("target_kind", target_kind);
  u64_member(w, "latest_head", latest_head);
  w.key("target");
  target.write_json(w);
  w.key("lifecycle");
  lifecycle.write_json(w);
  w.key("authentication");
  authentication.write_json(w);
  w.key("auth");
  auth.write_json(w);
  w.key("start");
  start.write_json(w);
  bool_member(w, "transcript_available", transcript_available);
  nullable_member(w, "write_policy_id", write_policy_id);
  w.member("projection_id", projection_id);
  w.member("output_relation", output_relation);
  w.member("transcript_url", transcript_url);
  w.member("timeline_url", timeline_url);
  w.member("events_url", events_url);
  w.member("provenance_url", provenance_url);
  w.end_object();
}

std::expected<AgentSessionAuthenticationReceipt, ServeError> agent_session_authentication_receipt(
    const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor, const SessionValues& ids,
    const std::vector<shell::evaluator::MaterializedFact>& facts, bool visible) {
  AgentSessionAuthenticationReceipt r;
  if (!interface.session_authentication) {
    r.state = "not_required";
    r.authenticated = true;
    r.detail = "This interface does not require separate session authentication evidence.";
    return r;
  }
  const auto& declared = *interface.session_authentication;
  bool evidence = false;
  if (declared.relation) {
    auto present = session_contract_relation_present(*declared.relation, declared.args, actor, ids, facts);
    if (!present) return std::unexpected(present.error());
    evidence = *present;
  } else {
    evidence = visible && declared.projection.has_value();
  }
  if (evidence) {
    r.state = "authenticated";
    r.authenticated = true;
    r.detail = "Declared session authentication evidence is present in the selected target.";
  } else if (declared.required) {
    r.state = "unauthenticated";
    r.authenticated = false;
    r.detail = "Declared session authentication evidence is missing in the selected target.";
  } else {
    r.state = "not_required";
    r.authenticated = true;
    r.detail = "Session authentication evidence is optional for this interface.";
  }
  r.required = declared.required;
  r.allow_unauthenticated_read = declared.allow_unauthenticated_read;
  r.relation = declared.relation;
  r.projection_id = declared.projection;
  return r;
}

std::expected<AgentSessionLifecycleReceipt, ServeError> agent_session_lifecycle_receipt(
    const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor, const SessionValues& ids,
    const std::vector<shell::evaluator::MaterializedFact>& facts, bool visible, bool start_required,
    bool start_present) {
  AgentSessionLifecycleReceipt r;
  if (!interface.session_lifecycle) {
    if (visible) {
      r.state = "active";
      r.detail = "No session_lifecycle contract is declared; active is inferred from current visibility.";
    } else if (start_required && start_present) {
      r.state = "revoked";
      r.detail = "No session_lifecycle contract is declared; a started but unreadable session is treated as revoked.";
    } else {
      r.state = "ended";
      r.detail = "No current session lifecycle evidence is available.";
    }
    r.evidence_state = r.state;
    return r;
  }
  std::vector<const shell::manifest::TesmarAgentInterfaceSessionLifecycleStateConfig*> present;
  for (const auto& entry : interface.session_lifecycle->states) {
    auto holds = session_contract_relation_present(entry.relation, entry.args, actor, ids, facts);
    if (!holds) return std::unexpected(holds.error());
    if (*holds) present.push_back(&entry);
  }
  if (present.empty()) {
    r.state = "ended";
    r.detail = "No declared lifecycle state relation is currently projected for this session.";
    return r;
  }
  std::stable_sort(present.begin(), present.end(),
                   [](const auto* a, const auto* b) { return lifecycle_rank(a->state) < lifecycle_rank(b->state); });
  const auto& winner = *present.front();
  r.state = std::string(shell::manifest::label(winner.state));
  r.detail = "Lifecycle is derived from relation '" + winner.relation + "' for this session.";
  r.evidence_relation = winner.relation;
  r.evidence_state = r.state;
  return r;
}

std::expected<AgentSessionAuthReceipt, ServeError> build_local_agent_session_auth_receipt(
    const std::filesystem::path& app_dir, const std::string& agent_id, const std::string& interface_id,
    const ResolvedAgentInterface& resolved, const ProjectionActorContext& actor, const std::string& session_id) {
  const auto& interface = resolved.interface;
  auto lineage = agent_interface_lineage_id(interface, session_id);
  if (!lineage) return std::unexpected(lineage.error());
  AgentSessionAuthReceipt receipt;
  receipt.agent_id = agent_id;
  receipt.interface_id = interface_id;
  receipt.session_id = session_id;
  receipt.lineage_id = *lineage;
  receipt.target_kind = "local_lineage";
  receipt.projection_id = interface.projection;
  receipt.output_relation = interface.output_relation;
  auto store = serve::open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  auto record = store->lineage_optional(*lineage);
  if (!record) return std::unexpected(serve::store_error(std::move(record.error())));
  const std::uint64_t head = *record ? (*record)->head_observation_id : 0;
  receipt.latest_head = head;
  const std::string base = agent_chat_session_base_path(agent_id, interface_id, session_id);
  if (interface.session_start) {
    auto start_lineage =
        agent_session_start_lineage_id(session_scoped(interface), interface.session_start->append_target, session_id);
    if (!start_lineage) return std::unexpected(start_lineage.error());
    auto evidence =
        agent_chat_session_start_evidence_for_lineage(app_dir, *start_lineage, base, interface, actor, session_id);
    if (!evidence) return std::unexpected(evidence.error());
    receipt.start = std::move(*evidence);
  }
  std::vector<shell::evaluator::MaterializedFact> facts;
  std::optional<std::string> digest;
  if (head > 0) {
    auto found = serve::evaluator_digest_for_lineage(*store, *lineage);
    if (!found) return std::unexpected(found.error());
    digest = std::move(*found);
    if (digest) {
      auto state = workbench::current_checkpoint_state_for_lineage(app_dir, *store, *lineage, *digest, head);
      if (!state) return std::unexpected(state.error());
      facts = std::move(state->facts);
    }
  }
  bool visible = false;
  if (head > 0) {
    std::vector<std::pair<std::string, CanonicalValue>> pairs;
    for (const auto& f : facts) pairs.emplace_back(f.relation, f.value);
    auto seen = agent_chat_session_visible_from_access_facts(
        app_dir, interface, actor, session_id, serve::active_materialized_access_fact_keys_for_projection(pairs));
    if (!seen) return std::unexpected(seen.error());
    visible = *seen;
  }
  const SessionValues ids{agent_id, interface_id, session_id, *lineage};
  if (auto ok = fill_access(app_dir, resolved, actor, ids, facts, visible, receipt); !ok) {
    return std::unexpected(ok.error());
  }
  receipt.target = AgentSessionTargetReceipt{"local_lineage", *lineage, std::nullopt, digest};
  receipt.transcript_available =
      receipt.auth.readable && interface.type == shell::manifest::TesmarAgentInterfaceType::Chat;
  fill_urls(receipt);
  return receipt;
}

std::string agent_session_title(const std::string& interface_id) {
  if (interface_id == "customer_chat" || interface_id == "customer_chat_requires_auth") return "Chat session";
  if (interface_id == "extraction_review_handoff") return "Review handoff session";
  std::string title = interface_id;
  std::replace(title.begin(), title.end(), '_', ' ');
  return title + " session";
}

std::optional<std::string> start_observation_session_id_for_actor(
    const shell::store::Observation& observation, const shell::manifest::TesmarAgentInterfaceSessionStartConfig& start,
    const ProjectionActorContext& actor) {
  if (observation.kind != start.observation_kind) return std::nullopt;
  const std::string* actor_key = nullptr;
  const std::string* session_key = nullptr;
  const std::string* actor_session_key = nullptr;
  for (const auto& b : start.payload_bindings) {
    if (!actor_key && b.value == "actor.actor_id") actor_key = &b.field;
    if (!session_key && b.value == "session.session_id") session_key = &b.field;
    if (!actor_session_key && b.value == "actor.session_id") actor_session_key = &b.field;
  }
  if (!session_key) session_key = actor_session_key;
  if (!actor_key || !session_key || !actor.actor_id) return std::nullopt;
  auto payload = core::json::parse(observation.payload);
  if (!payload) return std::nullopt;
  if (string_member(*payload, *actor_key) != actor.actor_id) return std::nullopt;
  auto session = string_member(*payload, *session_key);
  if (!session || !validate_agent_chat_session_id(*session)) return std::nullopt;
  return session;
}

}  // namespace tesmar::cli::sessions
