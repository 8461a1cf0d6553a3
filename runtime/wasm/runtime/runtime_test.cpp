// Fuel, limits, traps and the host API, on small modules built from testdata/*.wat at build time.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "wasm/runtime/runtime.hpp"

namespace tesmar::wasm {
namespace {

namespace fs = std::filesystem;
const fs::path kWatDir = TESMAR_WASM_WAT_DIR;

std::shared_ptr<const Module> load(const std::string& name) {
  std::ifstream in(kWatDir / (name + ".wasm"), std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  auto m = compile(bytes);
  EXPECT_TRUE(m.has_value()) << name << ": " << (m ? "" : message(m.error()));
  return m ? *m : nullptr;
}

struct Fixture : testing::Test {
  void SetUp() override {
    if (!fs::exists(kWatDir / "fuel.wasm")) GTEST_SKIP() << "test modules not built (wat2wasm missing)";
  }
};

Instance* instantiate(Store& s, const std::string& name) {
  auto m = load(name);
  if (!m) return nullptr;
  auto inst = s.instantiate(m, {});
  EXPECT_TRUE(inst.has_value()) << (inst ? "" : message(inst.error()));
  return inst ? *inst : nullptr;
}

using Fuel = Fixture;

TEST_F(Fuel, ChargesOneUnitPerExecutedInstruction) {
  struct Case {
    const char* func;
    std::vector<Value> args;
    uint64_t instructions;
  };
  const Case cases[] = {
      {"add", {Value::i32(1), Value::i32(2)}, 3},
      {"count", {Value::i32(0)}, 7},
      {"count", {Value::i32(10)}, 97},
      {"count", {Value::i32(1000)}, 9007},
      {"call_add", {}, 8},
      {"pick", {Value::i32(1)}, 3},
      {"pick", {Value::i32(0)}, 3},
  };
  for (const Case& c : cases) {
    Store s;
    s.set_fuel(1'000'000);
    Instance* inst = instantiate(s, "fuel");
    ASSERT_NE(inst, nullptr);
    auto r = s.call(*inst->func(c.func), c.args);
    ASSERT_TRUE(r.has_value()) << c.func;
    EXPECT_EQ(1'000'000 - s.fuel(), c.instructions) << c.func;
  }
}

TEST_F(Fuel, TrapsPayForTheExecutedInstructionsOnly) {
  struct Case {
    const char* func;
    std::vector<Value> args;
    uint64_t instructions;
  };
  const Case cases[] = {
      {"trap_mid", {Value::i32(0)}, 6},
      {"call_trap", {}, 9},
      {"load_trap", {Value::i32(0)}, 4},
  };
  for (const Case& c : cases) {
    Store s;
    s.set_fuel(1'000'000);
    Instance* inst = instantiate(s, "fuel");
    ASSERT_NE(inst, nullptr);
    auto r = s.call(*inst->func(c.func), c.args);
    ASSERT_FALSE(r.has_value()) << c.func;
    EXPECT_EQ(1'000'000 - s.fuel(), c.instructions) << c.func << ": " << message(r.error());
  }
}

TEST_F(Fuel, SucceedsWithExactlyEnoughAndTrapsWithOneLess) {
  for (int n : {0, 1, 7, 100}) {
    uint64_t need = 9 * uint64_t(n) + 7;
    Store exact;
    exact.set_fuel(need);
    Instance* inst = instantiate(exact, "fuel");
    auto r = exact.call(*inst->func("count"), std::vector{Value::i32(n)});
    ASSERT_TRUE(r.has_value()) << n;
    EXPECT_EQ((*r)[0].as_i32(), n);
    EXPECT_EQ(exact.fuel(), 0u);

    Store short_of_one;
    short_of_one.set_fuel(need - 1);
    inst = instantiate(short_of_one, "fuel");
    r = short_of_one.call(*inst->func("count"), std::vector{Value::i32(n)});
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error().trap, TrapKind::FuelExhausted);
    EXPECT_NE(message(r.error()).find("all fuel consumed"), std::string::npos) << message(r.error());
    EXPECT_EQ(short_of_one.fuel(), 0u);
  }
}

TEST_F(Fuel, EndlessLoopRunsOutOfFuel) {
  Store s;
  s.set_fuel(10'000'000);
  Instance* inst = instantiate(s, "fuel");
  auto r = s.call(*inst->func("forever"), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(message(r.error()), "wasm trap: all fuel consumed");
}

TEST_F(Fuel, IsSharedByTheStartFunctionAndEveryCall) {
  Store s;
  s.set_fuel(9007 + 1 + 1);  // start function, then "get" once
  Instance* inst = instantiate(s, "start_loop");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(s.fuel(), 1u);
  auto r = s.call(*inst->func("get"), {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].as_i32(), 1000);
  r = s.call(*inst->func("get"), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().trap, TrapKind::FuelExhausted);

  Store poor;
  poor.set_fuel(9000);
  auto m = load("start_loop");
  auto failed = poor.instantiate(m, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().trap, TrapKind::FuelExhausted);
}

TEST_F(Fuel, IsDeterministic) {
  uint64_t first = 0;
  for (int run = 0; run < 3; ++run) {
    Store s;
    s.set_fuel(1'000'000);
    Instance* inst = instantiate(s, "limits");
    ASSERT_TRUE(s.call(*inst->func("depth"), std::vector{Value::i32(500)}).has_value());
    if (run == 0) first = s.fuel();
    EXPECT_EQ(s.fuel(), first);
  }
}

TEST_F(Fuel, HostCanInterruptRunningCode) {
  Store s;
  s.set_fuel(UINT64_MAX);
  Instance* inst = instantiate(s, "fuel");
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.interrupt();
  });
  auto r = s.call(*inst->func("forever"), {});
  stopper.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(message(r.error()), "wasm trap: interrupted by the host");
  s.clear_interrupt();
  EXPECT_TRUE(s.call(*inst->func("add"), std::vector{Value::i32(1), Value::i32(2)}).has_value());
}

using Limit = Fixture;

TEST_F(Limit, MemoryGrowReturnsMinusOnePastTheStoreCap) {
  StoreLimits lim;
  lim.max_memory_bytes = 4 * 65536;
  Store s(lim);
  s.set_fuel(1000);
  Instance* inst = instantiate(s, "limits");
  auto grow = *inst->func("grow");
  EXPECT_EQ((*s.call(grow, std::vector{Value::i32(2)}))[0].as_i32(), 1);
  EXPECT_EQ((*s.call(grow, std::vector{Value::i32(2)}))[0].as_i32(), -1);
  EXPECT_EQ((*s.call(grow, std::vector{Value::i32(1)}))[0].as_i32(), 3);
  EXPECT_EQ((*s.call(grow, std::vector{Value::i32(1)}))[0].as_i32(), -1);
  EXPECT_EQ((*s.call(*inst->func("size"), {}))[0].as_i32(), 4);
  EXPECT_EQ((*inst->memory("memory"))->size, 4u * 65536);
  // The default cap still refuses the whole 4 GiB address space.
  Store d;
  d.set_fuel(1000);
  inst = instantiate(d, "limits");
  EXPECT_EQ((*d.call(*inst->func("grow"), std::vector{Value::i32(65535)}))[0].as_i32(), -1);
}

TEST_F(Limit, MemoryMinimumAboveTheCapFailsInstantiation) {
  StoreLimits lim;
  lim.max_memory_bytes = 65535;
  Store s(lim);
  auto r = s.instantiate(load("limits"), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Instantiate);
}

TEST_F(Limit, CallDepthIsBoundedAndDeepRecursionTrapsWithoutCrashing) {
  StoreLimits lim;
  lim.max_call_depth = 100;
  Store s(lim);
  s.set_fuel(10'000'000);
  Instance* inst = instantiate(s, "limits");
  auto ok = s.call(*inst->func("depth"), std::vector{Value::i32(90)});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)[0].as_i32(), 90);
  auto deep = s.call(*inst->func("depth"), std::vector{Value::i32(200)});
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(message(deep.error()), "wasm trap: call stack exhausted");
  // The store stays usable after the trap.
  EXPECT_TRUE(s.call(*inst->func("depth"), std::vector{Value::i32(5)}).has_value());

  Store big;  // default limits, endless recursion
  big.set_fuel(100'000'000);
  inst = instantiate(big, "limits");
  auto runaway = big.call(*inst->func("runaway"), {});
  ASSERT_FALSE(runaway.has_value());
  EXPECT_EQ(runaway.error().trap, TrapKind::CallStackExhausted);
}

