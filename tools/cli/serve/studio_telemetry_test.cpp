// The telemetry spool over a real socket: known events become one redacted line each, unknown
// ones and switched-off spools write nothing, and every call is on the Studio event log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/serve/serve_test_support.hpp"
#include "cli/serve/studio_telemetry.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::Value;
using testing::ServedApp;
namespace fs = std::filesystem;

class StudioTelemetry : public ServedApp {
 protected:
  void TearDown() override { ::unsetenv("TESMAR_STUDIO_TELEMETRY_DISABLED"); }
  std::vector<std::string> spool_lines() {
    std::vector<std::string> lines;
    const std::string text = test_support::slurp(dir_ / ".tesmar/studio/telemetry.jsonl");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
  std::size_t recorded_events() {
    std::size_t n = 0;
    for (const auto& e : server_->jobs()->events_after(0, 100)) n += e.event_type == "telemetry.recorded";
    return n;
  }
};

TEST_F(StudioTelemetry, AKnownEventIsSpooledRedacted) {
  start();
  const auto answer = post("/v1/telemetry", R"({"event_name":" studio.engine.started ","properties":{
      "session_token":1,"nested":{"filePath":"x"},"note":"/Users/me/app","list":["~/a","word"],
      "PayloadDigest":"d","observation_count":3,"apiPassword":"p","plain":"kept"}})");
  ASSERT_EQ(answer.status, 202) << answer.body;
  const Value body = json_of(answer);
  EXPECT_TRUE(at(body, "accepted").as_bool());
  EXPECT_FALSE(at(body, "disabled").as_bool());
  EXPECT_TRUE(at(body, "error_code").is_null());
  EXPECT_EQ(at(body, "spool_path").as_string(), ".tesmar/studio/telemetry.jsonl");
  EXPECT_EQ(at(body, "auth_state").as_string(), "unauthenticated");
  EXPECT_EQ(body.find("session_token_digest"), nullptr);
  EXPECT_EQ(core::json::write_compact(at(body, "redacted_properties")),
            R"({"PayloadDigest":"[redacted:digest]","apiPassword":"[redacted:semantic-payload]",)"
            R"("list":["[redacted:path]","word"],"nested":{"filePath":"[redacted:path]"},"note":"[redacted:path]",)"
            R"("observation_count":"[redacted:semantic-payload]","plain":"kept","session_token":"[redacted:secret]"})");

  const auto lines = spool_lines();
  ASSERT_EQ(lines.size(), 1u);
  const Value record = *core::json::parse(lines[0]);
  EXPECT_EQ(at(record, "event_name").as_string(), "studio.engine.started");
  EXPECT_EQ(at(record, "version").as_string(), "tesmar_product_telemetry_v1");
  EXPECT_EQ(record.find("session_token_digest"), nullptr);
  EXPECT_TRUE(lines[0].starts_with(R"({"account_readiness_status":null,"app_id":")")) << lines[0];
  EXPECT_EQ(recorded_events(), 1u);
}

TEST_F(StudioTelemetry, UnknownOrSwitchedOffEventsWriteNothing) {
  start();
  struct Case {
    std::string body;
    bool disabled;
    Value error_code;
  };
  const Case cases[] = {
      {R"({"event_name":"Studio.Engine.Started"})", false, Value("telemetry.unknown_event")},
      {R"({"event_name":"nope","enabled":false})", true, Value("telemetry.unknown_event")},
      {R"({"event_name":"studio.error","enabled":false})", true, Value()},
  };
  for (const auto& c : cases) {
    const Value body = json_of(post("/v1/telemetry", c.body));
    EXPECT_FALSE(at(body, "accepted").as_bool()) << c.body;
    EXPECT_EQ(at(body, "disabled").as_bool(), c.disabled) << c.body;
    EXPECT_EQ(at(body, "error_code"), c.error_code) << c.body;
  }
  ::setenv("TESMAR_STUDIO_TELEMETRY_DISABLED", " YES ", 1);
  const Value off = json_of(post("/v1/telemetry", R"({"event_name":"studio.error"})"));
  EXPECT_TRUE(at(off, "disabled").as_bool());
  EXPECT_TRUE(at(off, "error_code").is_null());
  ::setenv("TESMAR_STUDIO_TELEMETRY_DISABLED", "0", 1);
  EXPECT_TRUE(at(json_of(post("/v1/telemetry", R"({"event_name":"studio.error"})")), "accepted").as_bool());
  EXPECT_EQ(spool_lines().size(), 1u);
  EXPECT_EQ(recorded_events(), 5u);
  EXPECT_EQ(post("/v1/telemetry", R"({"properties":{}})").status, 400);
}

TEST_F(StudioTelemetry, AnUnwritableSpoolIsReportedNotRefused) {
  start();
  test_support::write_file(dir_ / ".tesmar/studio", "a file where the folder should be");
  const auto answer = post("/v1/telemetry", R"({"event_name":"studio.error"})");
  EXPECT_EQ(answer.status, 202);
  EXPECT_EQ(at(json_of(answer), "error_code").as_string(), "telemetry.spool_unavailable");
}

}  // namespace
}  // namespace tesmar::cli::serve
