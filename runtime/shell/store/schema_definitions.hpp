// The fixed definitions of the store's tables, indexes and view: the SQL text every schema
// step creates objects from. Only these texts (and names from them) are formatted into SQL.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tesmar::shell::store {

struct SchemaObject {
  std::string_view name;
  std::string_view sql;
};

// Every table and index a new store gets from its open batch, in creation order.
std::span<const SchemaObject> open_batch();
// The open-batch object of that name (the name must be one of them).
const SchemaObject& open_batch_object(std::string_view name);

// The default of `attempt_reports.rule_shape_summary_json`: a summary of no rules.
extern const std::string_view kRuleShapeDefault;
std::string attempt_reports_table_sql();
extern const std::string_view kFactPlaneTable;
extern const std::string_view kIntentPlaneDeltasTable;
extern const std::string_view kIntentPlaneView;

}  // namespace tesmar::shell::store
