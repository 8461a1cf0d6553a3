// The Studio reads that need no worldview, over a real socket: the agent reports and the Studio
// event stream with its resume points.
#include <gtest/gtest.h>

#include <string>

#include "cli/serve/serve_test_support.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::Value;
using testing::ServedApp;

using StudioReads = ServedApp;

TEST_F(StudioReads, AgentReportsAreTheCommandLayersReports) {
  start();
  const Value list = json_of(get("/v1/agents"));
  EXPECT_EQ(at(list, "app_id").as_string(), "basic");
  EXPECT_TRUE(at(list, "agents").as_array().empty());
  // The segment is not percent-decoded.
  const auto missing = get("/v1/agents/a%2Eb");
  EXPECT_NE(missing.status, 200);
  EXPECT_NE(missing.body.find("agent 'a%2Eb' is not declared"), std::string::npos) << missing.body;
}

TEST_F(StudioReads, TheStudioEventStreamResumesAfterASequenceNumber) {
  start();
  for (int i = 0; i < 3; ++i) server_->jobs()->emit_event("telemetry.recorded", Value(i));
  const auto all = get("/v1/events");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.body,
            "id: 1\nevent: telemetry.recorded\ndata: 0\n\nid: 2\nevent: telemetry.recorded\ndata: 1\n\n"
            "id: 3\nevent: telemetry.recorded\ndata: 2\n\n");
  EXPECT_EQ(get("/v1/events?since_event=2").body, "id: 3\nevent: telemetry.recorded\ndata: 2\n\n");
  EXPECT_EQ(get("/v1/events?since_event=3").body, "");
  EXPECT_EQ(get("/v1/events?limit=0").body, "");
  EXPECT_EQ(get("/v1/events?limit=1", "last-event-id: 1\r\n").body, "id: 2\nevent: telemetry.recorded\ndata: 1\n\n");
  const auto head = get("/v1/events?since=head:3");
  EXPECT_EQ(head.status, 400);
  EXPECT_NE(head.body.find("head:*"), std::string::npos) << head.body;
  EXPECT_EQ(get("/v1/events?limit=x").status, 400);
}

}  // namespace
}  // namespace tesmar::cli::serve
