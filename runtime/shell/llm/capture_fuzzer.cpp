// Feeds arbitrary bytes to the reader of stored model captures, as the ledger reads them back.
// Nothing may crash; a capture that reads writes itself back to a text that reads as the same
// capture, and its validation always answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/llm/response_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::shell::llm;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto capture = LlmCaptureEnvelope::from_json(text);
  if (!capture) return 0;
  auto again = LlmCaptureEnvelope::from_json(capture->to_json());
  if (!again || !(again->to_json() == capture->to_json())) std::abort();
  (void)capture->validate_against_request(capture->request);
  return 0;
}
