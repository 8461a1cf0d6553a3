#include "cli/cli/parser.hpp"

#include <gtest/gtest.h>

namespace tesmar::cli::cli {
namespace {

std::expected<Cli, ParseExit> parse_words(std::vector<std::string> words) {
  return parse(words);
}

TEST(Parser, Smoke) {
  auto cli = parse_words({"serve"});
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  auto* serve = std::get_if<Command::Serve>(&cli->command.value);
  ASSERT_NE(serve, nullptr);
  EXPECT_EQ(serve->port, 8787);
}

}  // namespace
}  // namespace tesmar::cli::cli
