#include "cli/serve/evaluator_digest.hpp"

#include "cli/serve/responses.hpp"
#include "cli/serve/store_access.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::serve {

std::expected<std::optional<std::string>, ServeError> evaluator_digest_for_lineage(
    shell::store::ObservationStore& store, const std::string& lineage_id) {
  auto activation = from_store(store.committed_activation(lineage_id));
  if (!activation) return std::unexpected(activation.error());
  if (*activation) return std::optional<std::string>((*activation)->evaluator_digest);
  auto runs = from_store(store.list_run_invocations(lineage_id));
  if (!runs) return std::unexpected(runs.error());
  if (runs->empty()) return std::optional<std::string>{};
  return std::optional<std::string>(runs->front().evaluator_digest);
}

std::expected<std::optional<std::string>, ServeError> query_evaluator_digest(RequestContext& ctx,
                                                                             shell::store::ObservationStore& store,
                                                                             const std::string& lineage_id) {
  if (auto it = ctx.query().find("evaluator_digest"); it != ctx.query().end() && !core::text::is_blank(it->second)) {
    return std::optional<std::string>(it->second);
  }
  auto digest = evaluator_digest_for_lineage(store, lineage_id);
  if (!digest || *digest) return digest;
  auto written = write_error_response(
      ctx, 409, "evaluator.unavailable",
      "lineage '" + lineage_id + "' has no committed activation or completed run to select an evaluator_digest");
  if (!written) return std::unexpected(written.error());
  return std::optional<std::string>{};
}

}  // namespace tesmar::cli::serve
