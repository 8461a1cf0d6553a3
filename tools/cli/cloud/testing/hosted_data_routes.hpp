// The runtime-data routes of the hosted-service stand-in (test-only): a runtime cell that keeps
// the observations posted to it per app, environment and lineage and exports them back, and the
// management plane's Managed Cloud V1 readiness answer. Cell routes accept only runtime tokens
// the stand-in issued; the readiness route only the session token.
#pragma once

#include "cli/cloud/testing/stand_in.hpp"

namespace tesmar::cli::app::cloud::testing {

// POST /v0/apps/{app}/envs/{environment}/observe   -> 202 {"observation_id", "observed_at"}
// GET  /v0/apps/{app}/envs/{environment}/export?lineage_id=...
//                                                  -> 200 {"observations": [...], "hosted_export_digest", ...}
// GET  /api/v0/managed-cloud/v1/readiness?organization_id=...  -> 200 {"readiness": {...}}
void install_hosted_data_routes(HostedStandIn& stand_in);

}  // namespace tesmar::cli::app::cloud::testing