TEST_F(Limit, ValueStackIsBounded) {
  StoreLimits lim;
  lim.max_value_stack = 1000;
  Store s(lim);
  s.set_fuel(10'000'000);
  Instance* inst = instantiate(s, "limits");
  auto r = s.call(*inst->func("depth"), std::vector{Value::i32(5000)});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(message(r.error()).find("call stack exhausted"), std::string::npos);
}

using Ops = Fixture;

TEST_F(Ops, SignExtension) {
  struct Case {
    const char* func;
    Value arg, want;
  };
  const Case cases[] = {
      {"i32.extend8_s", Value::i32(0x7f), Value::i32(127)},
      {"i32.extend8_s", Value::i32(0x80), Value::i32(-128)},
      {"i32.extend8_s", Value::i32(0x12345680), Value::i32(-128)},
      {"i32.extend16_s", Value::i32(0x8000), Value::i32(-32768)},
      {"i32.extend16_s", Value::i32(0x17fff), Value::i32(32767)},
      {"i64.extend8_s", Value::i64(0xff), Value::i64(-1)},
      {"i64.extend16_s", Value::i64(0x12348000), Value::i64(-32768)},
      {"i64.extend32_s", Value::i64(0x80000000), Value::i64(-2147483648LL)},
      {"i64.extend32_s", Value::i64(0x1234567f7fffffffLL), Value::i64(0x7fffffff)},
  };
  Store s;
  s.set_fuel(1'000'000);
  Instance* inst = instantiate(s, "ops");
  for (const Case& c : cases) {
    auto r = s.call(*inst->func(c.func), std::vector{c.arg});
    ASSERT_TRUE(r.has_value()) << c.func;
    EXPECT_EQ((*r)[0], c.want) << c.func << " " << to_string(c.arg);
  }
}

