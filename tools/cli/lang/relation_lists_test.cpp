#include "cli/lang/relation_lists.hpp"

#include <gtest/gtest.h>

namespace tesmar::cli::lang {
namespace {

using Names = std::set<std::string>;

TEST(RelationLists, Namespaces) {
  struct Case {
    std::vector<std::string> names;
    Names want;
  };
  const Case kCases[] = {
      {{}, {}},
      {{"billing.invoice", "billing.payment", "audit.entry"}, {"audit", "billing"}},
      {{"plain", ".hidden", "other"}, {"root"}},
      {{"decision.accepted.billing.hold"}, {"billing"}},
      {{"decision.pending.billing"}, {"decision"}},
      {{"audit.x", "Zed.y"}, {"Zed", "audit"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(collect_relation_namespaces(c.names), c.want);
}

ir::RelationDecl decl(std::string name, ir::RelationOrigin origin = ir::RelationOrigin::Atom) {
  ir::RelationDecl d;
  d.name = std::move(name);
  d.origin = origin;
  return d;
}

TEST(RelationLists, RelayWriteRelations) {
  using validator::MapperAcceptanceClass;
  using validator::RelayNamespace;
  const std::vector<ir::RelationDecl> relations = {decl("candidate.sensor_value_reported"),
                                                   decl("candidate.sensor_fault"),
                                                   decl("proposal.sensor_x"),
                                                   decl("candidate.derived_one", ir::RelationOrigin::Derived),
                                                   decl("candidate"),
                                                   decl("candidate.sensor_fault")};
  struct Case {
    MapperAcceptanceClass acceptance;
    Names want;
  };
  const Case kCases[] = {
      {{"c", {"candidate.sensor"}, RelayNamespace::Candidate},
       {"candidate.sensor_fault", "candidate.sensor_value_reported"}},
      {{"c", {"proposal.sensor"}, RelayNamespace::Candidate}, {}},
      {{"c", {"sensor_value_reported"}, RelayNamespace::Candidate}, {}},
      {{"c", {}, RelayNamespace::Candidate}, {}},
      {{"c", {""}, RelayNamespace::Candidate}, {"candidate.sensor_fault", "candidate.sensor_value_reported"}},
      {{"c", {"candidate.derived_one"}, RelayNamespace::Candidate}, {}},
      {{"p", {"proposal."}, RelayNamespace::Proposal}, {"proposal.sensor_x"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(collect_relay_write_relations(relations, c.acceptance), c.want);
  EXPECT_TRUE(collect_relay_write_relations({}, kCases[0].acceptance).empty());
}

}  // namespace
}  // namespace tesmar::cli::lang
