#include "shell/helper/wasm_helper.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/helper/helper_registry.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shell::helper {
namespace {

using core::canonical::CanonicalValue;

std::string read_module(std::string_view name) {
  return test_support::slurp(std::string(TESMAR_HELPER_WASM_DIR) + "/" + std::string(name) + ".wasm");
}

HelperSource module(std::string_view name) {
  return {HelperRuntimeKind::Wasm, read_module(name), "helpers/" + std::string(name) + ".wasm"};
}

std::string outcome(const HelperRegistry& registry, std::string_view name,
                    const std::vector<CanonicalValue>& args = {}) {
  auto r = registry.call(name, args);
  if (!r) return "!" + message(r.error());
  return canonical_text(r->value);
}

TEST(WasmHelper, CallsThroughLinearMemory) {
  const std::vector<HelperSource> sources = {module("echo")};
  ASSERT_FALSE(sources[0].content.empty()) << "the test modules are assembled with wat2wasm";
  auto registry = HelperRegistry::compile(sources);
  ASSERT_TRUE(registry) << message(registry.error());

  CanonicalValue::Object object;
  object["k"] = CanonicalValue(CanonicalValue::Array{CanonicalValue(1.5), CanonicalValue("é\n")});
  struct Case {
    std::string_view name;
    std::vector<CanonicalValue> args;
    std::string_view want;
  };
  const Case kCases[] = {
      // The arguments travel as one compact canonical array.
      {"helper.echo", {}, "[]"},
      {"helper.echo",
       {CanonicalValue(1), CanonicalValue(nullptr), CanonicalValue(object)},
       R"([1,null,{"k":[1.5,"é\n"]}])"},
      {"helper.sixteen", {}, "true"},
      // The result is read as a canonical value: keys sorted, floats kept as floats.
      {"helper.object", {}, R"({"a":[1.0,null],"b":1})"},
      {"helper.helper_twice", {}, "true"},
      {"helper.edge",
       {},
       "!helper 'helper.edge' returned invalid Wasm output: output range 65535..65537 exceeds guest memory size 65536"},
      {"helper.negative",
       {},
       "!helper 'helper.negative' returned invalid Wasm output: negative pointer/length pair: -1"},
      {"helper.trailing",
       {},
       "!helper 'helper.trailing' returned invalid Wasm output: trailing characters at line 1 column 3"},
      {"helper.loop", {}, "!helper 'helper.loop' exceeded the configured operation limit"},
      {"helper.trap", {}, "!helper 'helper.trap' failed: wasm trap: unreachable executed"},
      // Every call instantiates afresh: the counter in memory starts at zero each time.
      {"helper.counter", {}, "1"},
      {"helper.counter", {}, "1"},
      {"helper.not_a_helper", {}, "!helper 'helper.not_a_helper' is not registered"},
      {"helper.other_global", {}, "!helper 'helper.other_global' is not registered"},
  };
  for (const Case& c : kCases) EXPECT_EQ(outcome(*registry, c.name, c.args), c.want) << c.name;
}

TEST(WasmHelper, CallFaults) {
  struct Case {
    std::string_view module;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"start_loop", "!helper 'helper.f' exceeded the configured operation limit"},
      {"allocator_faults", "!helper 'helper.f' failed: allocator returned invalid pointer -1"},
      {"allocator_oob",
       "!helper 'helper.f' failed: write helper arguments into Wasm memory: wasm usage error: memory write out of "
       "bounds: 65534+8 exceeds memory size 65536"},
  };
  for (const Case& c : kCases) {
    auto registry = HelperRegistry::compile(std::vector<HelperSource>{module(c.module)});
    ASSERT_TRUE(registry) << c.module << ": " << message(registry.error());
    EXPECT_EQ(outcome(*registry, "helper.f", {CanonicalValue("four")}), c.want) << c.module;
  }
}

