// A publish's hosted export turned into a hosted inspection snapshot. The export is the hosted
// runtime's JSON of one lineage (observations, and optionally facts, intents, effects,
// provenance neighbourhoods and head figures); gaps are filled with fixed placeholders (an
// export of observations only gives one synthetic head fact with one synthetic neighbourhood),
// and an export that lags, names another head or whose evidence does not cover the selection is
// refused. Pure; the publish client uses the snapshot when this succeeds and goes on without
// one when it fails.
#pragma once

#include <expected>

#include "core/json/json.hpp"
#include "studio/hosted/selection.hpp"
#include "studio/hosted/state.hpp"

namespace tesmar::studio::hosted {

std::expected<HostedInspectionSnapshot, HostedStudioError> hosted_snapshot_from_live_export(
    const HostedLineageSelection& selection, const core::json::Value& hosted_export);

}  // namespace tesmar::studio::hosted
