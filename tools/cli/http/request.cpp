#include "cli/http/request.hpp"

#include <algorithm>
#include <vector>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::http {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kBlankLine = "\r\n\r\n";
// Body reads may take more than one head chunk at a time: the body is not searched.
constexpr std::size_t kBodyChunk = 64 * 1024;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

// Splits at runs of Unicode white space; ill-formed bytes were replaced before, so every
// sequence decodes.
std::vector<std::string_view> split_whitespace(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < line.size()) {
    std::size_t len = 0;
    const auto c = core::text::decode_utf8(line.substr(i), &len);
    if (len == 0) len = 1;
    const bool space = c && core::text::is_unicode_whitespace(*c);
    if (space) {
      if (start != std::string_view::npos) words.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(line.substr(start));
  return words;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!core::text::is_ascii_digit(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ParsedHead> parse_head(std::string_view raw) {
  const std::string text = core::text::to_utf8_lossy(raw);
  std::vector<std::string_view> pieces;
  std::string_view rest(text);
  for (;;) {
    const auto at = rest.find("\r\n");
    if (at == std::string_view::npos) {
      pieces.push_back(rest);
      break;
    }
    pieces.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 2);
  }
  const auto words = split_whitespace(pieces.front());
  if (words.size() < 2) return std::nullopt;
  ParsedHead head;
  head.method = std::string(words[0]);
  head.target = std::string(words[1]);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view line = pieces[i];
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = core::text::to_ascii_lowercase(core::text::trim(line.substr(0, colon)));
    head.headers.insert_or_assign(std::move(name), std::string(core::text::trim(line.substr(colon + 1))));
  }
  return head;
}

ReadOutcome read_request(ByteSource& source, const ReadLimits& limits, Clock::time_point opened) {
  const auto head_deadline = opened + limits.head_timeout;
  const auto request_deadline = opened + limits.request_timeout;
  auto wait_for = [&](Clock::time_point deadline) {
    return std::min(limits.read_timeout, remaining(std::min(deadline, request_deadline)));
  };

  std::string buffer;
  std::size_t head_length = 0;
  char chunk[kBodyChunk];
  for (;;) {
    const auto wait = wait_for(head_deadline);
    if (wait.count() <= 0) break;  // the head's time is up: take what was read
    const ReadResult r = source.read(std::span<char>(chunk, kReadChunk), wait);
    if (r.kind == ReadResult::Kind::Error) return ReadFailure{error_text(r.error)};
    if (r.kind != ReadResult::Kind::Data) break;
    const std::size_t before = buffer.size();
    buffer.append(chunk, r.size);
    if (buffer.size() >= kBlankLine.size()) {
      const std::size_t from = before >= 3 ? before - 3 : 0;
      const auto at = buffer.find(kBlankLine, from);
      if (at != std::string::npos) {
        head_length = at + kBlankLine.size();
        break;
      }
    }
    if (buffer.size() > kHeadLimit) break;
  }
  if (buffer.empty()) return NoRequest{};
  if (head_length == 0) head_length = buffer.size();

  auto parsed = parse_head(std::string_view(buffer).substr(0, head_length));
  if (!parsed) return NoRequest{};
  HttpRequest request{std::move(parsed->method), std::move(parsed->target), std::move(parsed->headers), {}};

  std::uint64_t body_length = 0;
  if (const auto* value = request.header("content-length")) body_length = parse_content_length(*value).value_or(0);
  if (body_length > limits.max_body_bytes) return BodyTooLarge{std::move(request), body_length};

  const std::uint64_t needed = head_length + body_length;  // both bounded by the cap and the head limit
  while (buffer.size() < needed) {
    const auto wait = wait_for(request_deadline);
    if (wait.count() <= 0) break;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBodyChunk, needed - buffer.size()));
    const ReadResult r = source.read(std::span<char>(chunk, want), wait);
    if (r.kind == ReadResult::Kind::Error) return ReadFailure{error_text(r.error)};
    if (r.kind != ReadResult::Kind::Data) break;
    buffer.append(chunk, r.size);
  }
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(needed, buffer.size()));
  request.body = buffer.substr(head_length, end - head_length);
  return request;
}

}  // namespace tesmar::cli::http
