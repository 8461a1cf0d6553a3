// Structured-output schemas are checked with valijson (draft 7) over nlohmann-json documents.
// valijson reports each failure as a context (the instance location as "[key]" and "[index]"
// segments) and an English description; we translate both into texts of our own so that the
// stored violation texts do not follow the library's wording, and sort them.
#include "shell/llm/schema_validation.hpp"

// Without this valijson prints and aborts on a schema it cannot compile.
#define VALIJSON_USE_EXCEPTIONS 1

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/ascii.hpp"

namespace tesmar::shell::llm {
namespace {

namespace json = core::json;

// Documents come from the strict reader or from canonical values, both bounded in depth, so a
// recursive conversion stays shallow.
nlohmann::json to_nlohmann(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return nullptr;
    case json::Kind::Bool:
      return v.as_bool();
    case json::Kind::Int:
      return *v.as_i64();
    case json::Kind::UInt:
      return *v.as_u64();
    case json::Kind::Float:
      return v.as_float();
    case json::Kind::String:
      return v.as_string();
    case json::Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : v.as_array()) out.push_back(to_nlohmann(item));
      return out;
    }
    case json::Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, item] : v.as_object()) out[key] = to_nlohmann(item);
      return out;
    }
  }
  return nullptr;
}

// True when some object of the schema document has a key that makes the validator run a regular
// expression. A property that happens to be named so counts too: the check only decides whether
// long strings are matched at all.
bool uses_patterns(const json::Value& schema) {
  std::vector<const json::Value*> pending{&schema};
  while (!pending.empty()) {
    const json::Value* v = pending.back();
    pending.pop_back();
    if (v->is_array()) {
      for (const auto& item : v->as_array()) pending.push_back(&item);
    } else if (v->is_object()) {
      for (const auto& [key, item] : v->as_object()) {
        if (key == "pattern" || key == "patternProperties" || key == "format") return true;
        pending.push_back(&item);
      }
    }
  }
  return false;
}

bool is_identifier(std::string_view key) {
  if (key.empty() || core::text::is_ascii_digit(key[0])) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return core::text::is_ascii_alphanumeric(c) || c == '_'; });
}

void append_key(std::string& path, std::string_view key) {
  if (is_identifier(key)) {
    path += '.';
    path += key;
  } else {
    path += '[';
    json::append_quoted(path, key);
    path += ']';
  }
}

void append_index(std::string& path, std::size_t index) { path += "[" + std::to_string(index) + "]"; }

// Strings and member names longer than the pattern limit, by location.
void collect_long_strings(const json::Value& value, std::vector<std::string>& out) {
  struct Frame {
    const json::Value* value;
    std::string path;
  };
  std::vector<Frame> pending{{&value, "$"}};
  while (!pending.empty()) {
    Frame f = std::move(pending.back());
    pending.pop_back();
    if (f.value->is_string() && f.value->as_string().size() > kMaxPatternSubjectBytes) {
      out.push_back(f.path + ": is longer than " + std::to_string(kMaxPatternSubjectBytes) +
                    " bytes, the most that a pattern or format is checked against");
    } else if (f.value->is_array()) {
      const auto& items = f.value->as_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        std::string path = f.path;
        append_index(path, i);
        pending.push_back({&items[i], std::move(path)});
      }
    } else if (f.value->is_object()) {
      for (const auto& [key, item] : f.value->as_object()) {
        std::string path = f.path;
        append_key(path, key);
        if (key.size() > kMaxPatternSubjectBytes) {
          out.push_back(f.path + ": has a member name longer than " + std::to_string(kMaxPatternSubjectBytes) +
                        " bytes, the most that a pattern is checked against");
        }
        pending.push_back({&item, std::move(path)});
      }
    }
  }
}

// The location named by valijson's context segments, resolved against the instance: a segment
// is an index where the value there is an array and a member name where it is an object.
struct Location {
  std::string path = "$";
  const json::Value* value = nullptr;  // null when the segments leave the instance
};

