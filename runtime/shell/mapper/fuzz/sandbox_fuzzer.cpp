// libFuzzer target: the input is both a JSON payload and a mapper script. The payload goes
// through parse_json_dynamic; the script is compiled in the sandbox with small limits and run
// as a mapper (top level, then map_observation when defined), and whatever it returns goes
// through the value conversions and the JSON limit walk. Any input must end in a value or an
// error, never in a crash, a leak or a hang.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/mapper/json_values.hpp"
#include "shell/mapper/sandbox_engine.hpp"
#include "shell/mapper/script_value.hpp"

namespace {

using namespace tesmar::shell::mapper;

void convert(const tesmar::rhai::Value& v, const MapperResourceLimits& limits) {
  if (auto c = dynamic_to_canonical(v)) {
    (void)canonical_text(*c);
    if (auto back = canonical_to_dynamic(*c)) (void)tesmar::rhai::to_debug(*back);
  }
  if (auto j = dynamic_to_json_value(v)) (void)enforce_json_value_limits(*j, limits);
  const tesmar::rhai::Value& d = v.deref();
  if (d.is_array()) {
    for (const auto& item : d.arr()) {
      if (item.is_custom_of<RuntimeAtom>())
        convert(tesmar::rhai::Value::make_map(item.custom_as<RuntimeAtom>().fields), limits);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  MapperResourceLimits limits;
  limits.max_operations = 20000;
  limits.max_string_size = 4096;
  limits.max_array_size = 1024;
  limits.max_expr_depth = 64;
  limits.timeout = std::chrono::seconds(1);

  if (auto v = parse_json_dynamic(text, limits, true)) convert(*v, limits);

  tesmar::rhai::Engine engine = build_rhai_sandbox_engine(limits, std::chrono::steady_clock::now(), false);
  auto ast = engine.compile(text);
  if (!ast) return 0;
  tesmar::rhai::RunOptions opts;
  opts.tag = make_invocation_tag("obs-1");
  tesmar::rhai::Map obs;
  obs["kind"] = tesmar::rhai::Value::string("fuzz.input");
  obs["payload"] = tesmar::rhai::Value::string(R"({"id":"a","n":1,"list":[1,2.5,null,{"k":"v"}]})");
  obs["ref"] = tesmar::rhai::Value::string("obs-1");
  obs["observed_at"] = tesmar::rhai::Value::string("2024-05-01T10:00:00.000Z");
  obs["source"] = tesmar::rhai::Value::string("fuzz");
  bool has_entry = false;
  for (const auto& f : ast->functions()) has_entry |= f.name == "map_observation" && f.params.size() == 1;
  auto r = has_entry ? engine.call_fn(*ast, "map_observation", {tesmar::rhai::Value::make_map(std::move(obs))}, opts)
                     : engine.run(*ast, opts);
  if (r) {
    convert(*r, limits);
  } else {
    (void)tesmar::rhai::message(r.error());
    (void)find_native_failure(r.error());
    (void)is_timeout(r.error());
  }
  return 0;
}
