// Feeds arbitrary bytes to the inspection API's readers (request and answer envelopes, the
// descriptor record) and to the redaction of texts. Nothing may crash; a redacted text holds no
// bearer token and no key-like word any more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/inspection/wire.hpp"
#include "shell/redaction/redaction_policy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto request = inspection::decode_request(text)) {
    auto again = inspection::decode_request(*inspection::encode_request(*request));
    if (!again || !(*again == *request)) std::abort();
  }
  (void)inspection::decode_answer(text);
  (void)inspection::InspectionDescriptor::from_json(text);

  const redaction::RedactionPolicy policy;
  const std::string masked = policy.redact_text(text);
  if (!redaction::audit_text_at({}, "fuzz", "fuzz", masked).empty()) std::abort();
  (void)policy.redact_embedded_json_text(text);
  (void)policy.audit_json("fuzz", tesmar::core::json::Value(std::string(text)));
  return 0;
}
