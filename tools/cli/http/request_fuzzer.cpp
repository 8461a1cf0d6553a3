// Feeds arbitrary bytes to the request reader, cut into reads whose sizes and interruptions
// (time-outs, errors, the peer's close) come from the input too. The reader must neither crash
// nor loop, and must honour its body cap.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/http/query.hpp"
#include "cli/http/request.hpp"
#include "cli/http/test_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::cli::http;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ScriptSource source;
  // Layout: a control byte, then chunks of (length byte, bytes). Length 0 is an event.
  std::size_t i = 0;
  while (i < input.size()) {
    const auto len = static_cast<unsigned char>(input[i++]);
    if (len == 0) {
      if (i < input.size()) {
        const auto e = static_cast<unsigned char>(input[i++]) % 3;
        source.event(e == 0 ? ReadResult::Kind::TimedOut : e == 1 ? ReadResult::Kind::Closed : ReadResult::Kind::Error);
      }
      continue;
    }
    source.bytes(std::string(input.substr(i, len)));
    i += len;
  }
  ReadLimits limits;
  limits.max_body_bytes = 4096;
  auto outcome = read_request(source, limits);
  if (auto* r = std::get_if<HttpRequest>(&outcome)) {
    if (r->body.size() > limits.max_body_bytes) __builtin_trap();
    (void)query_params(r->target);
    (void)path_segments(target_path(r->target));
  }
  // The whole input once more as a single head.
  (void)parse_head(input);
  return 0;
}
