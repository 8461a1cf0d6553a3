#include "shell/manifest/glob.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tesmar::shell::manifest {
namespace {

using Token = GlobMatcher::Token;
using K = Token::Kind;

constexpr std::size_t kMaxAlternatives = 1024;

Token tok(K kind) {
  Token t;
  t.kind = kind;
  return t;
}

// Parses "[...]" starting at pattern[i] == '['; leaves i after the closing bracket.
std::expected<Token, std::string> parse_class(std::string_view p, std::size_t& i) {
  Token t;
  t.kind = K::Class;
  std::size_t j = i + 1;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    t.negated = true;
    ++j;
  }
  bool first = true;
  while (j < p.size() && (p[j] != ']' || first)) {
    char lo = p[j];
    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      const char hi = p[j + 2];
      if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo))
        return std::unexpected("invalid range in character class");
      t.ranges.emplace_back(lo, hi);
      j += 3;
    } else {
      t.ranges.emplace_back(lo, lo);
      ++j;
    }
    first = false;
  }
  if (j >= p.size()) return std::unexpected("unclosed character class; missing ']'");
  i = j + 1;
  return t;
}

bool class_matches(const Token& t, char c) {
  bool in = false;
  for (const auto& [lo, hi] : t.ranges) {
    in = in || (static_cast<unsigned char>(c) >= static_cast<unsigned char>(lo) &&
                static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi));
  }
  return in != t.negated;
}

// Splits top-level brace alternatives into whole patterns ("a{b,c}d" -> "abd", "acd").
std::expected<std::vector<std::string>, std::string> expand_braces(std::string_view p) {
  std::vector<std::string> out{std::string()};
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::unexpected("dangling '\\'");
      for (auto& s : out) s.append(p.substr(i, 2));
      i += 2;
    } else if (c == '[') {
      std::size_t j = i;
      if (auto t = parse_class(p, j); !t) return std::unexpected(t.error());
      for (auto& s : out) s.append(p.substr(i, j - i));
      i = j;
    } else if (c == '{') {
      std::vector<std::string> options{std::string()};
      std::size_t j = i + 1;
      bool closed = false;
      while (j < p.size()) {
        if (p[j] == '}') {
          closed = true;
          break;
        }
        if (p[j] == '{') return std::unexpected("nested alternate groups are not allowed");
        if (p[j] == ',')
          options.emplace_back();
        else if (p[j] == '\\' && j + 1 < p.size()) {
          options.back().append(p.substr(j, 2));
          ++j;
        } else {
          options.back().push_back(p[j]);
        }
        ++j;
      }
      if (!closed) return std::unexpected("unclosed alternate group; missing '}'");
      if (out.size() * options.size() > kMaxAlternatives) return std::unexpected("too many alternatives");
      std::vector<std::string> next;
      for (const auto& s : out) {
        for (const auto& o : options) next.push_back(s + o);
      }
      out = std::move(next);
      i = j + 1;
    } else if (c == '}') {
      return std::unexpected("unopened alternate group; missing '{'");
    } else {
      for (auto& s : out) s.push_back(c);
      ++i;
    }
  }
  return out;
}

std::expected<std::vector<Token>, std::string> tokenize(std::string_view p) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '*' && i + 1 < p.size() && p[i + 1] == '*') {
      const bool starts = i == 0 || p[i - 1] == '/';
      const bool ends = i + 2 == p.size() || p[i + 2] == '/';
      if (!starts || !ends) return std::unexpected("invalid use of **; must be one path component");
      if (i == 0) {
        // "**" alone, or "**/" at the start.
        if (i + 2 == p.size()) {
          out.push_back(tok(K::Star));
          i += 2;
        } else {
          out.push_back(tok(K::RecursivePrefix));
          i += 3;
        }
      } else {
        out.pop_back();  // the "/" before "**"
        if (i + 2 == p.size()) {
          out.push_back(tok(K::RecursiveSuffix));
          i += 2;
        } else {
          out.push_back(tok(K::RecursiveMiddle));
          i += 3;
        }
      }
    } else if (c == '*') {
      out.push_back(tok(K::Star));
      ++i;
    } else if (c == '?') {
      out.push_back(tok(K::AnyChar));
      ++i;
    } else if (c == '[') {
      auto t = parse_class(p, i);
      if (!t) return std::unexpected(t.error());
      out.push_back(std::move(*t));
    } else if (c == '\\') {
      if (i + 1 >= p.size()) return std::unexpected("dangling '\\'");
      Token t;
      t.literal = p[i + 1];
      out.push_back(t);
      i += 2;
    } else {
      Token t;
      t.literal = c;
      out.push_back(t);
      ++i;
    }
  }
  return out;
}

// Bottom-up match of tokens against text: ok[t][x] = tokens[t..] match text[x..].
bool match_tokens(const std::vector<Token>& tokens, std::string_view text) {
  const std::size_t n = text.size();
  std::vector<char> next(n + 1, 0), cur(n + 1, 0);
  next[n] = 1;
  for (std::size_t ti = tokens.size(); ti-- > 0;) {
    const Token& t = tokens[ti];
    std::fill(cur.begin(), cur.end(), 0);
    for (std::size_t x = n + 1; x-- > 0;) {
      bool ok = false;
      switch (t.kind) {
        case K::Literal:
          ok = x < n && text[x] == t.literal && next[x + 1];
          break;
        case K::AnyChar:
          ok = x < n && next[x + 1];
          break;
        case K::Class:
          ok = x < n && class_matches(t, text[x]) && next[x + 1];
          break;
        case K::Star:
          ok = next[x] || (x < n && cur[x + 1]);
          break;
        case K::RecursivePrefix:
          // Nothing, or any text ending in "/".
          ok = next[x];
          for (std::size_t y = x; !ok && y < n; ++y) ok = text[y] == '/' && next[y + 1];
          break;
        case K::RecursiveMiddle:
          // "/" or "/" ... "/".
          for (std::size_t y = x; !ok && y < n; ++y) ok = text[x] == '/' && text[y] == '/' && next[y + 1];
          break;
        case K::RecursiveSuffix:
          ok = x < n && text[x] == '/';
          break;
      }
      cur[x] = ok ? 1 : 0;
    }
    std::swap(cur, next);
  }
  return next[0] != 0;
}

