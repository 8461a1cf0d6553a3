#include "studio/hosted/field_bindings.hpp"

#include "core/json/writer.hpp"

namespace tesmar::studio::hosted {
namespace {

using Canonical = core::canonical::CanonicalValue;

constexpr std::size_t kDisplayBytes = 64;

// The full text, without the length cut. Arrays and objects are walked with an explicit stack so
// that a deep value cannot exhaust the native stack.
std::string full_display(const Canonical& root) {
  struct Frame {
    const Canonical* value;
    std::size_t next = 0;
  };
  std::string out;
  std::vector<Frame> stack{{&root}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Canonical& v = *f.value;
    switch (v.kind()) {
      case Canonical::Kind::Null:
        out += "null";
        break;
      case Canonical::Kind::Bool:
        out += v.as_bool() ? "true" : "false";
        break;
      case Canonical::Kind::Integer:
        out += std::to_string(v.as_integer());
        break;
      case Canonical::Kind::Float:
        out += core::json::float_text(v.as_float());
        break;
      case Canonical::Kind::String:
        out += v.as_string();
        break;
      case Canonical::Kind::Array: {
        const auto& items = v.as_array();
        if (f.next < items.size()) {
          if (f.next > 0) out += ", ";
          const Canonical* child = &items[f.next++];
          stack.push_back({child});
          continue;
        }
        break;
      }
      case Canonical::Kind::Object: {
        const auto& entries = v.as_object();
        if (f.next < entries.size()) {
          auto it = std::next(entries.begin(), static_cast<std::ptrdiff_t>(f.next));
          if (f.next > 0) out += ", ";
          ++f.next;
          out += it->first + "=";
          stack.push_back({&it->second});
          continue;
        }
        break;
      }
    }
    stack.pop_back();
  }
  return out;
}

}  // namespace

std::string canonical_value_display(const Canonical& value) {
  std::string text = full_display(value);
  if (text.size() <= kDisplayBytes) return text;
  std::size_t cut = kDisplayBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "\u2026";
}

std::optional<std::string> declared_field_binding(const Canonical::Object& object, std::string_view field) {
  const auto it = object.find(field);
  if (it == object.end()) return std::nullopt;
  return std::string(field) + "=" + canonical_value_display(it->second);
}

std::vector<std::string> declared_field_bindings(const Canonical::Object& object,
                                                 const std::vector<std::string>& declared_fields) {
  std::vector<std::string> out;
  for (const auto& field : declared_fields)
    if (auto b = declared_field_binding(object, field)) out.push_back(std::move(*b));
  return out;
}

}  // namespace tesmar::studio::hosted