TEST(WasmHelper, ModuleChecks) {
  struct Case {
    std::string_view module;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"imports", "Wasm helper module 'helpers/imports.wasm' is invalid: imports are not allowed for pure helpers"},
      {"empty_suffix",
       "Wasm helper module 'helpers/empty_suffix.wasm' is invalid: helper export names must include a non-empty "
       "suffix"},
      {"no_helpers",
       "Wasm helper module 'helpers/no_helpers.wasm' is invalid: expected at least one exported helper named "
       "'helper_<name>'"},
      {"bad_signature",
       "Wasm helper module 'helpers/bad_signature.wasm' is invalid: helper export 'helper_x' must have signature (i32, "
       "i32) -> i64"},
      {"global_helper",
       "Wasm helper module 'helpers/global_helper.wasm' is invalid: helper export 'helper_g' must be a function"},
      {"bad_allocator",
       "Wasm helper module 'helpers/bad_allocator.wasm' is invalid: 'tesmar_helper_alloc' must have signature (i32) -> "
       "i32"},
      {"no_memory", "Wasm helper module 'helpers/no_memory.wasm' is invalid: missing exported memory 'memory'"},
      {"no_allocator",
       "Wasm helper module 'helpers/no_allocator.wasm' is invalid: missing allocator export 'tesmar_helper_alloc'"},
  };
  for (const Case& c : kCases) {
    const std::vector<HelperSource> sources = {module(c.module)};
    ASSERT_FALSE(sources[0].content.empty()) << c.module;
    auto registry = HelperRegistry::compile(sources);
    ASSERT_FALSE(registry) << c.module;
    EXPECT_EQ(message(registry.error()), c.want);
  }
  auto registry =
      HelperRegistry::compile(std::vector<HelperSource>{{HelperRuntimeKind::Wasm, "not wasm", "helpers/x.wasm"}});
  ASSERT_FALSE(registry);
  EXPECT_EQ(registry.error().kind, HelperRuntimeError::Kind::WasmCompile);
  EXPECT_TRUE(message(registry.error()).starts_with("failed to compile Wasm helper module 'helpers/x.wasm': "))
      << message(registry.error());
}

TEST(WasmHelper, UnpackAndReadOutput) {
  auto unpacked = unpack_pointer_len("helper.f", (std::int64_t{16} << 32) | 4);
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(unpacked->first, 16u);
  EXPECT_EQ(unpacked->second, 4u);
  unpacked = unpack_pointer_len("helper.f", std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(unpacked->first, 0x7fffffffu);
  EXPECT_EQ(unpacked->second, 0xffffffffu);
  EXPECT_EQ(message(unpack_pointer_len("helper.f", std::numeric_limits<std::int64_t>::min()).error()),
            "helper 'helper.f' returned invalid Wasm output: negative pointer/length pair: -9223372036854775808");

  wasm::Store store;
  auto memory = store.create_memory(wasm::Limits{1, std::nullopt});
  ASSERT_TRUE(memory);
  const std::uint8_t bytes[] = {'n', 'u', 'l', 'l'};
  ASSERT_TRUE(store.write(*memory, 65532, bytes));
  auto read = read_wasm_output(**memory, store, "helper.f", 65532, 4);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "null");
  EXPECT_EQ(read_wasm_output(**memory, store, "helper.f", 65536, 0).value_or("!"), "");
  EXPECT_EQ(
      message(read_wasm_output(**memory, store, "helper.f", std::numeric_limits<std::uint64_t>::max(), 2).error()),
      "helper 'helper.f' returned invalid Wasm output: pointer/length overflow: 18446744073709551615+2");
}

TEST(WasmHelper, FuelExhaustionIsTheOperationLimit) {
  wasm::Error fuel;
  fuel.kind = wasm::ErrorKind::Trap;
  fuel.trap = wasm::TrapKind::FuelExhausted;
  EXPECT_EQ(map_wasm_runtime_error("helper.f", fuel).kind, HelperRuntimeError::Kind::OperationLimit);
  wasm::Error other;
  other.kind = wasm::ErrorKind::Trap;
  other.trap = wasm::TrapKind::DivideByZero;
  EXPECT_EQ(message(map_wasm_runtime_error("helper.f", other)), "helper 'helper.f' failed: " + wasm::message(other));
}

}  // namespace
}  // namespace tesmar::shell::helper
