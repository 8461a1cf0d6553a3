// libFuzzer target: the input is a helper module. It is compiled and checked as the registry
// does, and every helper it exports is called with a fixed argument list. Any module must end
// in a value or an error (a refused module, a trap, fuel exhaustion, bad output), never in a
// crash, a leak or a hang. Seeds: the assembled test modules of runtime/shell/helper/testdata.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/helper/helper_registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::shell::helper;
  using tesmar::core::canonical::CanonicalValue;
  if (size > 64 * 1024) return 0;
  const std::vector<HelperSource> sources = {
      {HelperRuntimeKind::Wasm, std::string(reinterpret_cast<const char*>(data), size), "helpers/fuzz.wasm"}};
  auto registry = HelperRegistry::compile(sources);
  auto inventory = inspect_helper_sources(sources);
  if (registry.has_value() != inventory.has_value()) __builtin_trap();
  if (!registry) {
    (void)message(registry.error());
    return 0;
  }
  const std::vector<CanonicalValue> args = {CanonicalValue(1), CanonicalValue("text"),
                                            CanonicalValue(CanonicalValue::Array{CanonicalValue(nullptr)})};
  for (const auto& [name, entry] : registry->entries()) {
    auto r = registry->call(name, args);
    if (r)
      (void)canonical_text(r->value);
    else
      (void)message(r.error());
  }
  return 0;
}
