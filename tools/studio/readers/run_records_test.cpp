#include "studio/readers/run_records.hpp"

#include <gtest/gtest.h>

namespace tesmar::studio::readers {
namespace {

const std::string kRun =
    R"("run_id":"run-1","lineage_id":"main","evaluator_digest":"sha256:e","package_digest":"sha256:p","mode":"shadow",)"
    R"("effect_mode":"none","from_head":0,"to_head":3,"status":"running","attempted_effect_count":0,)"
    R"("appended_observation_count":0,"started_at":"2026-04-02T09:00:00.000Z")";

std::string run_error(std::string_view more) {
  auto r = read_run_invocation("{" + kRun + std::string(more) + "}");
  return r ? "ok" : r.error().text;
}

TEST(RunInvocationReader, ObjectForm) {
  struct Case {
    std::string_view more;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "ok"},
      {R"(,"error_code":null,"completed_at":null)", "ok"},
      {R"(,"future":{"nested":[1,{"x":null}]})", "ok"},
      {R"(,"from_head":-1)", "duplicate field `from_head`"},
      {R"(,"mode":"")", "duplicate field `mode`"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_error(c.more), c.want) << c.more;
  auto full = read_run_invocation("{" + kRun + R"(,"error_code":"run.blocked","completed_at":"t"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->error_code, "run.blocked");
  EXPECT_EQ(full->to_head, 3u);
  auto none = read_run_invocation("{" + kRun + "}");
  EXPECT_FALSE(none->error_code);
  EXPECT_FALSE(none->completed_at);
  EXPECT_EQ(read_run_invocation("{}").error().text, "missing field `run_id`");
  EXPECT_EQ(read_run_invocation(R"({"Run_id":"x"})").error().text, "missing field `run_id`");
  EXPECT_EQ(read_run_invocation("7").error().text, "invalid type: integer `7`, expected struct RunInvocationRecord");
}

TEST(RunInvocationReader, HeadsAreUnsigned64) {
  const auto with_head = [](std::string_view head) {
    std::string run = kRun;
    run.replace(run.find(R"("from_head":0)"), 13, "\"from_head\":" + std::string(head));
    return read_run_invocation("{" + run + "}");
  };
  EXPECT_EQ(with_head("-1").error().text, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(with_head("1.5").error().text, "invalid type: floating point `1.5`, expected u64");
  EXPECT_FALSE(with_head("1e3"));
  EXPECT_EQ(with_head("18446744073709551615")->from_head, 18446744073709551615u);
  EXPECT_TRUE(with_head("0"));
}

TEST(RunInvocationReader, ArrayForm) {
  const std::string eleven = R"(["r","l","e","p","m","em",0,1,"s",0,0)";
  EXPECT_EQ(read_run_invocation(eleven + "]").error().text,
            "invalid length 12, expected struct RunInvocationRecord with 14 elements");
  auto thirteen = read_run_invocation(eleven + R"(,null,"t0"])");
  ASSERT_TRUE(thirteen) << thirteen.error().text;
  EXPECT_FALSE(thirteen->completed_at);
  EXPECT_EQ(thirteen->started_at, "t0");
  EXPECT_FALSE(read_run_invocation(eleven + R"(,null,"t0","t1","extra"])"));
}

TEST(CommittedActivationReader, ObjectAndArrayForms) {
  const std::string base = R"("lineage_id":"main","evaluator_digest":"e","package_digest":"p","promoted_at":"t")";
  auto ok = read_committed_activation("{" + base + R"(,"selected_for_live":true})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->selected_for_live);
  EXPECT_FALSE(ok->reason);
  EXPECT_EQ(read_committed_activation("{" + base + R"(,"selected_for_live":1})").error().text,
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_committed_activation("{" + base + R"(,"selected_for_live":"true"})").error().text,
            "invalid type: string \"true\", expected a boolean");
  auto twice = read_committed_activation("{" + base + R"(,"selected_for_live":true,"reason":null,"reason":null})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().text.starts_with("duplicate field `reason`"));
  EXPECT_EQ(read_committed_activation("{}").error().text, "missing field `lineage_id`");
  auto five = read_committed_activation(R"(["main","e","p",false,"t"])");
  ASSERT_TRUE(five);
  EXPECT_FALSE(five->reason);
  EXPECT_EQ(read_committed_activation(R"(["main","e"])").error().text,
            "invalid length 2, expected struct CommittedActivationRecord with 6 elements");
}

}  // namespace
}  // namespace tesmar::studio::readers