TEST_F(Ops, SaturatingConversions) {
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* func;
    Value arg, want;
  };
  const Case cases[] = {
      {"i32.trunc_sat_f32_s", Value::f32(nanf), Value::i32(0)},
      {"i32.trunc_sat_f32_s", Value::f32(-3e9f), Value::i32(INT32_MIN)},
      {"i32.trunc_sat_f32_s", Value::f32(3e9f), Value::i32(INT32_MAX)},
      {"i32.trunc_sat_f32_s", Value::f32(-1.9f), Value::i32(-1)},
      {"i32.trunc_sat_f32_u", Value::f32(-1.9f), Value::i32(0)},
      {"i32.trunc_sat_f32_u", Value::f32(5e9f), Value::i32(-1)},
      {"i32.trunc_sat_f64_s", Value::f64(2147483647.9), Value::i32(INT32_MAX)},
      {"i32.trunc_sat_f64_u", Value::f64(4294967295.5), Value::i32(-1)},
      {"i32.trunc_sat_f64_u", Value::f64(nan), Value::i32(0)},
      {"i64.trunc_sat_f32_s", Value::f32(-1e20f), Value::i64(INT64_MIN)},
      {"i64.trunc_sat_f32_u", Value::f32(1e20f), Value::i64(-1)},
      {"i64.trunc_sat_f64_s", Value::f64(inf), Value::i64(INT64_MAX)},
      {"i64.trunc_sat_f64_s", Value::f64(-inf), Value::i64(INT64_MIN)},
      {"i64.trunc_sat_f64_u", Value::f64(-0.9), Value::i64(0)},
      {"i64.trunc_sat_f64_u", Value::f64(1e19), Value::i64(int64_t(10000000000000000000ull))},
  };
  Store s;
  s.set_fuel(1'000'000);
  Instance* inst = instantiate(s, "ops");
  for (const Case& c : cases) {
    auto r = s.call(*inst->func(c.func), std::vector{c.arg});
    ASSERT_TRUE(r.has_value()) << c.func;
    EXPECT_EQ((*r)[0], c.want) << c.func << " " << to_string(c.arg);
  }
}

TEST_F(Ops, BulkMemory) {
  Store s;
  s.set_fuel(1'000'000);
  Instance* inst = instantiate(s, "ops");
  MemInst* mem = *inst->memory("memory");
  auto call3 = [&](const char* f, int a, int b, int c) {
    return s.call(*inst->func(f), std::vector{Value::i32(a), Value::i32(b), Value::i32(c)});
  };
  auto bytes = [&](uint64_t at, size_t n) {
    std::string out(n, '\0');
    EXPECT_TRUE(s.read(mem, at, std::span(reinterpret_cast<uint8_t*>(out.data()), n)).has_value());
    return out;
  };
  ASSERT_TRUE(call3("fill", 10, 'x', 4).has_value());
  EXPECT_EQ(bytes(9, 6), std::string("\0xxxx\0", 6));
  ASSERT_TRUE(call3("init", 100, 0, 5).has_value());
  EXPECT_EQ(bytes(100, 5), "hello");
  ASSERT_TRUE(call3("copy", 102, 100, 5).has_value());  // overlapping, forwards
  EXPECT_EQ(bytes(100, 7), "hehello");
  ASSERT_TRUE(call3("copy", 100, 102, 5).has_value());  // overlapping, backwards
  EXPECT_EQ(bytes(100, 7), "hellolo");
  // Out of bounds: nothing is written, and the trap says why.
  auto oob = call3("fill", 65530, 'y', 7);
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(message(oob.error()), "wasm trap: out of bounds memory access");
  EXPECT_EQ(bytes(65530, 6), std::string(6, '\0'));
  EXPECT_FALSE(call3("copy", 0, 65535, 2).has_value());
  EXPECT_FALSE(call3("init", 0, 1, 5).has_value());
  EXPECT_TRUE(call3("init", 65536, 0, 0).has_value());
  ASSERT_TRUE(s.call(*inst->func("drop"), {}).has_value());
  EXPECT_FALSE(call3("init", 0, 0, 1).has_value());
  EXPECT_TRUE(call3("init", 0, 0, 0).has_value());
}

