#include "cli/relation_view/relation_view.hpp"

#include <algorithm>

#include "core/json/writer.hpp"

namespace tesmar::cli::relation_view {

std::string render_canonical_value(const core::canonical::CanonicalValue& value) { return value.to_json(); }

std::string render_json_string(std::string_view text) { return core::json::quote(text); }

std::string render_relation_value(const std::vector<lang::ir::RelationDecl>& relations, std::string_view relation,
                                  const core::canonical::CanonicalValue& value) {
  const auto decl = std::ranges::find(relations, relation, &lang::ir::RelationDecl::name);
  if (decl == relations.end() || value.kind() != core::canonical::CanonicalValue::Kind::Array ||
      value.as_array().size() != decl->fields.size()) {
    return render_canonical_value(value);
  }
  std::string out = "{";
  for (std::size_t i = 0; i < decl->fields.size(); ++i) {
    if (i > 0) out += ',';
    out += render_json_string(decl->fields[i].name);
    out += ':';
    out += render_canonical_value(value.as_array()[i]);
  }
  out += '}';
  return out;
}

}  // namespace tesmar::cli::relation_view
