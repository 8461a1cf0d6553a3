#include "cli/http/response.hpp"

namespace tesmar::cli::http {

std::string_view http_reason(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    default:
      return "Internal Server Error";
  }
}

std::string frame_answer(std::uint16_t status, std::string_view content_type, std::string_view body,
                         std::string_view extra_headers) {
  std::string out;
  out.reserve(body.size() + 160 + extra_headers.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += http_reason(status);
  out += "\r\ncontent-type: ";
  out += content_type;
  out += "\r\n";
  out += extra_headers;
  out += "content-length: ";
  out += std::to_string(body.size());
  out += "\r\nconnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace tesmar::cli::http
