// Runs the built `tesmar` program and checks its exit status and both output streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using Outcome = tesmar::test_support::ProgramOutcome;

Outcome run_tesmar(const std::vector<std::string>& args) {
  const tesmar::test_support::TempDir dir("tesmar-program-test");
  return tesmar::test_support::run_program(TESMAR_PROGRAM, args, dir.path());
}

enum class Stream { Out, Err };

struct Case {
  std::vector<std::string> args;
  int status;
  Stream stream;     // where the text goes; the other stream must stay empty
  std::string text;  // the whole text, or a part of it when `exact` is false
  bool exact = true;
};

const std::string kNotYet = "running shell rejected the command: ";

TEST(Program, ExitStatusStreamAndText) {
  const Case cases[] = {
      {{"--version"}, 0, Stream::Out, "tesmar 0.4.8-preview.11\n"},
      {{"-V"}, 0, Stream::Out, "tesmar 0.4.8-preview.11\n"},
      {{"--help"}, 0, Stream::Out, "Usage: tesmar <COMMAND>\n", false},
      {{"-h"}, 0, Stream::Out, "Usage: tesmar <COMMAND>\n", false},
      {{"help"}, 0, Stream::Out, "Usage: tesmar <COMMAND>\n", false},
      {{"help", "export"}, 0, Stream::Out, "Usage: tesmar export <COMMAND>\n", false},
      {{"cloud", "token", "help"}, 0, Stream::Out, "Usage: tesmar cloud token <COMMAND>\n", false},
      {{}, 2, Stream::Err, "Usage: tesmar <COMMAND>\n", false},
      {{"export"}, 2, Stream::Err, "Usage: tesmar export <COMMAND>\n", false},
      {{"nonsense"}, 2, Stream::Err, "error: unrecognized subcommand 'nonsense'\n", false},
      {{"run", "--version"}, 2, Stream::Err, "error: unexpected argument '--version' found", false},
      {{"serve", "-p", "9000"}, 2, Stream::Err, "error: unexpected argument '-p' found", false},
      {{"run", "--json=true"}, 2, Stream::Err, "error: unexpected value 'true' for '--json'", false},
      {{"exp", "facts"}, 2, Stream::Err, "error: unrecognized subcommand 'exp'", false},
      {{"observe", "--jso"}, 2, Stream::Err, "error: unexpected argument '--jso' found", false},
      {{"gc", "--dry-run", "--dry-run"},
       2,
       Stream::Err,
       "error: the argument '--dry-run' cannot be used multiple times",
       false},
      {{"templates", "create", "T", "W", "--root", "A", "--destination-root", "B"},
       2,
       Stream::Err,
       "cannot be used multiple times",
       false},
      {{"templates", "create", "T", "W", "--root", "A"},
       1,
       Stream::Err,
       "templates.resolve.not_found: no template matches 'T'\n"},
      {{"self-update"}, 1, Stream::Err, "self-update failed: Linux is not supported. Install from source.\n"},
      {{"self-update", "--check"},
       1,
       Stream::Err,
       "self-update failed: Linux is not supported. Install from source.\n"},
      {{"self-update", "--help"}, 0, Stream::Out, "Check for and install the latest version of tesmar\n", false},
      {{"dev"}, 1, Stream::Err, "could not locate tesmar.toml from ", false},
      {{"studio"},
       1,
       Stream::Err,
       kNotYet + "could not find a tesmar-studio executable next to tesmar, on PATH, or in the current workspace\n"},
      {{"studio", "--lineage", "L", "serve"}, 1, Stream::Err, kNotYet + "could not locate tesmar.toml from ", false},
      {{"cloud", "token", "issue"}, 1, Stream::Err, "could not locate tesmar.toml from ", false},
      {{"agent", "interface", "list"}, 1, Stream::Err, "could not locate tesmar.toml from ", false},
      {{"runtime", "version"},
       0,
       Stream::Out,
       "Tesmar 0.4.8-preview.11 (local_cli, local_authoritative)\nruntime contract: tesmar.runtime-contract.v1\n"
       "runtime API contract: tesmar.runtime-api.v0\nevaluator ABI: tesmar.evaluator-wasm-abi.v1\nWIT digest: sha256:",
       false},
      {{"runtime", "version", "--json"}, 0, Stream::Out, "\"endpoint_family\": \"local_cli\"", false},
  };
  for (const auto& c : cases) {
    std::string label = "tesmar";
    for (const auto& a : c.args) label += " " + a;
    const Outcome run = run_tesmar(c.args);
    EXPECT_EQ(run.status, c.status) << label;
    const std::string& text = c.stream == Stream::Out ? run.out : run.err;
    const std::string& other = c.stream == Stream::Out ? run.err : run.out;
    if (c.exact) {
      EXPECT_EQ(text, c.text) << label;
    } else {
      EXPECT_NE(text.find(c.text), std::string::npos) << label << "\n" << text;
    }
    EXPECT_EQ(other, "") << label;
  }
}

}  // namespace