Location locate(const json::Value& instance, const std::vector<std::string>& context) {
  Location at{"$", &instance};
  for (std::size_t i = 1; i < context.size(); ++i) {
    std::string_view segment = context[i];
    if (segment.size() >= 2 && segment.front() == '[' && segment.back() == ']') {
      segment = segment.substr(1, segment.size() - 2);
    }
    const json::Value* next = nullptr;
    if (at.value != nullptr && at.value->is_array()) {
      std::size_t index = 0;
      bool digits = !segment.empty();
      for (char c : segment) {
        if (!core::text::is_ascii_digit(c))
          digits = false;
        else
          index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (digits && index < at.value->as_array().size()) next = &at.value->as_array()[index];
      append_index(at.path, index);
    } else {
      if (at.value != nullptr) next = at.value->find(segment);
      append_key(at.path, segment);
    }
    at.value = next;
  }
  return at;
}

std::string_view type_name(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return "boolean";
    case json::Kind::Int:
    case json::Kind::UInt:
      return "integer";
    case json::Kind::Float:
      return "number";
    case json::Kind::String:
      return "string";
    case json::Kind::Array:
      return "array";
    case json::Kind::Object:
      return "object";
  }
  return "value";
}

// valijson prints limits with std::to_string: "10.000000" becomes "10", "0.500000" "0.5".
std::string number_text(std::string_view text) {
  std::string out(text);
  if (out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  return out;
}

// The text between `prefix` and `suffix` when the description is exactly prefix + x + suffix.
std::optional<std::string_view> between(std::string_view text, std::string_view prefix, std::string_view suffix) {
  if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix)) {
    return std::nullopt;
  }
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