// ---- expansion

struct Component {
  std::string text;
  bool recursive = false;  // "**"
  bool literal = true;     // no wildcard
  std::vector<Token> tokens;
};

std::expected<std::vector<Component>, std::string> split_pattern(std::string_view pattern) {
  std::vector<Component> out;
  std::size_t start = 0;
  while (start <= pattern.size()) {
    const std::size_t slash = pattern.find('/', start);
    const std::string_view c =
        pattern.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!c.empty() && c != ".") {
      Component comp;
      comp.text = std::string(c);
      if (c == "**") {
        comp.recursive = true;
        comp.literal = false;
      } else {
        if (c.find("**") != std::string_view::npos) {
          return std::unexpected("recursive wildcards must form a single path component");
        }
        comp.literal = c.find_first_of("*?[") == std::string_view::npos;
        if (!comp.literal) {
          // Braces and backslashes are ordinary characters here.
          std::vector<Token> tokens;
          for (std::size_t i = 0; i < c.size();) {
            if (c[i] == '*') {
              tokens.push_back(tok(K::Star));
              ++i;
            } else if (c[i] == '?') {
              tokens.push_back(tok(K::AnyChar));
              ++i;
            } else if (c[i] == '[') {
              auto t = parse_class(c, i);
              if (!t) return std::unexpected(t.error());
              tokens.push_back(std::move(*t));
            } else {
              Token t;
              t.literal = c[i++];
              tokens.push_back(t);
            }
          }
          comp.tokens = std::move(tokens);
        }
      }
      out.push_back(std::move(comp));
    } else if (c.empty() && start == 0 && slash == 0) {
      return std::unexpected("absolute patterns are not expanded");
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_symlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Names in a directory, "." and ".." left out. A directory that is missing or not a directory
// lists nothing; one that exists but cannot be read is an error.
std::expected<std::vector<std::string>, std::string> list_dir(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return std::vector<std::string>{};
    return std::unexpected("attempting to read `" + dir + "` resulted in an error: " + std::strerror(errno));
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<void, std::string> walk(const std::string& dir, const std::vector<Component>& comps, std::size_t i,
                                      std::vector<std::string>& out) {
  if (i == comps.size()) {
    if (is_regular_file(dir)) out.push_back(dir);
    return {};
  }
  const Component& c = comps[i];
  if (c.literal) {
    const std::string next = join(dir, c.text);
    if (i + 1 < comps.size() && !is_directory(next)) return {};
    return walk(next, comps, i + 1, out);
  }
  if (!is_directory(dir)) return {};
  auto names = list_dir(dir);
  if (!names) return std::unexpected(names.error());
  if (c.recursive) {
    // Zero directories, then each subdirectory at any depth. Linked directories are not
    // descended into here, so a link cycle cannot make the walk endless.
    if (auto r = walk(dir, comps, i + 1, out); !r) return r;
    const bool last = i + 1 == comps.size();
    for (const auto& name : *names) {
      const std::string child = join(dir, name);
      if (is_directory(child)) {
        if (!is_symlink(child)) {
          if (auto r = walk(child, comps, i, out); !r) return r;
        }
      } else if (last && is_regular_file(child)) {
        out.push_back(child);  // a trailing "**" names every file below
      }
    }
    return {};
  }
  for (const auto& name : *names) {
    if (match_tokens(c.tokens, name)) {
      if (auto r = walk(join(dir, name), comps, i + 1, out); !r) return r;
    }
  }
  return {};
}

}  // namespace

std::expected<GlobMatcher, std::string> GlobMatcher::compile(std::string_view pattern) {
  GlobMatcher m;
  m.pattern_ = std::string(pattern);
  auto alternatives = expand_braces(pattern);
  if (!alternatives) return std::unexpected(alternatives.error());
  for (const auto& alt : *alternatives) {
    auto tokens = tokenize(alt);
    if (!tokens) return std::unexpected(tokens.error());
    m.alternatives_.push_back(std::move(*tokens));
  }
  return m;
}

bool GlobMatcher::matches(std::string_view text) const {
  return std::any_of(alternatives_.begin(), alternatives_.end(),
                     [&](const std::vector<Token>& tokens) { return match_tokens(tokens, text); });
}

std::expected<std::vector<std::string>, GlobExpandError> expand_glob(const std::string& root,
                                                                     std::string_view pattern) {
  auto comps = split_pattern(pattern);
  if (!comps) return std::unexpected(GlobExpandError{GlobExpandError::Kind::Pattern, comps.error()});
  std::vector<std::string> out;
  if (auto r = walk(root, *comps, 0, out); !r)
    return std::unexpected(GlobExpandError{GlobExpandError::Kind::Entry, r.error()});
  return out;
}

}  // namespace tesmar::shell::manifest
