// Framing of one complete HTTP/1.1 answer: the status line with its reason phrase, a fixed set
// of lower-case headers that always ends with `content-length` and `connection: close`, a blank
// line and the whole body. There is no chunked encoding and no keep-alive: one answer per
// connection, assembled in memory and written at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tesmar::cli::http {

// "OK", "Created", "Accepted", "Bad Request", "Unauthorized", "Forbidden", "Not Found",
// "Conflict"; every other status gets "Internal Server Error" (the status line still carries the
// status's own number).
std::string_view http_reason(std::uint16_t status);

// "HTTP/1.1 {status} {reason}\r\ncontent-type: {type}\r\n{extra}content-length: {n}\r\n
// connection: close\r\n\r\n{body}". `extra_headers` is zero or more complete header lines, each
// ending in "\r\n".
std::string frame_answer(std::uint16_t status, std::string_view content_type, std::string_view body,
                         std::string_view extra_headers = {});

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kEventStreamType = "text/event-stream; charset=utf-8";

// Text made safe for an HTML page: &, <, >, " and ' become character references.
std::string html_escape(std::string_view text);

}  // namespace tesmar::cli::http
