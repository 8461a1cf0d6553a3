#include "cli/sessions/chat_provenance.hpp"

#include "cli/app/provenance.hpp"
#include "cli/serve/evaluator_digest.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/projection_provenance.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/store_access.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::sessions {

std::string agent_session_fact_semantic_identity(const shell::ledger::FactPlaneEntryRecord& entry) {
  return "relation-value:" + entry.relation + ":" + entry.value.to_json();
}

std::map<std::string, shell::ledger::FactPlaneEntryRecord, std::less<>> agent_session_committed_fact_entries(
    const std::vector<shell::ledger::FactPlaneEntryRecord>& entries) {
  std::map<std::string, shell::ledger::FactPlaneEntryRecord, std::less<>> out;
  for (const auto& e : entries) {
    if (e.change != shell::ledger::AuditPlaneChange::Add) continue;
    out.insert_or_assign("fact-id:" + e.subject_id, e);
    out.insert_or_assign(agent_session_fact_semantic_identity(e), e);
  }
  return out;
}

std::expected<void, ServeError> ensure_agent_chat_fact_seed_visible(const std::filesystem::path& app_dir,
                                                                    const TesmarAgentInterfaceConfig& interface,
                                                                    const ProjectionActorContext& actor,
                                                                    const std::string& lineage_id,
                                                                    const std::string& evaluator_digest,
                                                                    const std::string& fact_id, std::uint64_t head) {
  std::vector<shell::ledger::FactPlaneEntryRecord> rows;
  {
    auto store = serve::open_app_store(app_dir);
    if (!store) return std::unexpected(store.error());
    auto read = serve::from_store(shell::ledger::read_fact_plane(*store, lineage_id, evaluator_digest, 0, head));
    if (!read) return std::unexpected(read.error());
    rows = std::move(*read);
  }
  auto visible = serve::apply_fact_projection(app_dir, interface.projection, actor, std::move(rows));
  if (!visible) return std::unexpected(visible.error());
  for (const auto& row : *visible) {
    if (row.subject_id == fact_id && row.relation == interface.output_relation &&
        row.change == shell::ledger::AuditPlaneChange::Add) {
      return {};
    }
  }
  return std::unexpected(
      ServeError{ServeError::ProjectionDenied{"chat provenance seed is not visible through this agent interface"}});
}

serve::HandlerResult handle_agent_chat_provenance(serve::RequestContext& ctx, const std::string& agent_id,
                                                  const std::string& interface_id, const std::string& raw_session) {
  const auto& app_dir = ctx.state.app_dir;
  auto session_id = validate_agent_chat_session_id(raw_session);
  if (!session_id) return std::unexpected(session_id.error());
  auto resolved = resolve_agent_chat_interface(app_dir, agent_id, interface_id);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& interface = resolved->interface;
  auto actor =
      actor_context_for_agent_chat_session(ctx.request.headers, ctx.state.allow_local_auth_fixture, *session_id);
  if (!actor) return std::unexpected(actor.error());
  auto lineage = agent_interface_lineage_id(interface, *session_id);
  if (!lineage) return std::unexpected(lineage.error());
  const http::QueryParams& query = ctx.query();
  auto seed = serve::provenance_seed_from_params(query);
  if (!seed) {
    return serve::write_error_response(ctx, 400, "query.missing_parameter",
                                       "chat provenance requires fact_id for a visible assistant message");
  }
  const auto fact = serve::non_empty_param(query, "fact_id");
  if (!fact) {
    return serve::write_error_response(ctx, 400, "query.invalid_parameter",
                                       "chat provenance currently accepts fact_id seeds only");
  }
  auto radius = serve::parse_optional_u32_param(query, "radius");
  if (!radius) return std::unexpected(radius.error());
  if (*radius && **radius > kMaxProvenanceRadius) {
    return std::unexpected(serve::invalid_query_parameter(
        "radius", query.at("radius"), "an unsigned integer of at most " + std::to_string(kMaxProvenanceRadius)));
  }
  std::uint64_t head = 0;
  std::string digest;
  {
    auto store = serve::open_app_store(app_dir);
    if (!store) return std::unexpected(store.error());
    auto record = serve::from_store(store->lineage(*lineage));
    if (!record) return std::unexpected(record.error());
    head = record->head_observation_id;
    auto chosen = serve::query_evaluator_digest(ctx, *store, *lineage);
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return {};
    digest = std::move(**chosen);
  }
  if (auto ok = ensure_agent_chat_fact_seed_visible(app_dir, interface, *actor, *lineage, digest, *fact, head); !ok) {
    return std::unexpected(ok.error());
  }
  auto neighborhood = app::execute_extract_provenance_neighborhood(
      app_dir, shell::provenance::ProvenanceNeighborhoodSeed::fact(*fact), radius->value_or(2), *lineage);
  if (!neighborhood) {
    const std::string text = app::message(neighborhood.error());
    if (text.find("does not exist in the committed") != std::string::npos) {
      return serve::write_error_response(ctx, 404, "provenance.seed_not_found", text);
    }
    return serve::write_error_answer(ctx, serve::app_error_to_http(neighborhood.error()));
  }
  auto filtered = serve::filter_provenance_neighborhood_for_projection(app_dir, *lineage, digest, interface.projection,
                                                                       *actor, std::move(*neighborhood));
  if (!filtered) return std::unexpected(filtered.error());
  return serve::write_json_response(ctx, 200, *filtered);
}

}  // namespace tesmar::cli::sessions
