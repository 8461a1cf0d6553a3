#include "cli/http/response.hpp"

#include <gtest/gtest.h>

namespace tesmar::cli::http {
namespace {

TEST(Response, FramesExactBytes) {
  EXPECT_EQ(frame_answer(200, kJsonType, R"({"ok":true})"),
            "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 11\r\nconnection: "
            "close\r\n\r\n{\"ok\":true}");
  EXPECT_EQ(frame_answer(200, kEventStreamType, "", "cache-control: no-cache\r\n"),
            "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream; charset=utf-8\r\ncache-control: "
            "no-cache\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
}

TEST(Response, ContentLengthCountsBytes) {
  EXPECT_NE(frame_answer(200, kHtmlType, "\xC3\xA4").find("content-length: 2\r\n"), std::string::npos);
}

TEST(Response, ReasonPhrasesFallBack) {
  struct Case {
    std::uint16_t status;
    std::string_view reason;
  };
  constexpr Case kCases[] = {{200, "OK"},
                             {201, "Created"},
                             {202, "Accepted"},
                             {400, "Bad Request"},
                             {401, "Unauthorized"},
                             {403, "Forbidden"},
                             {404, "Not Found"},
                             {409, "Conflict"},
                             {422, "Internal Server Error"},
                             {503, "Internal Server Error"}};
  for (const auto& c : kCases) EXPECT_EQ(http_reason(c.status), c.reason) << c.status;
  EXPECT_EQ(frame_answer(429, kJsonType, "").substr(0, 35), "HTTP/1.1 429 Internal Server Error\r");
}

TEST(Response, HtmlEscapesMarkup) {
  EXPECT_EQ(html_escape(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace tesmar::cli::http
