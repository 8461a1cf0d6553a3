// Redaction audits: the read-only counterpart of the policy. They apply the same rules and list
// where a document still holds a secret, in document order.

#include "core/json/writer.hpp"
#include "shell/redaction/redaction_policy.hpp"

namespace tesmar::shell::redaction {

namespace {

std::string key_like_detail() { return "contains an " + std::string(kKeyPrefix) + "* style token"; }

}  // namespace

std::string RedactionFinding::to_json() const {
  core::json::Writer w;
  w.begin_object();
  w.member("artifact", artifact);
  w.member("location", location);
  w.member("detail", detail);
  w.end_object();
  return w.take_text();
}

JsonValue RedactionFinding::to_json_value() const {
  core::json::Object o;
  o.emplace("artifact", artifact);
  o.emplace("location", location);
  o.emplace("detail", detail);
  return JsonValue(std::move(o));
}

std::vector<RedactionFinding> audit_text_at(const std::vector<std::string>& secret_values, std::string_view artifact,
                                            std::string_view location, std::string_view text) {
  std::vector<RedactionFinding> findings;
  const auto add = [&](std::string detail) {
    findings.push_back({std::string(artifact), std::string(location), std::move(detail)});
  };
  for (const auto& secret : secret_values) {
    if (text.find(secret) != std::string_view::npos) {
      add("contains a resolved credential value");
      break;
    }
  }
  if (!bearer_token_spans(text).empty()) add("contains a bearer token");
  if (!key_like_word_spans(text, true).empty()) add(key_like_detail());
  return findings;
}

std::vector<RedactionFinding> RedactionPolicy::audit_json(std::string_view artifact, const JsonValue& value) const {
  std::vector<RedactionFinding> findings;
  audit_json_value_at(artifact, artifact, value, findings);
  return findings;
}

// Depth first with an explicit stack; children are pushed in reverse so they pop in document order.
void RedactionPolicy::audit_json_value_at(std::string_view artifact, std::string_view location, const JsonValue& value,
                                          std::vector<RedactionFinding>& findings) const {
  struct Item {
    const JsonValue* value;
    std::string location;
    const std::string* sensitive_key;  // set when the value stands under a sensitive key
  };
  std::vector<Item> pending;
  pending.push_back({&value, std::string(location), nullptr});
  while (!pending.empty()) {
    Item item = std::move(pending.back());
    pending.pop_back();
    const JsonValue& v = *item.value;
    if (item.sensitive_key != nullptr && !v.is_null() && !(v.is_string() && is_redacted_token(v.as_string()))) {
      findings.push_back(
          {std::string(artifact), item.location, "unredacted sensitive field '" + *item.sensitive_key + "'"});
    }
    if (v.is_string()) {
      audit_embedded_json_text_at(artifact, item.location, v.as_string(), findings);
    } else if (v.is_array()) {
      const auto& a = v.as_array();
      for (std::size_t i = a.size(); i-- > 0;) {
        pending.push_back({&a[i], item.location + "[" + std::to_string(i) + "]", nullptr});
      }
    } else if (v.is_object()) {
      const auto& o = v.as_object();
      for (auto it = o.rbegin(); it != o.rend(); ++it) {
        pending.push_back(
            {&it->second, item.location + "." + it->first, is_sensitive_key(it->first) ? &it->first : nullptr});
      }
    }
  }
}

void RedactionPolicy::audit_embedded_json_text_at(std::string_view artifact, std::string_view location,
                                                  std::string_view text,
                                                  std::vector<RedactionFinding>& findings) const {
  if (auto embedded = parse_embedded_json(text)) {
    audit_json_value_at(artifact, location, *embedded, findings);
    return;
  }
  auto found = audit_text_at(secret_values_, artifact, location, text);
  findings.insert(findings.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

std::vector<RedactionFinding> RedactionPolicy::audit_observations(
    std::string_view artifact, const std::vector<store::Observation>& observations) const {
  std::vector<RedactionFinding> findings;
  const auto text_at = [&](const std::string& location, std::string_view text) {
    auto found = audit_text_at(secret_values_, artifact, location, text);
    findings.insert(findings.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  };
  for (const auto& o : observations) {
    const std::string base = "observation:" + o.ref;
    text_at(base + ".kind", o.kind);
    audit_embedded_json_text_at(artifact, base + ".payload", o.payload, findings);
    text_at(base + ".ref", o.ref);
    text_at(base + ".timestamp", o.observed_at);
    text_at(base + ".source", o.source);
  }
  return findings;
}

}  // namespace tesmar::shell::redaction