// Our wording of one valijson description at a location. Unknown descriptions (another library
// version) keep the library's text, so that nothing is ever lost.
std::string describe(std::string_view d, const Location& at) {
  if (d == "Value type not permitted by 'type' constraint.") {
    return at.value ? "type " + std::string(type_name(*at.value)) + " is not allowed" : "its type is not allowed";
  }
  if (d == "Failed to match against any enum values.") return "is not one of the allowed values";
  if (d == "Failed to match expected value set by 'const' constraint.") return "does not equal the constant value";
  if (d == "Target value and comparison value are not equal") return "does not equal the expected value";
  if (auto x = between(d, "Missing required property '", "'."))
    return "lacks the required member '" + std::string(*x) + "'";
  if (auto x = between(d, "Missing dependency '", "'.")) {
    return "lacks the member '" + std::string(*x) + "' that a dependency requires";
  }
  if (auto x = between(d, "String should be no fewer than ", " characters in length.")) {
    return "must be at least " + std::string(*x) + " characters long";
  }
  if (auto x = between(d, "String should be no more than ", " characters in length.")) {
    return "must be at most " + std::string(*x) + " characters long";
  }
  if (auto x = between(d, "Expected number greater than or equal to ", "")) return "must be >= " + number_text(*x);
  if (auto x = between(d, "Expected number greater than ", "")) return "must be > " + number_text(*x);
  if (auto x = between(d, "Expected number less than or equal to ", "")) return "must be <= " + number_text(*x);
  if (auto x = between(d, "Expected number less than ", "")) return "must be < " + number_text(*x);
  if (auto x = between(d, "Value should be a multiple of ", "")) return "must be a multiple of " + number_text(*x);
  if (auto x = between(d, "Value could not be converted to a number to check if it is a multiple of ", "")) {
    return "must be a multiple of " + number_text(*x);
  }
  if (d.starts_with("Value could not be converted to an integer for multipleOf check") ||
      d.starts_with("Value could not be converted to a double for multipleOf check")) {
    return "could not be checked against 'multipleOf'";
  }
  if (auto x = between(d, "Array should contain no fewer than ", " elements.")) {
    return "must have at least " + std::string(*x) + " items";
  }
  if (auto x = between(d, "Array should contain no more than ", " elements.")) {
    return "must have at most " + std::string(*x) + " items";
  }
  if (auto x = between(d, "Object should have no fewer than ", " properties.")) {
    return "must have at least " + std::string(*x) + " members";
  }
  if (auto x = between(d, "Object should have no more than ", " properties.")) {
    return "must have at most " + std::string(*x) + " members";
  }
  if (auto x = between(d, "Elements at indexes #", " violate uniqueness constraint.")) {
    std::string pair(*x);
    if (auto sep = pair.find(" and #"); sep != std::string::npos) pair.replace(sep, 6, " and ");
    return "has equal items " + pair;
  }
  if (d == "Failed to match regex specified by 'pattern' constraint.") return "does not match the pattern";
  if (auto x = between(d,
                       "Object contains a property that could not be validated using 'properties' or "
                       "'additionalProperties' constraints: '",
                       "'.")) {
    return "has the member '" + std::string(*x) + "', which is not allowed";
  }
  if (d == "Target should not validate against schema specified in 'not' constraint.") {
    return "must not match the 'not' schema";
  }
  if (d == "Failed to validate against any child schemas allowed by oneOf constraint.") {
    return "must match exactly one 'oneOf' schema but matches none";
  }
  if (d == "Failed to validate against exactly one child schema.") {
    return "must match exactly one 'oneOf' schema but matches several";
  }
  if (d == "Failed to validate against any schemas allowed by anyOf constraint.") {
    return "must match at least one 'anyOf' schema";
  }
  if (d == "Failed to any values against subschema in 'contains' constraint.") {
    return "must have an item that matches the 'contains' schema";
  }
  if (d == "Failed to validate against a conditional schema set by if-then-else constraints.") {
    return "does not match the 'then' or 'else' schema that 'if' selects";
  }
  if (d == "String should be a valid date") return "must be a date";
  if (d == "String should be a valid time") return "must be a time";
  if (d == "String should be a valid date-time") return "must be a date-time";
  if (d == "Array contains more items than allowed by items constraint.") return "has more items than 'items' allows";
  if (auto x = between(d, "Cannot validate item #",
                       " or greater using 'items' constraint or 'additionalItems' constraint.")) {
    return "has items from " + std::string(*x) + " on, which 'items' and 'additionalItems' do not allow";
  }
  if (auto x = between(d, "Failed to validate item #", " against additional items schema.")) {
    return "item " + std::string(*x) + " does not match the 'additionalItems' schema";
  }
  if (auto x = between(d, "Failed to validate item #", " in array.")) {
    return "item " + std::string(*x) + " does not match the 'items' schema";
  }
  if (auto x = between(d, "Failed to validate item #", " against corresponding item schema.")) {
    return "does not match the 'items' schema of its position";
  }
  if (auto x = between(d, "Failed to validate against schema associated with property name '", "'.")) {
    return "member '" + std::string(*x) + "' does not match its schema";
  }
  if (auto x = between(d, "Failed to validate against schema associated with pattern '", "'.")) {
    return "a member does not match the schema of the member pattern '" + std::string(*x) + "'";
  }
  if (d == "Failed to validate against additional properties schema") {
    return "a member does not match the 'additionalProperties' schema";
  }
  if (d == "Failed to validate against dependent schema.") return "does not match the schema of a dependency";
  // Every subschema of allOf, anyOf and oneOf that fails reports itself this way.
  if (auto x = between(d, "Failed to validate against child schema #", ".")) {
    return "does not match subschema " + std::string(*x);
  }
  return std::string(d);
}

struct Outcome {
  std::vector<std::string> violations;
  std::optional<std::string> compile_error;
};

