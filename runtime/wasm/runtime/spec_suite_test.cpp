// Runs the WebAssembly core test suite (the .wast scripts converted by wast2json at build time) against
// the interpreter, with the usual `spectest` host module. Assertions that wabt's own interpreter fails
// on these older scripts (they predate multi-value and bulk memory) are listed and not checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "wasm/runtime/runtime.hpp"

namespace tesmar::wasm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kJsonDir = TESMAR_WASM_SPEC_JSON_DIR;

// file:line of the assertions that `spectest-interp --enable-all` fails on these scripts.
const std::set<std::string> kNotChecked = {
    "binary:163",  "binary:183",  "binary:202",  "binary:221",  "binary:260",  "binary:279",
    "binary:297",  "binary:315",  "func:493",    "func:497",    "imports:260", "imports:316",
    "imports:493", "imports:497", "imports:501", "linking:236", "linking:248", "linking:342",
    "linking:354", "memory:8",    "memory:9",    "type:53",     "type:57",     "unreached-invalid:539",
};

std::vector<std::string> suite_files() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kJsonDir, ec)) {
    if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back("absent");
  return names;
}

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

ValType type_of(const std::string& t) {
  if (t == "i32") return ValType::I32;
  if (t == "i64") return ValType::I64;
  if (t == "f32") return ValType::F32;
  if (t == "f64") return ValType::F64;
  return ValType::FuncRef;
}

class Runner {
 public:
  explicit Runner(const std::string& file) : file_(file) {
    store_.set_fuel(uint64_t(1) << 50);
    make_spectest();
  }

  // Runs every command; returns the failures, and counts the checked commands (modules and assertions).
  std::vector<std::string> run(const json& doc, int& checked) {
    std::vector<std::string> failures;
    for (const json& cmd : doc["commands"]) {
      std::string type = cmd["type"];
      int line = cmd["line"];
      std::string where = file_ + ":" + std::to_string(line);
      std::string fail = run_command(type, cmd);
      if (type == "register") {
        if (!fail.empty()) failures.push_back(where + ": " + fail);
        continue;
      }
      if (kNotChecked.count(where)) continue;
      ++checked;
      if (!fail.empty()) failures.push_back(where + " " + type + ": " + fail);
    }
    return failures;
  }

 private:
  void make_spectest() {
    auto& sp = registered_["spectest"];
    auto print = [this](std::vector<ValType> params) {
      return Extern{ExternKind::Func,
                    store_.create_host_func(FuncType{std::move(params), {}},
                                            [](Store&, std::span<const uint64_t>,
                                               std::span<uint64_t>) -> std::expected<void, Error> { return {}; })};
    };
    sp["print"] = print({});
    sp["print_i32"] = print({ValType::I32});
    sp["print_i64"] = print({ValType::I64});
    sp["print_f32"] = print({ValType::F32});
    sp["print_f64"] = print({ValType::F64});
    sp["print_i32_f32"] = print({ValType::I32, ValType::F32});
    sp["print_f64_f64"] = print({ValType::F64, ValType::F64});
    sp["global_i32"] = Extern{ExternKind::Global, store_.create_global({ValType::I32, false}, 666)};
    sp["global_i64"] = Extern{ExternKind::Global, store_.create_global({ValType::I64, false}, 666)};
    sp["global_f32"] = Extern{ExternKind::Global, store_.create_global({ValType::F32, false}, Value::f32(666.6f).bits)};
    sp["global_f64"] = Extern{ExternKind::Global, store_.create_global({ValType::F64, false}, Value::f64(666.6).bits)};
    sp["table"] = Extern{ExternKind::Table, store_.create_table(Limits{10, 20})};
    sp["memory"] = Extern{ExternKind::Memory, *store_.create_memory(Limits{1, 2})};
  }

  std::expected<Instance*, Error> load(const json& cmd, bool& compiled) {
    compiled = false;
    auto bytes = read_file(kJsonDir / std::string(cmd["filename"]));
    auto m = compile(bytes);
    if (!m) return std::unexpected(m.error());
    compiled = true;
    std::vector<Extern> imports;
    for (const Import& im : (*m)->imports) {
      auto mod = registered_.find(im.module);
      if (mod == registered_.end() || !mod->second.count(im.name))
        return std::unexpected(Error{ErrorKind::Link, "unknown import " + im.module + "." + im.name});
      imports.push_back(mod->second[im.name]);
    }
    return store_.instantiate(*m, imports);
  }

  Instance* target(const json& action) {
    if (action.contains("module")) {
      auto it = named_.find(action["module"]);
      return it == named_.end() ? nullptr : it->second;
    }
    return current_;
  }

  std::expected<std::vector<Value>, Error> act(const json& action) {
    Instance* inst = target(action);
    if (!inst) return std::unexpected(Error{ErrorKind::Usage, "no module"});
    std::string field = action["field"];
    if (action["type"] == "get") {
      auto g = inst->global(field);
      if (!g) return std::unexpected(g.error());
      return std::vector<Value>{Value{(*g)->type.type, (*g)->bits}};
    }
    auto f = inst->func(field);
    if (!f) return std::unexpected(f.error());
    std::vector<Value> args;
    for (const json& a : action["args"]) {
      ValType t = type_of(a["type"]);
      args.push_back(Value{t, std::stoull(std::string(a["value"]))});
    }
    return store_.call(*f, args);
  }