TEST_F(Ops, MultiValue) {
  Store s;
  s.set_fuel(1000);
  Instance* inst = instantiate(s, "ops");
  auto r = s.call(*inst->func("swap"), std::vector{Value::i32(1), Value::i32(2)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector{Value::i32(2), Value::i32(1)}));
  EXPECT_EQ((*s.call(*inst->func("sum_pair"), {}))[0].as_i32(), 7);
  EXPECT_EQ((*s.call(*inst->func("sum_down"), std::vector{Value::i32(5)}))[0].as_i32(), 15);
  EXPECT_EQ(*s.call(*inst->func("block_params"), {}), (std::vector{Value::i32(3), Value::i32(4)}));
  // br_table 0: (8, 9) leave the inner block, are added and paired with 0; br_table 1: (8, 9) leave both.
  EXPECT_EQ(*s.call(*inst->func("table_params"), std::vector{Value::i32(0)}),
            (std::vector{Value::i32(17), Value::i32(0)}));
  EXPECT_EQ(*s.call(*inst->func("table_params"), std::vector{Value::i32(1)}),
            (std::vector{Value::i32(8), Value::i32(9)}));
  EXPECT_EQ(*s.call(*inst->func("table_params"), std::vector{Value::i32(7)}),
            (std::vector{Value::i32(8), Value::i32(9)}));
}

using Api = Fixture;

TEST_F(Api, TypedLookupAndReflection) {
  auto m = load("limits");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->exports.size(), 6u);
  EXPECT_EQ(m->exports[0].name, "memory");
  EXPECT_EQ(export_memory_min_bytes(*m, m->exports[0]), 65536u);
  EXPECT_EQ(m->exports[1].name, "grow");
  EXPECT_EQ(to_string(*export_func_type(*m, m->exports[1])), "(i32) -> i32");
  EXPECT_TRUE(m->imports.empty());

  Store s;
  s.set_fuel(100);
  auto inst = *s.instantiate(m, {});
  FuncType want{{ValType::I32, ValType::I32}, {ValType::I64}};
  auto wrong = inst->func("grow", want);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(message(wrong.error()), "wasm link error: export 'grow' has type (i32) -> i32, expected (i32, i32) -> i64");
  EXPECT_TRUE(inst->func("grow", FuncType{{ValType::I32}, {ValType::I32}}).has_value());
  EXPECT_EQ(message(inst->memory("grow").error()), "wasm link error: export 'grow' is a function, not a memory");
  EXPECT_EQ(message(inst->func("nope").error()), "wasm link error: missing export 'nope'");
  auto bad_args = s.call(*inst->func("grow"), std::vector{Value::i64(1)});
  ASSERT_FALSE(bad_args.has_value());
  EXPECT_EQ(bad_args.error().kind, ErrorKind::Usage);
}

TEST_F(Api, MemoryReadsAndWritesAreBoundsChecked) {
  Store s;
  s.set_fuel(100);
  Instance* inst = instantiate(s, "limits");
  MemInst* mem = *inst->memory("memory");
  const uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_TRUE(s.write(mem, 65532, data).has_value());
  EXPECT_EQ((*s.call(*inst->func("load"), std::vector{Value::i32(65532)}))[0].as_i32(), 0x04030201);
  auto w = s.write(mem, 65533, data);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(message(w.error()), "wasm usage error: memory write out of bounds: 65533+4 exceeds memory size 65536");
  uint8_t out[2];
  EXPECT_FALSE(s.read(mem, UINT64_MAX, out).has_value());
  auto trap = s.call(*inst->func("load"), std::vector{Value::i32(65533)});
  ASSERT_FALSE(trap.has_value());
  EXPECT_EQ(message(trap.error()), "wasm trap: out of bounds memory access");
}

TEST(EngineVersion, IsConstantText) {
  EXPECT_FALSE(engine_version().empty());
  EXPECT_EQ(engine_version(), engine_version());
}

}  // namespace
}  // namespace tesmar::wasm