Outcome validate_now(const json::Value& schema_doc, const json::Value& instance) {
  Outcome out;
  try {
    const nlohmann::json schema_json = to_nlohmann(schema_doc);
    const nlohmann::json instance_json = to_nlohmann(instance);
    valijson::Schema schema;
    valijson::SchemaParser parser;
    valijson::adapters::NlohmannJsonAdapter schema_adapter(schema_json);
    try {
      parser.populateSchema(schema_adapter, schema);
    } catch (const std::exception& e) {
      out.compile_error = e.what();
      return out;
    }
    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter target(instance_json);
    const bool valid = validator.validate(schema, target, &results);
    for (const auto& e : results) {
      const Location at = locate(instance, e.context);
      out.violations.push_back(at.path + ": " + describe(e.description, at));
    }
    // Some failures (a `false` schema, `propertyNames`) come back without any description.
    if (!valid && out.violations.empty()) out.violations.push_back("$: does not match the schema");
  } catch (const std::exception& e) {
    // A pattern is compiled when it is first matched: an invalid one is a schema fault.
    out.violations.clear();
    out.compile_error = e.what();
  }
  std::sort(out.violations.begin(), out.violations.end());
  return out;
}

// Runs `work` on a thread of its own with a large stack: the regular expressions of patterns
// and formats recurse once per subject character. The stack is reserved address space; only
// the pages used are ever touched.
constexpr std::size_t kValidationStackBytes = std::size_t{512} * 1024 * 1024;

// An error text when the thread cannot be started: matching on the caller's smaller stack could
// overflow it, so nothing is matched then.
std::optional<std::string> run_with_large_stack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_t thread;
  int failed = pthread_attr_init(&attr);
  if (failed == 0) {
    failed = pthread_attr_setstacksize(&attr, kValidationStackBytes);
    if (failed == 0) {
      auto entry = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
      };
      failed = pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&work));
    }
    pthread_attr_destroy(&attr);
  }
  if (failed != 0) return "the schema checker could not start: " + std::string(std::strerror(failed));
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace

std::string join_violations(const std::vector<std::string>& violations) {
  std::string out;
  for (std::size_t i = 0; i < violations.size(); ++i) {
    if (i > 0) out += "; ";
    out += violations[i];
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> json_schema_violations(const json::Value& schema,
                                                                            const json::Value& instance) {
  if (uses_patterns(schema)) {
    std::vector<std::string> too_long;
    collect_long_strings(instance, too_long);
    if (!too_long.empty()) {
      std::sort(too_long.begin(), too_long.end());
      return too_long;
    }
  }
  Outcome outcome;
  if (auto failed = run_with_large_stack([&] { outcome = validate_now(schema, instance); })) {
    return std::unexpected(std::move(*failed));
  }
  if (outcome.compile_error) return std::unexpected(std::move(*outcome.compile_error));
  return std::move(outcome.violations);
}

std::expected<std::vector<std::string>, LlmError> schema_validation_errors(const LlmRequestEnvelope& request,
                                                                           const manifest::PromptBundle& bundle,
                                                                           const CanonicalValue& value) {
  if (!request.structured_output_schema_ref) return std::vector<std::string>{};
  const std::string& reference = *request.structured_output_schema_ref;
  auto text = bundle.schema_content(reference);
  if (!text) {
    return std::unexpected(LlmError{"structured output schema '" + reference + "' was not found in the prompt bundle"});
  }
  auto schema = json::parse(*text);
  if (!schema) {
    return std::unexpected(
        LlmError{"structured output schema '" + reference + "' is not valid JSON: " + json::message(schema.error())});
  }
  // A canonical value always has a JSON form: the encoding step cannot fail.
  auto violations = json_schema_violations(*schema, value.to_json_value());
  if (!violations) {
    return std::unexpected(
        LlmError{"failed to compile structured output schema '" + reference + "': " + violations.error()});
  }
  return std::move(*violations);
}

}  // namespace tesmar::shell::llm
