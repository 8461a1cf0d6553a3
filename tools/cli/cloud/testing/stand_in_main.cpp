// tesmar-cloud-stand-in: the hosted-service stand-in as a program, for trying the cloud commands
// and the Studio by hand (never installed). Prints one JSON line with the two base URLs and the
// session token its sign-ins hand out, then serves until its standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/cloud/testing/hosted_data_routes.hpp"
#include "cli/cloud/testing/stand_in.hpp"
#include "core/json/writer.hpp"

int main() {
  using namespace tesmar;
  cli::app::cloud::testing::HostedStandIn stand_in;
  cli::app::cloud::testing::install_hosted_data_routes(stand_in);
  core::json::Value ready(core::json::Object{{"cell_url", core::json::Value(stand_in.cell_url())},
                                             {"management_url", core::json::Value(stand_in.management_url())},
                                             {"session_token", core::json::Value(stand_in.session_token())}});
  std::printf("%s\n", core::json::write_compact(ready).c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
