#include "shadow/lexer/lexer.hpp"

#include <cstdio>

namespace tesmar::shadow::lexer {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length and code point of the UTF-8 character at `i`; a malformed byte counts as one
// character of its own so that every input advances.
std::pair<std::size_t, char32_t> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  char32_t cp = b0;
  if (b0 >= 0xF0 && b0 < 0xF8) {
    len = 4;
    cp = b0 & 0x07;
  } else if (b0 >= 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else {
    return {1, cp};
  }
  if (i + len > s.size()) return {1, b0};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {1, b0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {len, cp};
}

std::string escaped_char(char32_t c) {
  switch (c) {
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\'':
      return "\\'";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    default:
      break;
  }
  if (c >= 32 && c <= 126) return std::string(1, static_cast<char>(c));
  // Lower-case hex digits without padding; formatted by hand, as the portable code has no stdio.
  std::string digits;
  for (auto v = static_cast<std::uint32_t>(c); digits.empty() || v != 0; v >>= 4)
    digits.insert(digits.begin(), "0123456789abcdef"[v & 15]);
  return "\\u{" + digits + "}";
}

class Lexer {
 public:
  Lexer(std::string_view source_id, std::string_view text) : source_id_(source_id), text_(text) {}

  std::expected<std::vector<Token>, Diagnostic> run() {
    std::vector<Token> tokens;
    while (true) {
      skip_layout();
      if (at_end()) {
        tokens.push_back(Token{TokenKind::Eof, {}, SourceSpan::join(source_id_, pos_, pos_)});
        return tokens;
      }
      auto token = next_token();
      if (!token) return std::unexpected(std::move(token.error()));
      tokens.push_back(std::move(*token));
    }
  }

 private:
  bool at_end() const { return pos_.offset >= text_.size(); }
  char peek(std::size_t ahead = 0) const {
    const std::size_t i = pos_.offset + ahead;
    return i < text_.size() ? text_[i] : '\0';
  }
  bool has(std::size_t ahead) const { return pos_.offset + ahead < text_.size(); }

  void advance_char() {
    if (at_end()) return;
    const auto [len, cp] = decode_at(text_, pos_.offset);
    pos_.offset += len;
    if (cp == '\n' || cp == '\r') {
      ++pos_.line;
      pos_.column = 1;
    } else {
      ++pos_.column;
    }
  }

  Diagnostic error_at(std::string_view code, Position at, std::string_view message) const {
    return Diagnostic::with_code(code, SourceSpan::join(source_id_, at, at), message);
  }

  Token make(TokenKind kind, Position start, std::string text = {}) const {
    return Token{kind, std::move(text), SourceSpan::join(source_id_, start, pos_)};
  }

  Token single(TokenKind kind) {
    const Position start = pos_;
    advance_char();
    return make(kind, start);
  }

  Token pair_or_single(char second, TokenKind two, TokenKind one) {
    const Position start = pos_;
    advance_char();
    if (has(0) && peek() == second) {
      advance_char();
      return make(two, start);
    }
    return make(one, start);
  }

  void skip_layout() {
    while (!at_end()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        advance_char();
      } else if (c == '-' && has(1) && peek(1) == '-') {
        while (!at_end()) {
          const char d = peek();
          if (d == '\n') {
            advance_char();
            break;
          }
          if (d == '\r' && has(1) && peek(1) == '\n') {
            advance_char();
            advance_char();
            break;
          }
          advance_char();
        }
      } else {
        return;
      }
    }
  }

  std::expected<Token, Diagnostic> next_token() {
    const char c = peek();
    switch (c) {
      case '(':
        return single(TokenKind::LeftParen);
      case ')':
        return single(TokenKind::RightParen);
      case ',':
        return single(TokenKind::Comma);
      case '.':
        return single(TokenKind::Dot);
      case ':':
        return pair_or_single('-', TokenKind::ColonDash, TokenKind::Colon);
      case '<':
        return pair_or_single('=', TokenKind::LessEquals, TokenKind::Less);
      case '>':
        return pair_or_single('=', TokenKind::GreaterEquals, TokenKind::Greater);
      case '=':
        return pair_or_single('=', TokenKind::EqualsEquals, TokenKind::Equals);
      case '!': {
        if (has(1) && peek(1) == '=') return pair_or_single('=', TokenKind::NotEquals, TokenKind::NotEquals);
        return std::unexpected(error_at("E0001", pos_, "unexpected '!'; .dh V1 only supports '!=' as a comparator"));
      }
      case '"':
        return string_token();
      default:
        break;
    }
    if (c == '-' || is_digit(c)) return number_token();
    if (is_letter(c) || c == '_') {
      const Position start = pos_;
      std::string word;
      while (!at_end() && (is_letter(peek()) || is_digit(peek()) || peek() == '_')) {
        word += peek();
        advance_char();
      }
      return make(TokenKind::Identifier, start, std::move(word));
    }
    const auto [len, cp] = decode_at(text_, pos_.offset);
    (void)len;
    return std::unexpected(error_at("E0002", pos_, "unexpected character '" + escaped_char(cp) + "'"));
  }

  std::expected<Token, Diagnostic> number_token() {
    const Position start = pos_;
    std::string text;
    if (peek() == '-') {
      if (!has(1) || !is_digit(peek(1))) {
        return std::unexpected(error_at("E0003", pos_, "unexpected '-'; negative literals must be followed by digits"));
      }
      text += '-';
      advance_char();
    }
    while (!at_end() && is_digit(peek())) {
      text += peek();
      advance_char();
    }
    if (has(1) && peek() == '.' && is_digit(peek(1))) {
      text += '.';
      advance_char();
      while (!at_end() && is_digit(peek())) {
        text += peek();
        advance_char();
      }
      return make(TokenKind::Float, start, std::move(text));
    }
    return make(TokenKind::Integer, start, std::move(text));
  }

  std::expected<Token, Diagnostic> string_token() {
    const Position start = pos_;
    advance_char();
    std::string text;
    while (true) {
      if (at_end()) return std::unexpected(error_at("E0004", start, "unterminated string literal"));
      const char c = peek();
      if (c == '"') {
        advance_char();
        return make(TokenKind::String, start, std::move(text));
      }
      if (c == '\n' || c == '\r') {
        return std::unexpected(error_at("E0007", pos_, "newline is not allowed inside a string literal"));
      }
      if (c == '\\') {
        advance_char();
        if (at_end()) return std::unexpected(error_at("E0005", start, "unterminated escape sequence"));
        const char e = peek();
        switch (e) {
          case '"':
            text += '"';
            break;
          case '\\':
            text += '\\';
            break;
          case 'n':
            text += '\n';
            break;
          case 'r':
            text += '\r';
            break;
          case 't':
            text += '\t';
            break;
          default: {
            const auto [len, cp] = decode_at(text_, pos_.offset);
            (void)cp;
            return std::unexpected(error_at(
                "E0006", pos_, "unsupported escape sequence '\\" + std::string(text_.substr(pos_.offset, len)) + "'"));
          }
        }
        advance_char();
        continue;
      }
      const auto [len, cp] = decode_at(text_, pos_.offset);
      (void)cp;
      text.append(text_.substr(pos_.offset, len));
      advance_char();
    }
  }

  std::string_view source_id_;
  std::string_view text_;
  Position pos_;
};

}  // namespace

std::expected<std::vector<Token>, Diagnostic> lex(std::string_view source_id, std::string_view text) {
  return Lexer(source_id, text).run();
}

}  // namespace tesmar::shadow::lexer
