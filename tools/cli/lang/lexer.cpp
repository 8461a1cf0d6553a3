#include "cli/lang/lexer.hpp"

#include <cstdint>
#include <optional>

#include "core/text/utf8.hpp"

namespace tesmar::cli::lang::lexer {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Char {
  char32_t code = 0;
  std::size_t length = 0;  // bytes
};

// Decodes the scalar value at `offset`; an ill-formed sequence counts as one byte.
Char decode(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(offset);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  if (offset + length > text.size()) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(offset + i);
    if ((next & 0xC0) != 0x80) return {kReplacement, 1};
    code = (code << 6) | (next & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {kReplacement, 1};
  return {code, length};
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word(char32_t c) { return is_letter(c) || is_digit(c) || c == '_'; }

// The character as E0002 quotes it: printable ASCII as itself (quote and backslash escaped),
// everything else as \u{hex}.
std::string escaped_char(char32_t c) {
  if (c == '\'' || c == '\\') return std::string("\\") + static_cast<char>(c);
  if (c >= 0x20 && c <= 0x7E) return std::string(1, static_cast<char>(c));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  return "\\u{" + digits + "}";
}

class Lexer {
 public:
  Lexer(std::string_view source_id, std::string_view text) : source_id_(source_id), text_(text) {
    pos_ = Position{0, 1, 1};
  }

  std::expected<std::vector<Token>, Diagnostic> run();

 private:
  std::optional<Char> peek(std::size_t ahead = 0) const {
    std::size_t offset = pos_.offset;
    for (std::size_t i = 0;; ++i) {
      if (offset >= text_.size()) return std::nullopt;
      const Char c = decode(text_, offset);
      if (i == ahead) return c;
      offset += c.length;
    }
  }
  bool peek_is(char32_t want, std::size_t ahead = 0) const {
    const auto c = peek(ahead);
    return c && c->code == want;
  }

  // Consumes one character; at the end of the text returns nothing and stays put.
  std::optional<Position> advance_char() {
    if (pos_.offset >= text_.size()) return std::nullopt;
    const Char c = decode(text_, pos_.offset);
    pos_.offset += c.length;
    if (c.code == '\n' || c.code == '\r') {
      pos_.line += 1;
      pos_.column = 1;
    } else {
      pos_.column += 1;
    }
    return pos_;
  }

  Token make(TokenKind kind, Position start, std::string text = {}) const {
    return Token{kind, std::move(text), SourceSpan::join(source_id_, start, pos_)};
  }

  Token single(TokenKind kind) {
    const Position start = pos_;
    advance_char();
    return make(kind, start);
  }

  Token pair(TokenKind kind) {
    const Position start = pos_;
    advance_char();
    advance_char();
    return make(kind, start);
  }

  Diagnostic error_at_with_code(std::string_view code, Position at, std::string message) const {
    return Diagnostic::with_code(code, SourceSpan::point(source_id_, at), std::move(message));
  }

  void skip_comment();
  std::expected<Token, Diagnostic> number();
  std::expected<Token, Diagnostic> string_literal();
  Token identifier();

  std::string_view source_id_;
  std::string_view text_;
  Position pos_;
};

void Lexer::skip_comment() {
  advance_char();
  advance_char();
  while (const auto c = peek()) {
    if (c->code == '\n') {
      advance_char();
      return;
    }
    if (c->code == '\r' && peek_is('\n', 1)) {
      advance_char();
      advance_char();
      return;
    }
    advance_char();
  }
}

std::expected<Token, Diagnostic> Lexer::number() {
  const Position start = pos_;
  std::string text;
  TokenKind kind = TokenKind::Integer;
  if (peek_is('-')) {
    text += '-';
    advance_char();
    const auto next = peek();
    if (!next || !is_digit(next->code)) {
      return std::unexpected(
          error_at_with_code("E0003", start, "unexpected '-'; negative literals must be followed by digits"));
    }
  }
  const auto digits = [&] {
    while (const auto c = peek()) {
      if (!is_digit(c->code)) break;
      text += static_cast<char>(c->code);
      advance_char();
    }
  };
  digits();
  if (peek_is('.')) {
    const auto after = peek(1);
    if (after && is_digit(after->code)) {
      text += '.';
      advance_char();
      digits();
      kind = TokenKind::Float;
    }
  }
  return make(kind, start, std::move(text));
}

std::expected<Token, Diagnostic> Lexer::string_literal() {
  const Position start = pos_;
  advance_char();
  std::string value;
  while (true) {
    const auto c = peek();
    if (!c) return std::unexpected(error_at_with_code("E0004", start, "unterminated string literal"));
    if (c->code == '\n' || c->code == '\r') {
      return std::unexpected(error_at_with_code("E0007", pos_, "newline is not allowed inside a string literal"));
    }
    if (c->code == '"') {
      advance_char();
      break;
    }
    if (c->code == '\\') {
      advance_char();
      const auto escaped = peek();
      if (!escaped) return std::unexpected(error_at_with_code("E0005", start, "unterminated escape sequence"));
      switch (escaped->code) {
        case '\\':
          value += '\\';
          break;
        case '"':
          value += '"';
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        default: {
          std::string shown;
          core::text::append_utf8(shown, escaped->code);
          return std::unexpected(error_at_with_code("E0006", pos_, "unsupported escape sequence '\\" + shown + "'"));
        }
      }
      advance_char();
      continue;
    }
    core::text::append_utf8(value, c->code);
    advance_char();
  }
  return make(TokenKind::String, start, std::move(value));
}

Token Lexer::identifier() {
  const Position start = pos_;
  std::string text;
  while (const auto c = peek()) {
    if (!is_word(c->code)) break;
    text += static_cast<char>(c->code);
    advance_char();
  }
  return make(TokenKind::Identifier, start, std::move(text));
}

std::expected<std::vector<Token>, Diagnostic> Lexer::run() {
  std::vector<Token> tokens;
  while (true) {
    while (const auto c = peek()) {
      if (c->code != ' ' && c->code != '\t' && c->code != '\n' && c->code != '\r') break;
      advance_char();
    }
    if (peek_is('-') && peek_is('-', 1)) {
      skip_comment();
      continue;
    }
    const auto c = peek();
    if (!c) {
      tokens.push_back(make(TokenKind::Eof, pos_));
      return tokens;
    }
    const char32_t ch = c->code;
    std::expected<Token, Diagnostic> token;
    switch (ch) {
      case '(':
        token = single(TokenKind::LParen);
        break;
      case ')':
        token = single(TokenKind::RParen);
        break;
      case ',':
        token = single(TokenKind::Comma);
        break;
      case '.':
        token = single(TokenKind::Dot);
        break;
      case ':':
        token = peek_is('-', 1) ? pair(TokenKind::ColonDash) : single(TokenKind::Colon);
        break;
      case '=':
        token = peek_is('=', 1) ? pair(TokenKind::EqualsEquals) : single(TokenKind::Equals);
        break;
      case '<':
        token = peek_is('=', 1) ? pair(TokenKind::LessEquals) : single(TokenKind::Less);
        break;
      case '>':
        token = peek_is('=', 1) ? pair(TokenKind::GreaterEquals) : single(TokenKind::Greater);
        break;
      case '!':
        if (!peek_is('=', 1)) {
          return std::unexpected(
              error_at_with_code("E0001", pos_, "unexpected '!'; .dh V1 only supports '!=' as a comparator"));
        }
        token = pair(TokenKind::NotEquals);
        break;
      case '"':
        token = string_literal();
        break;
      default:
        if (ch == '-' || is_digit(ch)) {
          token = number();
        } else if (is_letter(ch) || ch == '_') {
          token = identifier();
        } else {
          return std::unexpected(error_at_with_code("E0002", pos_, "unexpected character '" + escaped_char(ch) + "'"));
        }
    }
    if (!token) return std::unexpected(std::move(token.error()));
    tokens.push_back(std::move(*token));
  }
}

}  // namespace

std::expected<std::vector<Token>, Diagnostic> lex(std::string_view source_id, std::string_view source) {
  return Lexer(source_id, source).run();
}

}  // namespace tesmar::cli::lang::lexer
