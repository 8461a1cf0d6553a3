// Builds manifests with long dotted keys, long table headers and deep arrays and inline tables from
// a short recipe (each pair of bytes: a fragment and how many times to repeat it), so that the
// fuzzer reaches sizes that byte-level mutation of a TOML text rarely does. Every text must end in
// a manifest or an error with a message, never a crash.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/manifest/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::shell::manifest;
  static constexpr std::array<std::string_view, 24> kFragments = {".a",
                                                                  "[",
                                                                  "]",
                                                                  "{ a = ",
                                                                  "}",
                                                                  "[[",
                                                                  "]]",
                                                                  "a = ",
                                                                  "\n",
                                                                  ",",
                                                                  " ",
                                                                  "=",
                                                                  "x",
                                                                  "\"q.\"",
                                                                  "'l'",
                                                                  "#[{\n",
                                                                  "1.5",
                                                                  "\"\"\"\n[",
                                                                  "'''",
                                                                  "\\",
                                                                  "[x",
                                                                  "b.",
                                                                  "\napp_id = \"a\"\napp_version = \"1\"\n",
                                                                  "[paths]\n"};
  std::string text;
  for (std::size_t i = 0; i + 1 < size && text.size() < 4'000'000; i += 2) {
    const std::string_view fragment = kFragments[data[i] % kFragments.size()];
    // Counts grow quickly so that a few pairs already build keys and nestings of many thousand levels.
    const std::size_t count = data[i + 1] < 128 ? data[i + 1] : std::size_t{1} << (data[i + 1] % 17);
    for (std::size_t k = 0; k < count; ++k) text += fragment;
  }
  auto parsed = TesmarManifest::parse(text);
  if (!parsed) {
    (void)message(parsed.error());
    return 0;
  }
  if (auto valid = parsed->validate(); !valid) (void)message(valid.error());
  return 0;
}
