#include "rhai/lexer/lexer.hpp"

#include <cctype>
#include <charconv>
#include <cstring>

#include "rhai/value/number.hpp"
#include "rhai/value/value.hpp"

namespace tesmar::rhai {

namespace {

struct Keyword {
  std::string_view text;
  Tok tok;
};
constexpr Keyword kKeywords[] = {
    {"let", Tok::KwLet},
    {"const", Tok::KwConst},
    {"if", Tok::KwIf},
    {"else", Tok::KwElse},
    {"switch", Tok::KwSwitch},
    {"do", Tok::KwDo},
    {"while", Tok::KwWhile},
    {"until", Tok::KwUntil},
    {"loop", Tok::KwLoop},
    {"for", Tok::KwFor},
    {"in", Tok::KwIn},
    {"break", Tok::KwBreak},
    {"continue", Tok::KwContinue},
    {"return", Tok::KwReturn},
    {"throw", Tok::KwThrow},
    {"try", Tok::KwTry},
    {"catch", Tok::KwCatch},
    {"fn", Tok::KwFn},
    {"private", Tok::KwPrivate},
    {"true", Tok::KwTrue},
    {"false", Tok::KwFalse},
    {"this", Tok::KwThis},
    {"import", Tok::KwImport},
    {"export", Tok::KwExport},
    {"as", Tok::KwAs},
    {"global", Tok::KwGlobal},
};

constexpr std::string_view kReserved[] = {
    "var",   "static", "goto",  "match", "case",  "public",  "protected", "new",  "use", "with",   "module", "package",
    "super", "spawn",  "await", "async", "yield", "default", "void",      "null", "nil", "shared", "sync",   "thread",
};

struct Punct {
  std::string_view text;
  Tok tok;
};
// Longest first within each leading character.
constexpr Punct kPuncts[] = {
    {"..=", Tok::RangeIncl},
    {"**=", Tok::PowAssign},
    {"<<=", Tok::ShlAssign},
    {">>=", Tok::ShrAssign},
    {"#{", Tok::MapStart},
    {"::", Tok::DoubleColon},
    {"?.", Tok::QDot},
    {"?[", Tok::QBracket},
    {"??", Tok::DoubleQuestion},
    {"..", Tok::Range},
    {"=>", Tok::DoubleArrow},
    {"**", Tok::Pow},
    {"<<", Tok::Shl},
    {">>", Tok::Shr},
    {"&&", Tok::AndAnd},
    {"||", Tok::OrOr},
    {"==", Tok::EqEq},
    {"!=", Tok::NotEq},
    {"<=", Tok::Le},
    {">=", Tok::Ge},
    {"+=", Tok::PlusAssign},
    {"-=", Tok::MinusAssign},
    {"*=", Tok::StarAssign},
    {"/=", Tok::SlashAssign},
    {"%=", Tok::PercentAssign},
    {"&=", Tok::AndAssign},
    {"|=", Tok::OrAssign},
    {"^=", Tok::XorAssign},
    {"(", Tok::LParen},
    {")", Tok::RParen},
    {"[", Tok::LBracket},
    {"]", Tok::RBracket},
    {"{", Tok::LBrace},
    {"}", Tok::RBrace},
    {",", Tok::Comma},
    {";", Tok::Semicolon},
    {":", Tok::Colon},
    {".", Tok::Dot},
    {"+", Tok::Plus},
    {"-", Tok::Minus},
    {"*", Tok::Star},
    {"/", Tok::Slash},
    {"%", Tok::Percent},
    {"&", Tok::Amp},
    {"|", Tok::Pipe},
    {"^", Tok::Caret},
    {"!", Tok::Bang},
    {"<", Tok::Lt},
    {">", Tok::Gt},
    {"=", Tok::Assign},
};

bool is_ident_start(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}
bool is_ident_char(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

class Lexer {
 public:
  Lexer(std::string_view s, const LexOptions& o) : src_(s), opts_(o) {}

  std::vector<Token> run() {
    // A byte-order mark that an editor put in front of the script is not part of it.
    if (src_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    if (src_.size() >= i_ + 2 && src_[i_] == '#' && src_[i_ + 1] == '!') {
      while (i_ < src_.size() && src_[i_] != '\n') ++i_;
    }
    // Mode stack: -1 = inside a backtick string, n >= 0 = inside `${`, n open braces.
    std::vector<int> modes;
    while (true) {
      if (!modes.empty() && modes.back() == -1) {
        lex_backtick_part(modes);
        if (failed_) break;
        continue;
      }
      skip_space_and_comments();
      if (failed_) break;
      if (i_ >= src_.size()) {
        if (!modes.empty())
          error(pos(), "Unterminated string");
        else
          push(Tok::Eof, pos());
        break;
      }
      Position p = pos();
      unsigned char c = static_cast<unsigned char>(src_[i_]);
      if (c >= '0' && c <= '9') {
        lex_number(p);
      } else if (is_ident_start(c)) {
        lex_ident(p);
      } else if (c == '"') {
        lex_string(p);
      } else if (c == '\'') {
        lex_char(p);
      } else if (c == '`') {
        advance();
        push(Tok::InterpBegin, p);
        modes.push_back(-1);
      } else {
        lex_punct(p, modes);
      }
      if (failed_) break;
    }
    return std::move(out_);
  }

 private:
  Position pos() const { return Position{line_, col_}; }
  void advance() {
    if (i_ >= src_.size()) return;
    if (src_[i_] == '\n') {
      ++line_;
      col_ = 1;
    } else if ((static_cast<unsigned char>(src_[i_]) & 0xC0) != 0x80) {
      ++col_;
    }
    ++i_;
  }
  char peek(std::size_t k = 0) const { return i_ + k < src_.size() ? src_[i_ + k] : '\0'; }
  Token& push(Tok k, Position p) {
    out_.push_back(Token{});
    out_.back().kind = k;
    out_.back().pos = p;
    // Doc comments belong to the function definition that follows them.
    if (!doc_.empty()) {
      if (k == Tok::KwFn || k == Tok::KwPrivate) out_.back().text = std::move(doc_);
      doc_.clear();
    }
    return out_.back();
  }
  void error(Position p, std::string msg) {
    push(Tok::Error, p).text = std::move(msg);
    failed_ = true;
  }

  void skip_space_and_comments() {
    while (i_ < src_.size()) {
      char c = src_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        advance();
      } else if (c == '/' && peek(1) == '/') {
        std::size_t start = i_;
        while (i_ < src_.size() && src_[i_] != '\n') advance();
        std::string_view line = src_.substr(start, i_ - start);
        if (line.starts_with("///") && !line.starts_with("////")) {
          std::string_view l = line;
          while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.remove_suffix(1);
          if (!doc_.empty()) doc_ += '\n';
          doc_ += l;
        } else {
          doc_.clear();
        }
      } else if (c == '/' && peek(1) == '*') {
        Position p = pos();
        std::size_t start = i_;
        bool is_doc = peek(2) == '*' && peek(3) != '*' && peek(3) != '/';
        advance();
        advance();
        int depth = 1;
        while (i_ < src_.size() && depth > 0) {
          if (src_[i_] == '/' && peek(1) == '*') {
            advance();
            ++depth;
          } else if (src_[i_] == '*' && peek(1) == '/') {
            advance();
            --depth;
          }
          advance();
        }
        if (depth > 0) return error(p, "Unterminated comment");
        if (is_doc) {
          if (!doc_.empty()) doc_ += '\n';
          doc_ += src_.substr(start, i_ - start);
        } else {
          doc_.clear();
        }
      } else {
        return;
      }
    }
  }

  void lex_number(Position p) {
    std::size_t start = i_;
    int radix = 10;
    if (src_[i_] == '0' &&
        (peek(1) == 'x' || peek(1) == 'X' || peek(1) == 'o' || peek(1) == 'O' || peek(1) == 'b' || peek(1) == 'B')) {
      char r = static_cast<char>(peek(1) | 0x20);
      radix = r == 'x' ? 16 : r == 'o' ? 8 : 2;
      advance();
      advance();
      std::string digits;
      while (i_ < src_.size() && (std::isxdigit(static_cast<unsigned char>(src_[i_])) || src_[i_] == '_')) {
        if (src_[i_] != '_') digits += src_[i_];
        advance();
      }
      std::uint64_t v = 0;
      auto r2 = std::from_chars(digits.data(), digits.data() + digits.size(), v, radix);
      if (digits.empty() || r2.ec != std::errc() || r2.ptr != digits.data() + digits.size() ||
          is_ident_char(static_cast<unsigned char>(peek()))) {
        return error(p, "Invalid number: " + std::string(src_.substr(start, i_ - start)));
      }
      if (v > static_cast<std::uint64_t>(INT64_MAX)) {
        return error(p, "Invalid number: " + std::string(src_.substr(start, i_ - start)));
      }
      push(Tok::Int, p).i = static_cast<std::int64_t>(v);
      return;
    }
    std::string digits;
    bool is_float = false;
    auto take_digits = [&] {
      while (i_ < src_.size() && ((src_[i_] >= '0' && src_[i_] <= '9') || src_[i_] == '_')) {
        if (src_[i_] != '_') digits += src_[i_];
        advance();
      }
    };
    take_digits();
    if (peek() == '.' && peek(1) >= '0' && peek(1) <= '9') {
      is_float = true;
      digits += '.';
      advance();
      take_digits();
    }
    if ((peek() == 'e' || peek() == 'E') &&
        ((peek(1) >= '0' && peek(1) <= '9') ||
         ((peek(1) == '+' || peek(1) == '-') && peek(2) >= '0' && peek(2) <= '9'))) {
      is_float = true;
      digits += 'e';
      advance();
      if (peek() == '+' || peek() == '-') {
        digits += peek();
        advance();
      }
      take_digits();
    }
    if (is_ident_char(static_cast<unsigned char>(peek()))) {
      while (is_ident_char(static_cast<unsigned char>(peek()))) advance();
      return error(p, "Invalid number: " + std::string(src_.substr(start, i_ - start)));
    }
    if (is_float) {
      double f = 0;
      if (!parse_double(digits, f)) return error(p, "Invalid number: " + digits);
      push(Tok::Float, p).f = f;
    } else {
      std::int64_t v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (r.ec != std::errc()) return error(p, "Invalid number: " + digits);
      push(Tok::Int, p).i = v;
    }
  }

  void lex_ident(Position p) {
    std::size_t start = i_;
    while (i_ < src_.size() && is_ident_char(static_cast<unsigned char>(src_[i_]))) advance();
    std::string_view word = src_.substr(start, i_ - start);
    if (opts_.disabled != nullptr && opts_.disabled->count(word) != 0) {
      return error(p, "'" + std::string(word) + "' is a reserved keyword");
    }
    for (const auto& k : kKeywords) {
      if (k.text == word) {
        push(k.tok, p);
        return;
      }
    }
    for (auto r : kReserved) {
      if (r == word) return error(p, "'" + std::string(word) + "' is a reserved keyword");
    }
    push(Tok::Ident, p).text = std::string(word);
  }

  // Reads one escape after a backslash into `out`; false on a malformed escape.
  bool read_escape(std::string& out, char quote) {
    char e = peek();
    advance();
    switch (e) {
      case 'n':
        out += '\n';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'r':
        out += '\r';
        return true;
      case '0':
        out += '\0';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '"':
        out += '"';
        return true;
      case '\'':
        out += '\'';
        return true;
      case 'x':
      case 'u':
      case 'U': {
        int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
          char h = peek();
          int d = (h >= '0' && h <= '9')   ? h - '0'
                  : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                  : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                           : -1;
          if (d < 0) return false;
          v = v * 16 + static_cast<std::uint32_t>(d);
          advance();
        }
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        append_utf8(out, v);
        return true;
      }
      default:
        (void)quote;
        return false;
    }
  }

  void lex_string(Position p) {
    advance();
    std::string s;
    while (true) {
      if (i_ >= src_.size() || src_[i_] == '\n') return error(p, "Unterminated string");
      char c = src_[i_];
      if (c == '"') {
        advance();
        break;
      }
      if (c == '\\') {
        Position ep = pos();
        advance();
        if (peek() == '\n' || (peek() == '\r' && peek(1) == '\n')) {
          // Line continuation: the break and the next line's leading blanks vanish.
          if (peek() == '\r') advance();
          advance();
          while (peek() == ' ' || peek() == '\t') advance();
          continue;
        }
        if (!read_escape(s, '"')) return error(ep, "Invalid escape sequence in string");
        continue;
      }
      s += c;
      advance();
    }
    push(Tok::Str, p).text = std::move(s);
  }

  void lex_char(Position p) {
    advance();
    std::string s;
    if (peek() == '\\') {
      advance();
      if (!read_escape(s, '\'')) return error(p, "Invalid escape sequence in character literal");
    } else {
      while (i_ < src_.size() && src_[i_] != '\'' && src_[i_] != '\n') {
        s += src_[i_];
        advance();
      }
    }
    if (peek() != '\'') return error(p, "Unterminated character literal");
    advance();
    // Decode exactly one code point.
    char32_t cp = 0;
    std::size_t len = 0;
    if (!s.empty()) {
      unsigned char b = static_cast<unsigned char>(s[0]);
      len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
      if (len == 1)
        cp = b;
      else if (len > 1 && s.size() >= len) {
        cp = b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
      }
    }
    if (s.empty() || len == 0 || s.size() != len) return error(p, "Invalid character literal");
    push(Tok::Char, p).c = cp;
  }

  void lex_backtick_part(std::vector<int>& modes) {
    Position p = pos();
    std::string s;
    while (true) {
      if (i_ >= src_.size()) return error(p, "Unterminated string");
      char c = src_[i_];
      if (c == '`') {
        if (peek(1) == '`') {
          s += '`';
          advance();
          advance();
          continue;
        }
        if (!s.empty()) push(Tok::StrPart, p).text = std::move(s);
        Position e = pos();
        advance();
        push(Tok::InterpEnd, e);
        modes.pop_back();
        return;
      }
      if (c == '$' && peek(1) == '{') {
        if (!s.empty()) push(Tok::StrPart, p).text = std::move(s);
        Position e = pos();
        advance();
        advance();
        push(Tok::InterpOpen, e);
        modes.push_back(0);
        return;
      }
      s += c;
      advance();
    }
  }

  void lex_punct(Position p, std::vector<int>& modes) {
    std::string_view rest = src_.substr(i_);
    for (const auto& pu : kPuncts) {
      if (rest.substr(0, pu.text.size()) == pu.text) {
        if (opts_.disabled != nullptr && opts_.disabled->count(pu.text) != 0) {
          return error(p, "'" + std::string(pu.text) + "' is a reserved symbol");
        }
        for (std::size_t k = 0; k < pu.text.size(); ++k) advance();
        if (!modes.empty() && modes.back() >= 0) {
          if (pu.tok == Tok::LBrace || pu.tok == Tok::MapStart) {
            ++modes.back();
          } else if (pu.tok == Tok::RBrace) {
            if (modes.back() == 0) {
              modes.pop_back();
              push(Tok::InterpClose, p);
              return;
            }
            --modes.back();
          }
        }
        push(pu.tok, p);
        return;
      }
    }
    std::string bad(1, src_[i_]);
    error(p, "Unknown character '" + bad + "'");
  }

  std::string_view src_;
  const LexOptions& opts_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t col_ = 1;
  bool failed_ = false;
  std::string doc_;
  std::vector<Token> out_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view src, const LexOptions& opts) { return Lexer(src, opts).run(); }

std::string_view token_text(Tok t) {
  for (const auto& k : kKeywords)
    if (k.tok == t) return k.text;
  for (const auto& p : kPuncts)
    if (p.tok == t) return p.text;
  switch (t) {
    case Tok::Eof:
      return "end of script";
    case Tok::Int:
      return "integer";
    case Tok::Float:
      return "float";
    case Tok::Str:
    case Tok::StrPart:
      return "string";
    case Tok::Char:
      return "character";
    case Tok::Ident:
      return "identifier";
    case Tok::InterpBegin:
    case Tok::InterpEnd:
      return "`";
    case Tok::InterpOpen:
      return "${";
    case Tok::InterpClose:
      return "}";
    default:
      return "token";
  }
}

}  // namespace tesmar::rhai
