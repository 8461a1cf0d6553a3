#include "cli/http/client.hpp"

#include <charconv>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::http {

std::optional<ClientResponse> parse_response(std::string raw) {
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  const std::string_view head(raw.data(), head_end);
  const auto line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  if (status_line.substr(0, 9) != "HTTP/1.1 " || status_line.size() < 12) return std::nullopt;
  ClientResponse out;
  unsigned status = 0;
  auto [ptr, ec] = std::from_chars(status_line.data() + 9, status_line.data() + 12, status);
  if (ec != std::errc() || ptr != status_line.data() + 12) return std::nullopt;
  out.status = static_cast<std::uint16_t>(status);
  out.reason = status_line.size() > 13 ? std::string(status_line.substr(13)) : std::string();
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto eol = rest.find("\r\n");
    const std::string_view line = rest.substr(0, eol);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      out.headers[core::text::to_ascii_lowercase(core::text::trim(line.substr(0, colon)))] =
          std::string(core::text::trim(line.substr(colon + 1)));
    }
    if (eol == std::string_view::npos) break;
    rest.remove_prefix(eol + 2);
  }
  out.body = raw.substr(head_end + 4);
  out.raw = std::move(raw);
  return out;
}

std::expected<ClientResponse, std::string> exchange(const SocketAddress& address, std::string_view request,
                                                    std::chrono::milliseconds timeout) {
  auto connection = connect_to(address, timeout);
  if (!connection) return std::unexpected("connect: " + error_text(connection.error()));
  if (auto w = connection->write_all(request); !w) return std::unexpected("write: " + w.error());
  std::string raw;
  char buffer[16384];
  for (;;) {
    auto r = connection->read(buffer, timeout);
    if (r.kind == ReadResult::Kind::Data) {
      raw.append(buffer, r.size);
      continue;
    }
    if (r.kind == ReadResult::Kind::Closed) break;
    if (r.kind == ReadResult::Kind::TimedOut)
      return std::unexpected("read: timed out after " + std::to_string(raw.size()) + " bytes");
    return std::unexpected("read: " + error_text(r.error));
  }
  auto parsed = parse_response(std::move(raw));
  if (!parsed) return std::unexpected(std::string("malformed answer"));
  return std::move(*parsed);
}

std::string request_text(std::string_view method, std::string_view target, std::string_view host, std::string_view body,
                         std::string_view extra_headers) {
  std::string out;
  out += method;
  out += ' ';
  out += target;
  out += " HTTP/1.1\r\nhost: ";
  out += host;
  out += "\r\n";
  out += extra_headers;
  if (!body.empty()) {
    out += "content-length: ";
    out += std::to_string(body.size());
    out += "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace tesmar::cli::http
