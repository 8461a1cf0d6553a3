#include "shell/redaction/redaction_policy.hpp"

#include <algorithm>
#include <utility>

#include "core/json/reader.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::shell::redaction {
namespace {

bool is_word_char(char c) { return core::text::is_ascii_alphanumeric(c) || c == '-' || c == '_'; }

bool is_bearer_token_char(char c) {
  switch (c) {
    case '+':
    case '-':
    case '.':
    case '/':
    case '=':
    case '_':
    case '~':
      return true;
    default:
      return core::text::is_ascii_alphanumeric(c);
  }
}

// Normalised secret values: non-blank, at least `kMinimumSecretLength` characters, distinct,
// longest first, then ascending bytes. With this order a value that contains a shorter one is
// masked whole before the shorter one is searched. A shorter value would mask that letter or
// pair everywhere in every answer; it stays a secret where it is stored, it is only not searched.
std::vector<std::string> normalise(std::vector<std::string> values) {
  std::erase_if(values, [](const std::string& v) {
    return core::text::is_blank(v) || core::text::utf8_char_count(v) < kMinimumSecretLength;
  });
  std::sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

std::string replace_all(std::string_view text, std::string_view needle) {
  std::string out;
  std::size_t cursor = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, cursor)) {
    out.append(text.substr(cursor, at - cursor));
    out.append(kRedacted);
    cursor = at + needle.size();
  }
  if (cursor == 0) return std::string(text);
  out.append(text.substr(cursor));
  return out;
}

}  // namespace

std::vector<ByteRange> key_like_word_spans(std::string_view text, bool first_only) {
  std::vector<ByteRange> ranges;
  std::size_t from = 0;
  for (std::size_t at = text.find(kKeyPrefix); at != std::string_view::npos; at = text.find(kKeyPrefix, from)) {
    from = at + kKeyPrefix.size();
    if (at > 0 && is_word_char(text[at - 1])) continue;
    std::size_t end = from;
    while (end < text.size() && is_word_char(text[end])) ++end;
    if (end == from) continue;
    if (is_redacted_token(text.substr(at, end - at))) continue;
    ranges.push_back({at, end});
    if (first_only) break;
  }
  return ranges;
}

std::string message(const SerializeError& e) { return e.text; }

bool is_sensitive_key(std::string_view key) {
  std::string normal;
  for (char c : key) {
    if (core::text::is_ascii_alphanumeric(c)) normal.push_back(core::text::to_ascii_lower(c));
  }
  static constexpr std::string_view kSensitive[] = {"apikey",      "secret",       "token",        "password",
                                                    "accesstoken", "clientsecret", "refreshtoken", "authorization"};
  return std::ranges::find(kSensitive, normal) != std::end(kSensitive);
}

bool is_redacted_token(std::string_view text) {
  const std::string t = core::text::to_ascii_lowercase(core::text::trim(text));
  if (t.empty()) return false;
  return t.find("redacted") != std::string::npos || t == "[hidden]" || t == "***" || t == "****";
}

std::vector<ByteRange> bearer_token_spans(std::string_view text) {
  static constexpr std::string_view kWord = "bearer ";
  std::vector<ByteRange> ranges;
  for (std::size_t i = 0; i + kWord.size() <= text.size(); ++i) {
    if (!core::text::eq_ignore_ascii_case(text.substr(i, kWord.size()), kWord)) continue;
    const std::size_t start = i + kWord.size();
    std::size_t end = start;
    while (end < text.size() && is_bearer_token_char(text[end])) ++end;
    if (end == start || is_redacted_token(text.substr(start, end - start))) continue;
    ranges.push_back({start, end});
    i = end - 1;  // the token holds no space, so no later match starts inside it
  }
  return ranges;
}

std::string replace_ranges(std::string_view text, const std::vector<ByteRange>& ranges) {
  if (ranges.empty()) return std::string(text);
  std::string out;
  std::size_t cursor = 0;
  for (const auto& r : ranges) {
    if (r.start < cursor || r.end > text.size() || r.end < r.start) continue;
    out.append(text.substr(cursor, r.start - cursor));
    out.append(kRedacted);
    cursor = r.end;
  }
  out.append(text.substr(cursor));
  return out;
}

std::optional<JsonValue> parse_embedded_json(std::string_view text) {
  const std::string_view t = core::text::trim(text);
  if (t.empty() || (t.front() != '{' && t.front() != '[')) return std::nullopt;
  auto parsed = core::json::parse(t, {.duplicates = core::json::DuplicateKeys::LaterWins});
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

RedactionPolicy RedactionPolicy::from_secret_values(std::vector<std::string> values) {
  return RedactionPolicy(normalise(std::move(values)));
}

RedactionPolicy RedactionPolicy::with_secret_values(std::vector<std::string> values) const {
  std::vector<std::string> all = secret_values_;
  all.insert(all.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  return from_secret_values(std::move(all));
}

std::string RedactionPolicy::redact_text(std::string_view text) const {
  std::string out(text);
  for (const auto& secret : secret_values_) out = replace_all(out, secret);
  out = replace_ranges(out, bearer_token_spans(out));
  return replace_ranges(out, key_like_word_spans(out, false));
}

// Walks with an explicit stack: a value tree built by a script may be deeper than the native stack.
void RedactionPolicy::redact_json_value(JsonValue& value) const {
  std::vector<JsonValue*> pending{&value};
  while (!pending.empty()) {
    JsonValue* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      *v = JsonValue(redact_embedded_json_text(v->as_string()));
    } else if (v->is_array()) {
      for (auto& e : v->as_array()) pending.push_back(&e);
    } else if (v->is_object()) {
      for (auto& [key, member] : v->as_object()) {
        if (is_sensitive_key(key)) {
          member = JsonValue(kRedacted);
        } else {
          pending.push_back(&member);
        }
      }
    }
  }
}

std::string RedactionPolicy::redact_embedded_json_text(std::string_view text) const {
  auto embedded = parse_embedded_json(text);
  if (!embedded) return redact_text(text);
  redact_json_value(*embedded);
  return core::json::write_compact(*embedded);
}

std::expected<JsonValue, SerializeError> RedactionPolicy::redact_serializable(const JsonValue& value) const {
  JsonValue copy = value;
  redact_json_value(copy);
  return copy;
}

std::expected<std::string, SerializeError> RedactionPolicy::render_json(const JsonValue& value) const {
  return core::json::write_compact(*redact_serializable(value));
}

std::expected<std::string, SerializeError> RedactionPolicy::render_pretty_json(const JsonValue& value) const {
  return core::json::write_pretty(*redact_serializable(value));
}

store::RedactionPolicy RedactionPolicy::store_policy() const {
  store::RedactionPolicy hook;
  hook.redact_json_value = [policy = *this](JsonValue& v) { policy.redact_json_value(v); };
  hook.redact_text = [policy = *this](std::string_view s) { return policy.redact_text(s); };
  return hook;
}

}  // namespace tesmar::shell::redaction
