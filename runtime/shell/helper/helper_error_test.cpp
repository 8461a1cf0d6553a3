#include "shell/helper/helper_error.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

namespace tesmar::shell::helper {
namespace {

using namespace std::chrono_literals;
using E = HelperRuntimeError;

TEST(HelperRuntimeError, Texts) {
  struct Case {
    E error;
    std::string_view want;
  };
  const Case kCases[] = {
      {E::rhai_compile("helpers/a.rhai", "Unexpected '}' (line 1, position 2)"),
       "failed to compile Rhai helper bundle 'helpers/a.rhai': Unexpected '}' (line 1, position 2)"},
      {E::wasm_engine("no memory"), "failed to initialise the Wasm runtime for helper execution: no memory"},
      {E::wasm_compile("helpers/m.wasm", "bad magic"),
       "failed to compile Wasm helper module 'helpers/m.wasm': bad magic"},
      {E::invalid_wasm_module("helpers/m.wasm", "imports are not allowed for pure helpers"),
       "Wasm helper module 'helpers/m.wasm' is invalid: imports are not allowed for pure helpers"},
      {E::duplicate("helper.f"), "helper 'helper.f' is declared more than once"},
      {E::not_registered("helper.f"), "helper 'helper.f' is not registered"},
      {E::operation_limit("helper.f"), "helper 'helper.f' exceeded the configured operation limit"},
      {E::timed_out("helper.f", 5s), "helper 'helper.f' timed out after 5s"},
      {E::timed_out("helper.f", 1500ms), "helper 'helper.f' timed out after 1.5s"},
      {E::failed("helper.f", "Runtime error: boom"), "helper 'helper.f' failed: Runtime error: boom"},
      {E::unsupported_result("helper.f"), "helper 'helper.f' returned an unsupported value"},
      {E::invalid_wasm_output("helper.f", "negative pointer/length pair: -1"),
       "helper 'helper.f' returned invalid Wasm output: negative pointer/length pair: -1"},
      {E::encode_arguments("helper.f", "bad value"), "failed to encode helper arguments for 'helper.f': bad value"},
  };
  for (const Case& c : kCases) EXPECT_EQ(message(c.error), c.want);
}

}  // namespace
}  // namespace tesmar::shell::helper
