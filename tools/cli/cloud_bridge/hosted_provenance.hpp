// The provenance of a hosted worldview: the Studio provenance route hands a request whose
// worldview is hosted to `handle_cloud_provenance`, which refreshes the hosted worldview, replays
// its observations in memory with the app's own evaluator, extracts the neighbourhood around the
// seed and, when the reader names a projection, narrows it to what the reader may see. Every
// answer carries the refresh summary beside the neighbourhood; nothing is written.
#pragma once

#include <cstdint>

#include "cli/cloud_bridge/cloud_commands.hpp"
#include "cli/serve/request_context.hpp"
#include "cli/workbench/worldview_selector.hpp"
#include "shell/provenance/neighborhood.hpp"

namespace tesmar::cli::cloud_bridge {

// Writes the 200 and 404 answers itself; every other failure is returned to the caller.
serve::HandlerResult handle_cloud_provenance(serve::RequestContext& ctx, const CloudCommands& commands,
                                             const workbench::StudioWorldviewSelector& selector,
                                             shell::provenance::ProvenanceNeighborhoodSeed seed, std::uint32_t radius);

}  // namespace tesmar::cli::cloud_bridge
