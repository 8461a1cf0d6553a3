// Reading one HTTP/1.1 request from a connection, byte for byte as the development server
// needs it: the head up to the first blank line (at most a little over 16 KiB; a time-out or
// the peer's end of stream ends it as read), decoded as UTF-8 with U+FFFD for ill-formed
// bytes, then a body of `content-length` bytes. There is no chunked encoding and no keep-alive.
// Before anything is authenticated the reader is bounded: the head has a deadline of its own
// and the whole request another, every read waits at most the read time-out, and a body
// longer than the body cap is refused from its `content-length` alone, without being read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli/http/socket.hpp"

namespace tesmar::cli::http {

struct HttpRequest {
  std::string method;
  std::string target;
  // Names trimmed and in ASCII lower case, values trimmed; a later line replaces an earlier one.
  std::map<std::string, std::string, std::less<>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
};

inline constexpr std::size_t kHeadLimit = 16384;
inline constexpr std::size_t kReadChunk = 1024;
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 32ull << 20;

struct ReadLimits {
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  // Each read waits at most this long; a read that times out ends the head or the body as read.
  std::chrono::milliseconds read_timeout{5000};
  // From the connection's opening: the head must be complete by then, the whole request by the
  // second deadline. Past either, what was read so far is taken as it is.
  std::chrono::milliseconds head_timeout{10000};
  std::chrono::milliseconds request_timeout{60000};
};

// Where the reader takes its bytes from: a connection, or a script of chunks in tests and the
// fuzzer. `timeout` is the longest the read may wait.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ReadResult read(std::span<char> buffer, std::chrono::milliseconds timeout) = 0;
};

class ConnectionSource final : public ByteSource {
 public:
  explicit ConnectionSource(Connection& connection) : connection_(connection) {}
  ReadResult read(std::span<char> buffer, std::chrono::milliseconds timeout) override {
    return connection_.read(buffer, timeout);
  }

 private:
  Connection& connection_;
};

// What one read produced.
struct NoRequest {};  // the peer sent nothing, or a request line of fewer than two words
struct BodyTooLarge {
  HttpRequest head;  // method, target and headers; no body
  std::uint64_t content_length = 0;
};
struct ReadFailure {
  std::string error;  // the system's text of a read error other than a time-out
};
using ReadOutcome = std::variant<HttpRequest, NoRequest, BodyTooLarge, ReadFailure>;

// Reads one request. `opened` is when the connection was accepted: the deadlines count from it.
ReadOutcome read_request(ByteSource& source, const ReadLimits& limits,
                         std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now());

// The parts of the reader, for tests and the fuzzer.
struct ParsedHead {
  std::string method;
  std::string target;
  std::map<std::string, std::string, std::less<>> headers;
};
// Parses a head (the bytes up to and including the blank line, or whatever was read); nothing
// when the request line has fewer than two words.
std::optional<ParsedHead> parse_head(std::string_view head);
// An optional leading "+", then decimal digits only, no overflow; nothing otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

}  // namespace tesmar::cli::http
