// C and C++ programs built by clang for wasm32 (see CMakeLists.txt) must give the same results under our
// interpreter as under wabt's wasm-interp, export by export.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "wasm/runtime/runtime.hpp"

namespace tesmar::wasm {
namespace {

namespace fs = std::filesystem;
const fs::path kDir = TESMAR_WASM_C_DIR;
const std::string kWasmInterp = TESMAR_WASM_INTERP;

// "name() => i32:123" lines of `wasm-interp FILE --run-all-exports`, as export name to result bits.
std::map<std::string, uint64_t> reference_results(const fs::path& wasm) {
  std::map<std::string, uint64_t> out;
  std::string cmd = kWasmInterp + " '" + wasm.string() + "' --run-all-exports 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s = line;
    auto paren = s.find("() => ");
    auto colon = s.find(':', paren);
    if (paren == std::string::npos || colon == std::string::npos) continue;
    std::string value = s.substr(colon + 1);
    out[s.substr(0, paren)] = value[0] == '-' ? uint64_t(std::stoll(value)) : std::stoull(value);
  }
  pclose(p);
  return out;
}

TEST(ClangPrograms, AgreeWithWasmInterp) {
  if (!fs::exists(kDir / "fib.wasm")) GTEST_SKIP() << "clang-19 for wasm32 not available: C programs not built";
  if (kWasmInterp.empty()) GTEST_SKIP() << "wasm-interp not available";
  int compared = 0;
  for (const char* name : {"sha256", "fib", "sort", "misc", "containers", "misc_features", "sort_features"}) {
    fs::path file = kDir / (std::string(name) + ".wasm");
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    auto m = compile(bytes);
    ASSERT_TRUE(m.has_value()) << name << ": " << message(m.error());
    auto want = reference_results(file);
    ASSERT_FALSE(want.empty()) << name << ": no results from wasm-interp";
    Store s;
    s.set_fuel(uint64_t(1) << 40);
    auto inst = s.instantiate(*m, {});
    ASSERT_TRUE(inst.has_value()) << name << ": " << message(inst.error());
    for (const Export& e : (*m)->exports) {
      if (e.kind != ExternKind::Func) continue;
      auto r = s.call(*(*inst)->func(e.name), {});
      ASSERT_TRUE(r.has_value()) << e.name << ": " << message(r.error());
      ASSERT_EQ(r->size(), 1u) << e.name;
      ASSERT_TRUE(want.count(e.name)) << e.name << " missing from wasm-interp's output";
      EXPECT_EQ((*r)[0].bits, want[e.name]) << name << "." << e.name << ": " << to_string((*r)[0]);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 18);
}

}  // namespace
}  // namespace tesmar::wasm
