#include "cli/lang/validator.hpp"

#include <gtest/gtest.h>

#include "cli/lang/parser.hpp"
#include "cli/lang/relation_namespace.hpp"
#include "cli/lang/test_support.hpp"

namespace tesmar::cli::lang::validator {
namespace {

using testing::brief;

LoadContext default_context() {
  LoadContext context;
  context.helper_contracts["helper.normalize_email"] = {};
  context.helper_contracts["helper.capable"] = HelperContract{true, false};
  context.helper_contracts["helper.random"] = HelperContract{false, true};
  context.helper_contracts["helper.neither"] = HelperContract{false, false};
  return context;
}

std::string load_error(std::vector<SourceFile> sources, const LoadContext& context = default_context()) {
  auto program = load_program(sources, context);
  if (program) return "ok";
  return brief(program.error());
}

std::string load_error(std::string_view source, const LoadContext& context = default_context()) {
  return load_error({SourceFile{"ontology/a.dh", std::string(source)}}, context);
}

struct Case {
  std::string_view name;
  std::string_view source;
  std::string_view want;
};

const Case kCases[] = {
    {"E2001 atom form", "atom relation atom(atom_id: text)",
     "E2001 1:1 atom is reserved and cannot be declared as an ordinary relation"},
    {"E2001 plain form", "relation atom(x: int)",
     "E2001 1:1 atom is reserved and cannot be declared as an ordinary relation"},
    {"E2007 metadata", "relation atom.lineage(x: text)",
     "E2007 1:1 runtime atom metadata relation 'atom.lineage' must be declared with 'atom relation'"},
    {"E2007 family", "atom relation events.raw(atom_id: text)",
     "E2007 1:1 atom relation 'events.raw' must use source.*, candidate.*, proposal.*, or reserved runtime atom.*"},
    {"E2008 wrong name", "atom relation source.order(id: text)",
     "E2008 1:1 atom relation 'source.order' must declare atom_id: text as its first field"},
    {"E2008 wrong type", "atom relation source.order(atom_id: int)",
     "E2008 1:1 atom relation 'source.order' must declare atom_id: text as its first field"},
    {"E2008 no fields", "atom relation atom.meta()",
     "E2008 1:1 atom relation 'atom.meta' must declare atom_id: text as its first field"},
    {"E2102 before duplicate", "relation helper.tools(x: int)\nrelation helper.tools(x: int)",
     "E2102 1:1 helper. is reserved for pure helper calls and cannot be a relation name"},
    {"E2103", "relation x(a: int)\n\n  relation x(a: int)",
     "E2103 3:3 duplicate relation declaration 'x'; first declared at ontology/a.dh:1:1"},
    {"E2402", "relation decision.accepted.refund(x: int)",
     "E2402 1:1 decision relation 'decision.accepted.refund' must use decision.<outcome>.<domain>.<subject> with at "
     "least four segments"},
    {"E2402 empty pieces count", "relation decision.accepted..(x: int)",
     "E1037 1:28 expected relation name segment after '.'"},
    {"E2403", "relation decision.granted.refund.case(x: int)",
     "E2403 1:1 decision relation 'decision.granted.refund.case' uses unsupported outcome 'granted'; expected one of "
     "accepted, refuted, approved, rejected, requires_review"},
    {"E2403 name order", "relation decision.zzz.a.b(x: int)\nrelation decision.aaa.a.b(x: int)",
     "E2403 2:1 decision relation 'decision.aaa.a.b' uses unsupported outcome 'aaa'; expected one of accepted, "
     "refuted, approved, rejected, requires_review"},
    {"E2404", "relation decision.requires_review.refund.case(reviewer_kind: text, id: text)",
     "E2404 1:1 decision.requires_review.refund.case must declare reviewer_kind: text and reviewer_id: text"},
    {"E2404 passes", "relation decision.requires_review.refund.case(reviewer_kind: text, reviewer_id: text)", "ok"},
    {"E2004 undeclared", "relation a(x: int)\nrule a(x) :- b(x).", "E2004 2:14 relation 'b' is not declared"},
    {"E2004 head", "rule a(x) :- a(x).", "E2004 1:6 relation 'a' is not declared"},
    {"E2004 atom relation name", "relation a(x: int)\nrule a(v) :- atom(o, \"x\", v).",
     "E2004 2:14 relation 'atom' is not declared"},
    {"E2004 aggregate", "relation a(x: int)\nrule a(x) :- count b(x) > 1.", "E2004 2:20 relation 'b' is not declared"},
    {"E2005", "relation a(x: text)\nrelation orders(a: text, b: text, c: text)\nrule a(x) :- orders(x, y).",
     "E2005 3:14 relation 'orders' expects 3 arguments but found 2"},
    {"E2005 head", "relation a(x: text)\nrule a(x, y) :- a(x), a(y).",
     "E2005 2:6 relation 'a' expects 1 arguments but found 2"},
    {"E2009", "atom relation source.order(atom_id: text)\nrule source.order(x) :- source.order(x).",
     "E2009 2:6 atom relation 'source.order' is mapper-populated evidence and cannot be derived by rules"},
    {"E2006 variable", "relation a(x: int)\nrelation b(x: int, y: text)\nrule a(x) :- b(x, _), b(_, x).",
     "E2006 3:28 variable 'x' has incompatible scalar types: expected int, got text"},
    {"E2006 field", "relation a(x: int)\nrelation orders(qty: int)\nrule a(1) :- orders(\"many\").",
     "E2006 3:21 relation 'orders' field 'qty' has incompatible scalar types: expected int, got text"},
    {"E2006 no widening", "relation a(x: float)\nrule a(1.0) :- a(2).",
     "E2006 2:18 relation 'a' field 'x' has incompatible scalar types: expected float, got int"},
    {"E2006 comparison", "relation a(x: float)\nrule a(x) :- a(x), x < 5.",
     "E2006 2:20 comparison operands has incompatible scalar types: expected float, got int"},
    {"E2006 untyped passes", "relation a(x: float)\nrule a(x) :- a(x), x < y.", "ok"},
    {"E2006 head typed after body", "relation a(x: int)\nrelation b(x: text)\nrule a(x) :- b(x).",
     "E2006 3:8 variable 'x' has incompatible scalar types: expected text, got int"},
    {"E2006 assignment literal", "relation a(x: int)\nrule a(x) :- x = \"s\", a(x).",
     "E2006 2:25 variable 'x' has incompatible scalar types: expected text, got int"},
    {"E2006 invariant", "relation a(x: int)\ninvariant i(x) :- a(x), x == \"s\".",
     "E2006 2:25 comparison operands has incompatible scalar types: expected int, got text"},
    {"E2006 aggregate value variable",
     "relation a(x: int)\nrelation p(k: text, v: float)\nrule a(1) :- sum p(k, v), v > 1, v == \"s\".",
     "E2006 3:34 comparison operands has incompatible scalar types: expected float, got text"},
    {"E2301", "relation a(x: text)\nrule a(y) :- a(x), y = helper.unknown(x).",
     "E2301 2:24 helper.unknown is not declared"},
    {"E2302", "relation a(x: text)\nrule a(y) :- a(x), y = helper.capable(x).",
     "E2302 2:24 helper.capable is not capability-free"},
    {"E2302 first", "relation a(x: text)\nrule a(x) :- a(x), helper.neither(x) == x.",
     "E2302 2:20 helper.neither is not capability-free"},
    {"E2303", "relation a(x: text)\nrule a(x) :- a(x), x == helper.random(x).",
     "E2303 2:25 helper.random is not deterministic"},
    {"E2301 invariant", "relation a(x: int)\ninvariant i(x) :- a(x), count a(x) < helper.nope().",
     "E2301 2:38 helper.nope is not declared"},
    {"E2202", "relation a(x: int)\nrelation p(k: int)\nrule a(1) :- count p(k), k > 1.",
     "E2202 3:20 count does not take a trailing value variable"},
    {"E2203", "relation a(x: int)\nrelation p(k: int)\nrule a(t) :- t = sum p(k).",
     "E2203 3:22 sum requires a trailing value variable"},
    {"E2204", "relation a(x: int)\nrelation p(k: int)\nrule a(t) :- t = min p(_), k.",
     "E2204 3:22 min value variable 'k' must be bound by the aggregate source atom"},
    {"E2201 self", "relation s(x: int)\nrule s(t) :- t = count s(_).",
     "E2201 2:18 aggregate cycle: s depends on aggregate over s"},
    {"E2201 through rules", "relation p(x: int)\nrelation q(x: int)\nrule p(t) :- t = count q(_).\nrule q(x) :- p(x).",
     "E2201 3:18 aggregate cycle: p depends on aggregate over q"},
    {"E2201 not through negation",
     "relation p(x: int)\nrelation q(x: int)\nrelation r(x: int)\nrule p(t) :- r(t), t = count q(_).\nrule q(x) :- "
     "r(x), not p(x).",
     "E2501 5:20 unstratified negation cycle between q and p"},
    {"aggregate fault before negation cycle",
     "relation p(x: int)\nrelation s(x: int)\nrule p(x) :- s(x), not p(x).\nrule s(t) :- t = count s(_).",
     "E2201 4:18 aggregate cycle: s depends on aggregate over s"},
    {"E2501", "relation p(x: int)\nrelation q(x: int)\nrule p(x) :- q(x).\nrule q(x) :- p(x), not p(x).",
     "E2501 4:20 unstratified negation cycle between q and p"},
    {"E2501 self", "relation p(x: int)\nrelation r(x: int)\nrule p(x) :- r(x), not p(x).",
     "E2501 3:20 unstratified negation cycle between p and p"},
    {"E2501 positive cycle passes", "relation p(x: int)\nrelation q(x: int)\nrule p(x) :- q(x).\nrule q(x) :- p(x).",
     "ok"},
    {"E2501 negation without cycle",
     "relation p(x: int)\nrelation q(x: int)\nrelation r(x: int)\nrule p(x) :- r(x), not q(x).\nrule q(x) :- r(x).",
     "ok"},
    {"E2501 earlier rule",
     "relation p(x: int)\nrelation q(x: int)\nrule q(x) :- p(x), not q(x).\nrule p(x) :- q(x), not p(x).",
     "E2501 3:20 unstratified negation cycle between q and q"},
    {"empty", "", "ok"},
};

TEST(LoadProgram, OneProgramPerDiagnostic) {
  for (const auto& c : kCases) EXPECT_EQ(load_error(c.source), c.want) << c.name;
}

TEST(LoadProgram, ParseErrorOfEarlierFileWins) {
  EXPECT_EQ(load_error({{"ontology/a.dh", "relation a(x: int)."}, {"ontology/b.dh", "relation"}}),
            "E1001 1:19 expected a statement");
  auto program = load_program({{"ontology/a.dh", "relation a(x: int)"}, {"ontology/b.dh", "relation a(x: int)"}}, {});
  ASSERT_FALSE(program.has_value());
  EXPECT_EQ(diagnostics::message(program.error()),
            "ontology/b.dh:1:1: E2103: duplicate relation declaration 'a'; first declared at ontology/a.dh:1:1");
}

TEST(LoadProgram, NoSourcesGiveAnEmptyProgram) {
  auto program = load_program({}, {});
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(*program, ir::Program{});
}

TEST(ValidateProgram, AtomBuiltinsAreRefusedBeforeRelationReferences) {
  auto parsed = parser::parse("a.dh", "relation a(x: int)\nrule a(x) :- a(x).\nrule a(x) :- undeclared(x).");
  ASSERT_TRUE(parsed.has_value());
  ir::Program program = *parsed;
  EXPECT_EQ(brief(validate_program(program, {}).error()), "E2004 3:14 relation 'undeclared' is not declared");
  const auto span = diagnostics::SourceSpan::join("a.dh", {0, 9, 4}, {0, 9, 8});
  program.rules[0].body.push_back(
      ir::NegatedAtomBuiltin{ir::AtomBuiltin{ir::Term::variable("o"), "source.x.y", ir::Term::wildcard(), span}, {}});
  EXPECT_EQ(brief(validate_program(program, {}).error()),
            "E2004 9:4 relation 'atom' is not declared; declare an atom relation and query it directly");
}

// Programs with several faults report the first in the order of the checks.
const Case kOrder[] = {
    {"declarations before decisions", "relation decision.x(a: int)\nrelation atom(x: int)",
     "E2001 2:1 atom is reserved and cannot be declared as an ordinary relation"},
    {"decisions before references", "relation a(x: int)\nrule a(x) :- b(x).\nrelation decision.x(a: int)",
     "E2402 3:1 decision relation 'decision.x' must use decision.<outcome>.<domain>.<subject> with at least four "
     "segments"},
    {"references before types", "relation a(x: int)\nrule a(x) :- a(\"s\").\nrule a(x) :- b(x).",
     "E2004 3:14 relation 'b' is not declared"},
    {"rules before invariants", "relation a(x: int)\ninvariant i(x) :- c(x).\nrule a(x) :- b(x).",
     "E2004 3:14 relation 'b' is not declared"},
    {"head before body", "relation a(x: int)\nrule a(x, y) :- b(x).",
     "E2005 2:6 relation 'a' expects 1 arguments but found 2"},
    {"types before helpers", "relation a(x: text)\nrule a(y) :- a(x), y = helper.nope(x).\nrule a(x) :- a(1).",
     "E2006 3:16 relation 'a' field 'x' has incompatible scalar types: expected text, got int"},
    {"helpers before aggregates",
     "relation a(x: int)\nrule a(t) :- t = count a(_).\nrule a(x) :- a(x), x == helper.nope().",
     "E2301 3:25 helper.nope is not declared"},
    {"left helper before right", "relation a(x: int)\nrule a(x) :- a(x), helper.left() == helper.right().",
     "E2301 2:20 helper.left is not declared"},
    {"aggregate order in the program", "relation a(x: int)\nrule a(t) :- t = count a(_), u = sum a(v).",
     "E2201 2:18 aggregate cycle: a depends on aggregate over a"},
    {"stratification before relays",
     "atom relation candidate.c(atom_id: text)\nrelation p(x: text)\nrule p(x) :- candidate.c(x), not p(x).",
     "E2501 3:30 unstratified negation cycle between p and p"},
    {"acceptance before ratification",
     "atom relation proposal.p(atom_id: text)\nrelation intent.a(x: text)\nrelation z(x: text)\n"
     "rule intent.a(x) :- proposal.p(x).\nrule z(x) :- proposal.p(x).",
     "E2401 5:6 z derives trusted fact from fallible relay proposal.p without a decision.accepted.* acceptance "
     "boundary; "
     "project required fallible fields through decision.accepted.*"},
    {"first failing head in name order",
     "atom relation candidate.c(atom_id: text)\nrelation zz(x: text)\nrelation aa(x: text)\n"
     "rule zz(x) :- candidate.c(x).\nrule aa(x) :- zz(x).",
     "E2401 5:6 aa derives trusted fact from fallible relay candidate.c without a decision.accepted.* acceptance "
     "boundary; project required fallible fields through decision.accepted.*"},
    {"shortest path names the relay",
     "atom relation candidate.far(atom_id: text)\natom relation proposal.near(atom_id: text)\nrelation t(x: text)\n"
     "relation u(x: text)\nrule t(x) :- u(x), proposal.near(x).\nrule u(x) :- candidate.far(x).",
     "E2401 5:6 t derives trusted fact from fallible relay proposal.near without a decision.accepted.* acceptance "
     "boundary; project required fallible fields through decision.accepted.*"},
};

TEST(LoadProgram, SeveralFaultsReportTheFirstInCheckOrder) {
  for (const auto& c : kOrder) EXPECT_EQ(load_error(c.source), c.want) << c.name;
}

TEST(LoadProgram, ParsingOfEveryFileComesBeforeAnyCheck) {
  EXPECT_EQ(load_error({{"ontology/a.dh", "relation atom(x: int)"}, {"ontology/b.dh", "rule"}}),
            "- 1:5 expected relation name");
}

TEST(LoadProgram, RelayBoundaryBeforeAcceptance) {
  LoadContext context;
  context.acceptance_classes.push_back({"obs", {"source.s"}, RelayNamespace::Candidate});
  EXPECT_EQ(load_error("atom relation source.s(atom_id: text)\natom relation candidate.c(atom_id: text)\n"
                       "relation zz(x: text)\nrelation aa(x: text)\n"
                       "rule aa(x) :- candidate.c(x).\nrule zz(x) :- source.s(x).",
                       context),
            "E2401 6:6 zz derives from requires_relay observations without a candidate. relay");
}

// Relay boundaries, candidate acceptance and proposal ratification.

LoadContext relay_context(std::vector<std::string> prefixes, RelayNamespace ns) {
  LoadContext context;
  context.acceptance_classes.push_back({"llm.result", std::move(prefixes), ns});
  return context;
}

TEST(RelayBoundaries, RelayedEvidenceMustStayInItsNamespace) {
  const std::string decls =
      "atom relation source.llm_reply_text(atom_id: text, t: text)\n"
      "relation summary(t: text)\nrelation report(t: text)\nrelation candidate.reply(t: text)\n"
      "relation decision.accepted.reply.case(t: text)\n";
  const auto context = relay_context({"source.llm_reply"}, RelayNamespace::Candidate);
  EXPECT_EQ(load_error(decls + "rule summary(t) :- source.llm_reply_text(_, t).", context),
            "E2401 6:6 summary derives from requires_relay observations without a candidate. relay");
  EXPECT_EQ(load_error(decls + "rule candidate.reply(t) :- source.llm_reply_text(_, t).", context), "ok");
  EXPECT_EQ(load_error(decls + "rule decision.accepted.reply.case(t) :- source.llm_reply_text(_, t).", context), "ok");
  // report is tainted through summary and comes first in name order.
  EXPECT_EQ(
      load_error(decls + "rule summary(t) :- source.llm_reply_text(_, t).\nrule report(t) :- summary(t).", context),
      "E2401 7:6 report derives from requires_relay observations without a candidate. relay");
  // Taint through an aggregate source, but not through negation.
  EXPECT_EQ(
      load_error(
          decls +
              "relation n(x: int)\nrule summary(t) :- source.llm_reply_text(_, t).\nrule n(c) :- c = count summary(_).",
          context),
      "E2401 8:6 n derives from requires_relay observations without a candidate. relay");
  EXPECT_EQ(
      load_error(
          decls + "rule report(t) :- summary(t), not source.llm_reply_text(_, t).\nrule summary(t) :- summary(t).",
          context),
      "ok");
  EXPECT_EQ(load_error(decls + "rule summary(t) :- source.llm_reply_text(_, t).", LoadContext{}), "ok");
}

TEST(RelayBoundaries, RelayInsideItsNamespacePasses) {
  const std::string program =
      "atom relation proposal.assistant_reply_suggested(atom_id: text, t: text)\n"
      "relation decision.approved.chat.reply(t: text)\n"
      "rule decision.approved.chat.reply(t) :- proposal.assistant_reply_suggested(_, t).\n";
  EXPECT_EQ(load_error(program, relay_context({"proposal.assistant_reply_suggested"}, RelayNamespace::Proposal)), "ok");
}

TEST(RelayBoundaries, TaintSpanIsTheRuleThatTaintedFirst) {
  // In pass one, rule 3 (direct) taints b; rule 4 reads b and taints a in the same pass, so a's
  // span is rule 4's head although rule 2 also heads a (tainted only in pass two through c).
  const std::string program =
      "atom relation source.r(atom_id: text)\nrelation a(x: text)\nrelation b(x: text)\nrelation c(x: text)\n"
      "rule a(x) :- c(x).\n"
      "rule b(x) :- source.r(x).\n"
      "rule a(x) :- b(x).\n"
      "rule c(x) :- b(x).\n";
  EXPECT_EQ(load_error(program, relay_context({"source.r"}, RelayNamespace::Candidate)),
            "E2401 7:6 a derives from requires_relay observations without a candidate. relay");
}

TEST(CandidateAcceptance, TrustedFactsNeedAnAcceptedDecision) {
  const std::string decls =
      "atom relation candidate.order(atom_id: text, id: text)\n"
      "relation orders.approved(id: text)\n"
      "relation decision.accepted.order.case(id: text)\n"
      "relation decision.rejected.order.case(id: text)\n";
  EXPECT_EQ(load_error(decls + "rule orders.approved(id) :- candidate.order(_, id)."),
            "E2401 5:6 orders.approved derives trusted fact from fallible relay candidate.order without a "
            "decision.accepted.* acceptance boundary; project required fallible fields through decision.accepted.*");
  EXPECT_EQ(load_error(decls + "rule orders.approved(id) :- decision.accepted.order.case(id).\n"
                               "rule decision.accepted.order.case(id) :- candidate.order(_, id)."),
            "ok");
  EXPECT_EQ(load_error(decls + "rule orders.approved(id) :- decision.rejected.order.case(id).\n"
                               "rule decision.rejected.order.case(id) :- candidate.order(_, id)."),
            "E2401 5:6 orders.approved derives trusted fact from fallible relay candidate.order through "
            "decision.rejected.order.case, but only decision.accepted.* can authorize trusted facts; project "
            "required fallible fields through decision.accepted.*");
  EXPECT_EQ(load_error(decls + "relation evidence.note(id: text)\nrule evidence.note(id) :- candidate.order(_, id)."),
            "ok");
  EXPECT_EQ(load_error(decls + "rule orders.approved(id) :- orders.approved(id), not candidate.order(_, id)."), "ok");
}

TEST(ProposalRatification, IntentsNeedAnApprovedDecision) {
  const std::string decls =
      "atom relation proposal.refund(atom_id: text, id: text)\n"
      "relation intent.refund(id: text)\n"
      "relation decision.approved.refund.case(id: text)\n"
      "relation decision.requires_review.refund.case(id: text, reviewer_kind: text, reviewer_id: text)\n";
  const std::string tail = "; project required fallible execution fields through decision.approved.*";
  EXPECT_EQ(load_error(decls + "rule intent.refund(id) :- proposal.refund(_, id)."),
            "E2401 5:6 intent.refund derives reviewed action intent from fallible relay proposal.refund without a "
            "decision.approved.* approval boundary" +
                tail);
  EXPECT_EQ(
      load_error(decls + "rule intent.refund(id) :- decision.requires_review.refund.case(id, _, _).\n"
                         "rule decision.requires_review.refund.case(id, \"k\", \"r\") :- proposal.refund(_, id)."),
      "E2401 5:6 intent.refund derives reviewed action intent from fallible relay proposal.refund through "
      "decision.requires_review.refund.case, but decision.requires_review.* may route only review work" +
          tail);
  EXPECT_EQ(load_error(decls + "relation decision.rejected.refund.case(id: text)\n"
                               "rule intent.refund(id) :- decision.rejected.refund.case(id).\n"
                               "rule decision.rejected.refund.case(id) :- proposal.refund(_, id)."),
            "E2401 6:6 intent.refund derives reviewed action intent from fallible relay proposal.refund through "
            "decision.rejected.refund.case, but only decision.approved.* can authorize reviewed action intents" +
                tail);
  EXPECT_EQ(load_error(decls + "rule intent.refund(id) :- decision.approved.refund.case(id).\n"
                               "rule decision.approved.refund.case(id) :- proposal.refund(_, id)."),
            "ok");
  LoadContext routing;
  routing.review_routing_intents.insert("intent.refund");
  EXPECT_EQ(load_error(decls + "rule intent.refund(id) :- decision.requires_review.refund.case(id, _, _).\n"
                               "rule decision.requires_review.refund.case(id, \"k\", \"r\") :- proposal.refund(_, id).",
                       routing),
            "ok");
  EXPECT_EQ(load_error(decls + "rule intent.refund(id) :- proposal.refund(_, id).", routing),
            "E2401 5:6 intent.refund derives review-routing intent from fallible relay proposal.refund without a "
            "decision.requires_review.* review-routing or decision.approved.* boundary");
}

TEST(LoadProgram, LongDependencyChainsDoNotExhaustTheStack) {
  constexpr int kLength = 100000;
  std::string source = "atom relation candidate.seed(atom_id: text, x: int)\n";
  for (int i = 0; i <= kLength; ++i) source += "relation r" + std::to_string(i) + "(x: int)\n";
  // Written in reverse dependency order: every relay pass would taint only one more relation.
  for (int i = kLength - 1; i >= 0; --i) {
    source += "rule r" + std::to_string(i) + "(x) :- r" + std::to_string(i + 1) + "(x).\n";
  }
  source += "rule r" + std::to_string(kLength) + "(x) :- s(x).\n";
  source += "relation s(x: int)\nrule s(x) :- r0(x), x > 1, count r5(_) > 0.\n";
  auto result = load_program({{"big.dh", source}}, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "E2201");
  // Without the aggregate the chain loads, and a relay at its end is found.
  std::string clean = source.substr(0, source.rfind("relation s"));
  clean += "relation s(x: int)\nrule s(x) :- candidate.seed(_, x).\n";
  auto relayed = load_program({{"big.dh", clean}}, relay_context({"candidate.seed"}, RelayNamespace::Proposal));
  ASSERT_FALSE(relayed.has_value());
  EXPECT_EQ(relayed.error().message.substr(0, 60), "r0 derives from requires_relay observations without a propos");
  // Without relay classes the trusted head r0 reaches the candidate through the whole chain.
  auto accepted = load_program({{"big.dh", clean}}, {});
  ASSERT_FALSE(accepted.has_value());
  EXPECT_EQ(accepted.error().message.substr(0, 62), "r0 derives trusted fact from fallible relay candidate.seed wit");
  // A negation at the end of the chain closes a cycle through all of it.
  std::string negated = source.substr(0, source.rfind("relation s"));
  negated += "relation s(x: int)\nrule s(x) :- r0(x), not r7(x).\n";
  auto cycle = load_program({{"big.dh", negated}}, {});
  ASSERT_FALSE(cycle.has_value());
  EXPECT_EQ(cycle.error().message, "unstratified negation cycle between s and r7");
}

struct NamespaceCase {
  std::string_view name;
  std::string_view want;
};

TEST(RelationNamespace, FirstSegmentOrDecisionDomain) {
  constexpr NamespaceCase kCases[] = {
      {"source.orders", "source"},
      {"intent.refund.issue", "intent"},
      {"decision.accepted.refund.case", "refund"},
      {"decision.requires_review.refund.case", "refund"},
      {"decision.refuted.billing", "billing"},
      {"decision.pending.refund.case", "decision"},
      {"decision.accepted", "decision"},
      {"decision.accepted.", "decision"},
      {"decision.accepted..case", "decision"},
      {"decision.Accepted.refund", "decision"},
      {"decision", "root"},
      {"orders", "root"},
      {".orders", "root"},
      {"source..x", "source"},
      {"Decision.accepted.refund", "Decision"},
      {"", "root"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(namespaces::relation_namespace(c.name, "root"), c.want) << c.name;
    const std::string other = c.want == "root" ? "_root" : std::string(c.want);
    EXPECT_EQ(namespaces::relation_namespace(c.name, "_root"), other) << c.name;
  }
}

}  // namespace
}  // namespace tesmar::cli::lang::validator
