// Which evaluator digest a lineage read works under: the fact plane, intent plane, effect
// ledger and checkpoints of a lineage are kept per evaluator digest, so after an ontology
// change one lineage holds rows of several evaluators. The request may name one; otherwise the
// lineage's committed activation decides, and for a lineage never activated its latest run.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cli/serve/request_context.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::serve {

// The digest of the committed activation, else of the most recently started run, else none.
std::expected<std::optional<std::string>, ServeError> evaluator_digest_for_lineage(
    shell::store::ObservationStore& store, const std::string& lineage_id);

// The query's "evaluator_digest" when not blank, else `evaluator_digest_for_lineage`. When
// there is none, answers 409 "evaluator.unavailable" itself and gives none: the caller then
// ends its handler without writing anything more.
std::expected<std::optional<std::string>, ServeError> query_evaluator_digest(RequestContext& ctx,
                                                                             shell::store::ObservationStore& store,
                                                                             const std::string& lineage_id);

}  // namespace tesmar::cli::serve
