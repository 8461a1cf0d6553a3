#include "cli/relation_view/relation_view.hpp"

#include <gtest/gtest.h>

namespace tesmar::cli::relation_view {
namespace {

lang::ir::RelationDecl decl(std::string name, std::vector<std::string> fields) {
  lang::ir::RelationDecl d;
  d.name = std::move(name);
  for (auto& f : fields) {
    lang::ir::FieldDecl field;
    field.name = std::move(f);
    d.fields.push_back(std::move(field));
  }
  return d;
}

TEST(RelationView, TuplesOfDeclaredRelationsNameTheirFieldsInDeclarationOrder) {
  const std::vector<lang::ir::RelationDecl> relations = {decl("order.total", {"order_id", "amount"}),
                                                         decl("odd", {"say \"hi\""}), decl("empty", {}),
                                                         decl("order.total", {"ignored", "second"})};
  const struct {
    std::string relation;
    std::string value;
    std::string text;
  } cases[] = {
      {"order.total", R"(["o-1",25])", R"({"order_id":"o-1","amount":25})"},
      {"order.total", R"(["o-1"])", R"(["o-1"])"},
      {"undeclared", R"(["o-1",25])", R"(["o-1",25])"},
      {"order.total", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {"odd", R"([true])", R"({"say \"hi\"":true})"},
      {"empty", "[]", "{}"},
  };
  for (const auto& c : cases) {
    const auto value = core::canonical::CanonicalValue::from_json(c.value);
    ASSERT_TRUE(value) << c.value;
    EXPECT_EQ(render_relation_value(relations, c.relation, *value), c.text) << c.relation << " " << c.value;
  }
  EXPECT_EQ(render_json_string("a\tb\x01"), R"("a\tb\u0001")");
}

}  // namespace
}  // namespace tesmar::cli::relation_view