  static std::string check_value(const json& want, const Value& got) {
    std::string v = want["value"];
    ValType t = type_of(want["type"]);
    if (got.type != t) return "result type " + std::string(name(got.type));
    if (v == "nan:canonical" || v == "nan:arithmetic") {
      bool canonical = v == "nan:canonical";
      uint64_t bits = got.bits;
      bool ok;
      if (t == ValType::F32) {
        uint32_t b = uint32_t(bits) & 0x7fffffffu;
        ok = canonical ? b == 0x7fc00000u : (b & 0x7fc00000u) == 0x7fc00000u;
      } else {
        uint64_t b = bits & 0x7fffffffffffffffull;
        ok = canonical ? b == 0x7ff8000000000000ull : (b & 0x7ff8000000000000ull) == 0x7ff8000000000000ull;
      }
      return ok ? "" : "expected " + v + ", got " + to_string(got);
    }
    uint64_t bits = std::stoull(v);
    if (got.bits != bits)
      return "expected " + v + ", got " + to_string(got) + " (bits " + std::to_string(got.bits) + ")";
    return "";
  }

  std::string run_command(const std::string& type, const json& cmd) {
    if (type == "module") {
      bool compiled;
      auto inst = load(cmd, compiled);
      if (!inst) {
        current_ = nullptr;
        return message(inst.error());
      }
      current_ = *inst;
      if (cmd.contains("name")) named_[cmd["name"]] = current_;
      return "";
    }
    if (type == "register") {
      Instance* inst = cmd.contains("name") ? named_[cmd["name"]] : current_;
      if (!inst) return "no module to register";
      auto& exports = registered_[cmd["as"]];
      for (const Export& e : inst->module->exports) exports[e.name] = *inst->export_extern(e.name);
      return "";
    }
    if (type == "action") {
      auto r = act(cmd["action"]);
      return r ? "" : message(r.error());
    }
    if (type == "assert_return") {
      auto r = act(cmd["action"]);
      if (!r) return message(r.error());
      const json& expected = cmd["expected"];
      if (r->size() != expected.size()) return "wrong number of results";
      for (size_t i = 0; i < r->size(); ++i) {
        std::string f = check_value(expected[i], (*r)[i]);
        if (!f.empty()) return "result " + std::to_string(i) + ": " + f;
      }
      return "";
    }
    if (type == "assert_trap" || type == "assert_exhaustion") {
      auto r = act(cmd["action"]);
      if (r) return "expected a trap (" + std::string(cmd["text"]) + "), got results";
      if (r.error().kind != ErrorKind::Trap) return "expected a trap, got " + message(r.error());
      if (type == "assert_exhaustion" && r.error().trap != TrapKind::CallStackExhausted &&
          r.error().trap != TrapKind::ValueStackExhausted)
        return "expected stack exhaustion, got " + message(r.error());
      return "";
    }
    if (type == "assert_malformed" || type == "assert_invalid") {
      // Text modules (.wat) are not binary modules either, so they are rejected the same way.
      auto bytes = read_file(kJsonDir / std::string(cmd["filename"]));
      auto m = compile(bytes);
      if (m) return "expected the module to be rejected (" + std::string(cmd["text"]) + ")";
      return "";
    }
    if (type == "assert_unlinkable" || type == "assert_uninstantiable") {
      bool compiled;
      auto inst = load(cmd, compiled);
      if (!compiled) return "module did not compile: " + message(inst.error());
      if (inst) return "expected instantiation to fail (" + std::string(cmd["text"]) + ")";
      if (type == "assert_uninstantiable" && inst.error().kind != ErrorKind::Trap)
        return "expected a trap, got " + message(inst.error());
      return "";
    }
    return "unknown command " + type;
  }

  std::string file_;
  Store store_;
  std::map<std::string, std::map<std::string, Extern>> registered_;
  std::map<std::string, Instance*> named_;
  Instance* current_ = nullptr;
};

class SpecSuite : public testing::TestWithParam<std::string> {};

TEST_P(SpecSuite, PassesEveryAssertionWabtPasses) {
  if (GetParam() == "absent")
    GTEST_SKIP() << "WebAssembly core test suite not found (expected ../shared/testdata/wasm-spec beside the "
                    "repository, converted with wast2json at build time)";
  std::ifstream in(kJsonDir / (GetParam() + ".json"));
  json doc = json::parse(in);
  Runner runner(GetParam());
  int checked = 0;
  auto failures = runner.run(doc, checked);
  std::ostringstream out;
  for (const auto& f : failures) out << f << "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << checked << " failed:\n" << out.str();
  RecordProperty("assertions", checked);
  std::printf("%s: %d assertions checked, %zu failed\n", GetParam().c_str(), checked, failures.size());
}

INSTANTIATE_TEST_SUITE_P(Wast, SpecSuite, testing::ValuesIn(suite_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace tesmar::wasm
