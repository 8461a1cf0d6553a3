#include "studio/hosted/field_bindings.hpp"

#include <gtest/gtest.h>

namespace tesmar::studio::hosted {
namespace {

using Canonical = core::canonical::CanonicalValue;

TEST(FieldBindings, DeclaredFieldsInOrder) {
  const Canonical::Object fact{{"amount", Canonical(12)},
                               {"note", Canonical("plain text")},
                               {"gone", Canonical(nullptr)},
                               {"Extra", Canonical(true)}};
  EXPECT_EQ(declared_field_bindings(fact, {"note", "amount", "missing", "extra", "gone"}),
            (std::vector<std::string>{"note=plain text", "amount=12", "gone=null"}));
  EXPECT_TRUE(declared_field_bindings(fact, {"x"}).empty());
  EXPECT_FALSE(declared_field_binding(fact, "AMOUNT"));
}

TEST(FieldBindings, DisplayText) {
  EXPECT_EQ(canonical_value_display(Canonical(1.5)), "1.5");
  EXPECT_EQ(canonical_value_display(Canonical(Canonical::Array{Canonical("a"), Canonical(false), Canonical(-3)})),
            "a, false, -3");
  EXPECT_EQ(canonical_value_display(Canonical(Canonical::Object{
                {"b", Canonical(Canonical::Array{Canonical(1), Canonical(2)})}, {"a", Canonical("x")}})),
            "a=x, b=1, 2");
  const std::string long_text(70, 'y');
  EXPECT_EQ(canonical_value_display(Canonical(long_text)), std::string(64, 'y') + "\u2026");
  const std::string accented = std::string(63, 'z') + "\u00e9tail";
  EXPECT_EQ(canonical_value_display(Canonical(accented)), std::string(63, 'z') + "\u2026");
  Canonical deep("leaf");
  for (int i = 0; i < 100000; ++i) {
    Canonical::Array wrap;  // no initializer list: it would copy the whole value each round
    wrap.push_back(std::move(deep));
    deep = Canonical(std::move(wrap));
  }
  EXPECT_EQ(canonical_value_display(deep), "leaf");
}

}  // namespace
}  // namespace tesmar::studio::hosted
