// Decoding of the display records that reach the Studio as JSON: `DerivedFact` with every record
// inside it, `IntentLifecycle` and `EffectAuditEntry` (the hosted evidence export carries them).
// Keys are the field names, in any order; keys a record does not define are skipped; a repeated
// key, a missing required key, a value of the wrong JSON type or a variant name outside its
// enumeration fails the whole decode with the JSON reader's message. Enumerations are written as
// their variant names ("Completed", "Derived"), or as an object whose single key is the name and
// whose value is null. The Studio never writes these records as JSON.
#pragma once

#include <string_view>
#include <vector>

#include "studio/json_read/record_read.hpp"
#include "studio/model/execution.hpp"
#include "studio/model/read_model.hpp"

namespace tesmar::studio::model {

using json_read::Read;
using json_read::Value;

Read<EffectStatus> effect_status_from_json(const Value& v);
Read<IntentPhase> intent_phase_from_json(const Value& v);
Read<ObservationRef> observation_ref_from_json(const Value& v);
Read<Provenance> provenance_from_json(const Value& v);
Read<DerivedFact> derived_fact_from_json(const Value& v);
Read<std::vector<DerivedFact>> derived_facts_from_json(const Value& v);
Read<IntentLifecycle> intent_lifecycle_from_json(const Value& v);
Read<EffectAuditEntry> effect_audit_entry_from_json(const Value& v);

}  // namespace tesmar::studio::model
