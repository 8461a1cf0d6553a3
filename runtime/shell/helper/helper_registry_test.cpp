#include "shell/helper/helper_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/sha256.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shell::helper {
namespace {

using core::canonical::CanonicalValue;
using namespace std::chrono_literals;

std::string read_file(const std::string& path) { return test_support::slurp(path); }

HelperSource script(std::string path, std::string text) {
  return {HelperRuntimeKind::Rhai, std::move(text), std::move(path)};
}
HelperSource module(std::string name) {
  return {HelperRuntimeKind::Wasm, read_file(std::string(TESMAR_HELPER_WASM_DIR) + "/" + name + ".wasm"),
          "helpers/" + name + ".wasm"};
}
HelperSource script_file(std::string_view dir, std::string_view name) {
  return script("helpers/" + std::string(name), read_file(std::string(dir) + "/" + std::string(name)));
}

std::string outcome(const HelperRegistry& registry, std::string_view name, const std::vector<CanonicalValue>& args) {
  auto r = registry.call(name, args);
  if (!r) return "!" + message(r.error());
  return canonical_text(r->value);
}

std::string compile_error(const std::vector<HelperSource>& sources) {
  auto r = HelperRegistry::compile(sources);
  if (r) return "compiled";
  return message(r.error());
}

TEST(HelperRegistry, EmptyRegistryKnowsNoHelper) {
  auto registry = HelperRegistry::compile({});
  ASSERT_TRUE(registry);
  EXPECT_TRUE(registry->empty());
  EXPECT_EQ(outcome(*registry, "helper.normalize", {}), "!helper 'helper.normalize' is not registered");
  auto inventory = inspect_helper_sources({});
  ASSERT_TRUE(inventory);
  EXPECT_TRUE(inventory->empty());
}

TEST(HelperRegistry, ScriptHelpersReturnTheirResults) {
  const std::vector<HelperSource> sources = {script_file(TESMAR_HELPER_TESTDATA, "tools.rhai")};
  auto registry = HelperRegistry::compile(sources);
  ASSERT_TRUE(registry) << message(registry.error());
  CanonicalValue::Object nested;
  nested["k"] = CanonicalValue(CanonicalValue::Array{CanonicalValue(1.5), CanonicalValue(nullptr)});
  nested["A"] = CanonicalValue(-7);
  struct Case {
    std::string_view name;
    std::vector<CanonicalValue> args;
    std::string_view want;
  };
  const Case kCases[] = {
      {"helper.add", {CanonicalValue(2), CanonicalValue(40)}, "42"},
      {"helper.add", {CanonicalValue("a"), CanonicalValue("b")}, "\"ab\""},
      // Private functions are helpers too.
      {"helper.secret", {}, "\"from a private helper\""},
      {"helper.nothing", {}, "null"},
      {"helper.echo", {CanonicalValue(nested)}, R"({"A":-7,"k":[1.5,null]})"},
      {"helper.echo", {CanonicalValue(1.0)}, "1.0"},
      {"helper.kinds",
       {CanonicalValue(nullptr), CanonicalValue(true), CanonicalValue(1), CanonicalValue(1.0), CanonicalValue("s"),
        CanonicalValue(CanonicalValue::Array{}), CanonicalValue(CanonicalValue::Object{})},
       R"x(["()","bool","i64","f64","string","array","map"])x"},
      // Methods bound to a type are not helpers, and names match byte for byte.
      {"helper.method", {}, "!helper 'helper.method' is not registered"},
      {"helper.ADD", {}, "!helper 'helper.ADD' is not registered"},
      {"add", {}, "!helper 'add' is not registered"},
      {"helper.closure", {}, "!helper 'helper.closure' returned an unsupported value"},
      {"helper.boom", {}, "!helper 'helper.boom' failed: Runtime error: boom (line 9, position 13)"},
      {"helper.inner_boom",
       {},
       "!helper 'helper.inner_boom' failed: Runtime error: boom (line 9, position 13)\n"
       "in call to function 'boom' @ 'helpers/tools.rhai' (line 15, position 19)"},
      // Failures of the JSON and time functions are not unpacked for helpers.
      {"helper.bad_json",
       {},
       "!helper 'helper.bad_json' failed: Runtime error: EOF while parsing an object at line 1 column 1 (line 10, "
       "position 17)"},
      {"helper.spin", {}, "!helper 'helper.spin' exceeded the configured operation limit"},
      {"helper.make_atom",
       {},
       "!helper 'helper.make_atom' failed: Function not found: atom (string, map) (line 12, position 18)"},
      {"helper.add", {CanonicalValue(1)}, "!helper 'helper.add' failed: Function not found: add (i64)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(outcome(*registry, c.name, c.args), c.want) << c.name;
}

TEST(HelperRegistry, CallReturnsTheSourceDigest) {
  const HelperSource source = script_file(TESMAR_MAPPER_TESTDATA, "basic_normalize.rhai");
  auto registry = HelperRegistry::compile(std::vector<HelperSource>{source});
  ASSERT_TRUE(registry) << message(registry.error());
  auto r = registry->call("helper.normalize_email", std::vector<CanonicalValue>{CanonicalValue("  Ada@Example.COM ")});
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(canonical_text(r->value), "\"ada@example.com\"");
  const std::string want = core::digest::sha256_digest("tesmar-helper-source:rhai:v1" + source.content);
  EXPECT_EQ(r->helper_digest, want);
  const HelperEntry* entry = registry->find("helper.normalize_email");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->source_digest, want);
  EXPECT_EQ(entry->path, "helpers/basic_normalize.rhai");
  EXPECT_EQ(entry->kind, HelperRuntimeKind::Rhai);
}

TEST(HelperSource, DigestDependsOnTheKind) {
  const HelperSource rhai = script("a", "fn f() { 1 }");
  const HelperSource wasm{HelperRuntimeKind::Wasm, rhai.content, "a"};
  EXPECT_EQ(rhai.content_digest(), core::digest::sha256_digest("tesmar-helper-source:rhai:v1fn f() { 1 }"));
  EXPECT_EQ(wasm.content_digest(), core::digest::sha256_digest("tesmar-helper-source:wasm:v1fn f() { 1 }"));
  EXPECT_NE(rhai.content_digest(), wasm.content_digest());
}

TEST(HelperRegistry, TopLevelLoopFailsEveryHelperOfItsFile) {
  const std::vector<HelperSource> sources = {
      script("helpers/spin.rhai", "let n = 0; loop { n += 1; } fn a() { 1 } fn b() { 2 }"),
      script("helpers/ok.rhai", "fn c() { 3 }")};
  auto registry = HelperRegistry::compile(sources);
  ASSERT_TRUE(registry) << message(registry.error());
  EXPECT_EQ(outcome(*registry, "helper.a", {}), "!helper 'helper.a' exceeded the configured operation limit");
  EXPECT_EQ(outcome(*registry, "helper.b", {}), "!helper 'helper.b' exceeded the configured operation limit");
  EXPECT_EQ(outcome(*registry, "helper.c", {}), "3");
}

TEST(HelperRegistry, CallsKeepNoState) {
  const std::vector<HelperSource> sources = {
      script("helpers/count.rhai", "let calls = [];\nfn count() { calls.push(1); calls.len() }")};
  auto registry = HelperRegistry::compile(sources);
  ASSERT_TRUE(registry) << message(registry.error());
  EXPECT_EQ(outcome(*registry, "helper.count", {}),
            "!helper 'helper.count' failed: Variable not found: calls (line 2, position 14)");
  const std::vector<HelperSource> pure = {script("helpers/pure.rhai", "fn count(xs) { xs.push(1); xs.len() }")};
  registry = HelperRegistry::compile(pure);
  ASSERT_TRUE(registry);
  const std::vector<CanonicalValue> args = {CanonicalValue(CanonicalValue::Array{})};
  EXPECT_EQ(outcome(*registry, "helper.count", args), "1");
  EXPECT_EQ(outcome(*registry, "helper.count", args), "1");
}

TEST(HelperRegistry, CompileErrors) {
  struct Case {
    std::vector<HelperSource> sources;
    std::string_view want;
  };
  const Case kCases[] = {
      {{script("helpers/n.rhai", "fn normalize(a) { a }\nfn normalize(a, b) { a }")},
       "helper 'helper.normalize' is declared more than once"},
      {{script("helpers/a.rhai", "fn f() { 1 }"), script("helpers/b.rhai", "fn f(x) { x }")},
       "helper 'helper.f' is declared more than once"},
      {{script("helpers/a.rhai", "fn f() { 1 }"), module("f_module")}, "helper 'helper.f' is declared more than once"},
      {{module("f_module"), script("helpers/a.rhai", "fn f() { 1 }")}, "helper 'helper.f' is declared more than once"},
      {{script("helpers/bad.rhai", "fn f( { 1 }")},
       "failed to compile Rhai helper bundle 'helpers/bad.rhai': Expecting a parameter name (line 1, position 7)"},
      {{script("helpers/eval.rhai", "fn f() { eval(\"1\") }")},
       "failed to compile Rhai helper bundle 'helpers/eval.rhai': 'eval' is a reserved keyword (line 1, position 10)"},
      {{script("helpers/bytes.rhai", std::string("fn f() { \"\xff\" }"))},
       "failed to compile Rhai helper bundle 'helpers/bytes.rhai': stream did not contain valid UTF-8"},
      // The first failing source ends the compilation.
      {{script("helpers/bad.rhai", "fn f( { 1 }"), HelperSource{HelperRuntimeKind::Wasm, "not wasm", "helpers/x.wasm"}},
       "failed to compile Rhai helper bundle 'helpers/bad.rhai': Expecting a parameter name (line 1, position 7)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(compile_error(c.sources), c.want);
    auto inventory = inspect_helper_sources(c.sources);
    ASSERT_FALSE(inventory);
    EXPECT_EQ(message(inventory.error()), c.want);
  }
}

TEST(HelperRegistry, InventoryListsHelpersByName) {
  const std::vector<HelperSource> sources = {
      script("helpers/z.rhai", "fn zeta() { 1 }\nfn alpha() { 2 }\nfn \"T\".m() { 3 }"), module("f_module")};
  auto inventory = inspect_helper_sources(sources);
  ASSERT_TRUE(inventory) << message(inventory.error());
  const std::string rhai_digest = sources[0].content_digest();
  const std::string wasm_digest = sources[1].content_digest();
  const std::vector<RegisteredHelper> want = {
      {"helper.alpha", "helpers/z.rhai", rhai_digest, rhai_digest, HelperRuntimeKind::Rhai},
      {"helper.f", "helpers/f_module.wasm", wasm_digest, wasm_digest, HelperRuntimeKind::Wasm},
      {"helper.zeta", "helpers/z.rhai", rhai_digest, rhai_digest, HelperRuntimeKind::Rhai},
  };
  EXPECT_EQ(*inventory, want);
  auto registry = HelperRegistry::compile(sources);
  ASSERT_TRUE(registry);
  std::vector<std::string> names;
  for (const auto& [name, entry] : registry->entries()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"helper.alpha", "helper.f", "helper.zeta"}));
}

TEST(RhaiHelper, TimeoutCountsFromTheStartOfTheCall) {
  // Helper limits are fixed at the defaults; a hand-made bundle shows the timeout path quickly.
  auto bundle =
      compile_rhai_helper_bundle("helpers/slow.rhai", "fn slow() { let a = []; a.pad(10000, 1); loop { a.sort(); } }");
  ASSERT_TRUE(bundle);
  RhaiHelperBundle quick = **bundle;
  quick.limits.timeout = 20ms;
  quick.limits.max_operations = 1'000'000'000;
  auto r = call_rhai_helper(quick, "slow", "helper.slow", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "helper 'helper.slow' timed out after 20ms");
}

}  // namespace
}  // namespace tesmar::shell::helper
