#include "cli/http/request.hpp"

#include <gtest/gtest.h>

#include "cli/http/test_source.hpp"

namespace tesmar::cli::http {
namespace {

ReadOutcome read_all(std::string bytes, ReadLimits limits = {}) {
  ScriptSource source;
  source.bytes(std::move(bytes));
  return read_request(source, limits);
}

// A copy: the outcome is often a temporary.
HttpRequest request_of(const ReadOutcome& outcome) {
  const auto* r = std::get_if<HttpRequest>(&outcome);
  EXPECT_NE(r, nullptr);
  return r ? *r : HttpRequest{};
}

TEST(RequestReader, ReadsHeadAndExactlyContentLengthBodyBytes) {
  auto outcome = read_all("POST /v1/x?a=1 HTTP/1.1\r\nHost: h:1\r\nContent-Length: 5\r\n\r\n0123456789");
  const auto r = request_of(outcome);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/x?a=1");
  EXPECT_EQ(r.body, "01234");
  EXPECT_EQ(r.headers.at("host"), "h:1");
}

TEST(RequestReader, UnparsableContentLengthMeansNoBody) {
  for (const char* value : {"five", "-1", "", "1 2", "99999999999999999999999"}) {
    auto outcome = read_all(std::string("POST / HTTP/1.1\r\ncontent-length: ") + value + "\r\n\r\nbody");
    EXPECT_EQ(request_of(outcome).body, "") << value;
  }
  EXPECT_EQ(request_of(read_all("POST / HTTP/1.1\r\ncontent-length: +3\r\n\r\nbody")).body, "bod");
}

TEST(RequestReader, HeaderNamesAreFoldedTrimmedAndTheLastWins) {
  const auto& r =
      request_of(read_all("GET / HTTP/1.1\r\nHost: a\r\n  HOST  :   b  \r\nno colon line\r\nX-Empty:\r\n\r\n"));
  EXPECT_EQ(r.headers.at("host"), "b");
  EXPECT_EQ(r.headers.at("x-empty"), "");
  EXPECT_EQ(r.headers.size(), 2u);
}

TEST(RequestReader, RequestLineSplitsAtUnicodeWhiteSpace) {
  // U+3000 IDEOGRAPHIC SPACE separates words like a blank.
  const auto r = request_of(read_all("GET\xE3\x80\x80/x\tHTTP/1.1 extra\r\n\r\n"));
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/x");
}

TEST(RequestReader, IllFormedBytesBecomeReplacementCharacters) {
  const auto r = request_of(read_all("GET /\xFF HTTP/1.1\r\nx: \xC3\r\n\r\n"));
  EXPECT_EQ(r.target, "/\xEF\xBF\xBD");
  EXPECT_EQ(r.headers.at("x"), "\xEF\xBF\xBD");
}

TEST(RequestReader, NothingOrOneWordIsNoRequest) {
  EXPECT_TRUE(std::holds_alternative<NoRequest>(read_all("")));
  EXPECT_TRUE(std::holds_alternative<NoRequest>(read_all("GET\r\n\r\n")));
  EXPECT_TRUE(std::holds_alternative<NoRequest>(read_all("   \r\n\r\n")));
}

TEST(RequestReader, HeadWithoutBlankLineStopsPastTheLimitAndIsParsedAsRead) {
  ScriptSource source;
  source.bytes("GET /long HTTP/1.1\r\nx: " + std::string(20000, 'a'));
  auto outcome = read_request(source, {});
  const auto r = request_of(outcome);
  EXPECT_EQ(r.target, "/long");
  // Reading stopped at the first read past 16384 bytes: 17 reads of 1024.
  EXPECT_EQ(source.delivered(), 17u * 1024u);
  EXPECT_EQ(r.headers.at("x").size(), 17u * 1024u - std::string("GET /long HTTP/1.1\r\nx: ").size());
}

TEST(RequestReader, BareLineFeedsGiveOnePieceWithoutHeaders) {
  const auto r = request_of(read_all("GET / HTTP/1.1\nHost: a\n\n"));
  EXPECT_EQ(r.method, "GET");
  EXPECT_TRUE(r.headers.empty());
}

TEST(RequestReader, TimeOutOrCloseEndsTheHeadAndTheBodyAsRead) {
  ScriptSource source;
  source.bytes("POST / HTTP/1.1\r\ncontent-length: 10\r\n\r\nabc");
  source.event(ReadResult::Kind::TimedOut);
  source.bytes("never read");
  EXPECT_EQ(request_of(read_request(source, {})).body, "abc");
}

TEST(RequestReader, ReadErrorIsAFailure) {
  ScriptSource source;
  source.bytes("GET / HT");
  source.event(ReadResult::Kind::Error);
  EXPECT_TRUE(std::holds_alternative<ReadFailure>(read_request(source, {})));
}

TEST(RequestReader, BodyOverTheCapIsRefusedFromItsLengthWithoutReading) {
  ScriptSource source;
  source.bytes("POST /v1/x HTTP/1.1\r\nhost: h\r\ncontent-length: 104857600\r\n\r\n");
  source.bytes(std::string(1 << 20, 'x'));
  ReadLimits limits;
  limits.max_body_bytes = 1024;
  auto outcome = read_request(source, limits);
  const auto* big = std::get_if<BodyTooLarge>(&outcome);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->content_length, 104857600u);
  EXPECT_EQ(big->head.target, "/v1/x");
  EXPECT_LT(source.delivered(), 2048u);
  // At the cap exactly the body is read.
  limits.max_body_bytes = 4;
  EXPECT_EQ(request_of(read_all("POST / HTTP/1.1\r\ncontent-length: 4\r\n\r\nabcd", limits)).body, "abcd");
}

TEST(RequestReader, ExpiredHeadDeadlineTakesWhatWasRead) {
  ScriptSource source;
  source.bytes("GET /slow HTTP/1.1\r\n");
  ReadLimits limits;
  limits.head_timeout = std::chrono::milliseconds(0);
  // The deadline counts from the opening: nothing is read at all.
  EXPECT_TRUE(std::holds_alternative<NoRequest>(read_request(source, limits)));
}

TEST(ContentLength, StrictDigits) {
  EXPECT_EQ(parse_content_length("0"), 0u);
  EXPECT_EQ(parse_content_length("+5"), 5u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_content_length("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_content_length("+"), std::nullopt);
  EXPECT_EQ(parse_content_length(" 5"), std::nullopt);
}

}  // namespace
}  // namespace tesmar::cli::http
