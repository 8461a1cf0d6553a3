// Glob patterns of `[paths]`: the matcher that classifies changed paths (wildcards cross "/",
// "**" spans directories, braces give alternatives) and the file-system expansion that lists
// an app's files (wildcards stay within one path component, braces are literal).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::shell::manifest {

class GlobMatcher {
 public:
  // Fails with a description of what is malformed.
  [[nodiscard]] static std::expected<GlobMatcher, std::string> compile(std::string_view pattern);
  // Whole-text, case-sensitive match of a relative path with "/" separators.
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

  struct Token {
    enum class Kind : std::uint8_t { Literal, AnyChar, Star, Class, RecursivePrefix, RecursiveMiddle, RecursiveSuffix };
    Kind kind = Kind::Literal;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
  };

 private:
  std::string pattern_;
  std::vector<std::vector<Token>> alternatives_;
};

struct GlobExpandError {
  enum class Kind : std::uint8_t { Pattern, Entry };
  Kind kind = Kind::Pattern;
  std::string detail;
};

// The regular files (links followed) that `pattern`, taken relative to `root`, names; each
// path is `root` joined with the matched part. Wildcards match names that begin with a dot.
[[nodiscard]] std::expected<std::vector<std::string>, GlobExpandError> expand_glob(const std::string& root,
                                                                                   std::string_view pattern);

}  // namespace tesmar::shell::manifest
