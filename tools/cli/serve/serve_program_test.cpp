// `tesmar serve` and `tesmar studio serve` as built programs: the launch receipt and record on
// standard output, real requests over sockets, Ctrl-C, the start refusals, and a store written
// over HTTP that `tesmar replay` replays to the revision the server reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/http/client.hpp"
#include "core/json/reader.hpp"
#include "shell/ledger/attempt_reports.hpp"
#include "shell/store/observation_store.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tesmar::core::json::Value;
namespace http = tesmar::cli::http;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A running `tesmar` child with its standard output on a pipe.
class Child {
 public:
  Child(const fs::path& dir, std::vector<std::string> args, const fs::path& err) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> words{TESMAR_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // Reads standard output until `done` holds for what was read, or the time is up.
  template <class Done>
  std::string read_until(Done done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(text_) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    return text_;
  }
  // Sends Ctrl-C and answers the exit status, or -1 when the child did not end in time.
  int interrupt(std::chrono::milliseconds limit = 5s) {
    ::kill(pid_, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

bool parses(const std::string& text) { return tesmar::core::json::parse(text).has_value(); }

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("tesmar-serve-program-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    dir_ = root_ / "app";
    fs::copy(TESMAR_EXAMPLE_APP, dir_, fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs to completion; status and standard error.
  std::pair<int, std::string> run(const fs::path& dir, std::vector<std::string> args) {
    Child child(dir, std::move(args), root_ / "err");
    const int status = child.wait();
    return {status, slurp(root_ / "err")};
  }

  fs::path root_;
  fs::path dir_;
};

std::string member(const Value& v, const char* key) {
  const Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

TEST_F(Program, ServeAnswersOverSocketsAndStopsOnCtrlC) {
  Child serve(dir_, {"serve", "--port", "0", "--json"}, root_ / "err");
  const std::string out = serve.read_until(parses);
  auto receipt = tesmar::core::json::parse(out);
  ASSERT_TRUE(receipt) << out << slurp(root_ / "err");
  EXPECT_EQ(out.rfind("{\n  \"version\": \"tesmar_serve_v1\",\n  \"runtime_identity\": {", 0), 0u);
  const std::string listen = member(*receipt, "listen_addr");
  const auto address = *http::SocketAddress::parse(listen);
  auto health = http::exchange(address, http::request_text("GET", "/healthz", listen));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->raw,
            "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 11\r\nconnection: close\r\n\r\n"
            "{\"ok\":true}");

  // Two appends over HTTP; each refresh reports the lineage's revision.
  std::string reported;
  for (const char* id : {"req-1", "req-2"}) {
    const std::string body = std::string(R"({"observation":{"kind":"booking.request","payload":{"request_id":")") + id +
                             R"(","email":"Ada@Example.COM","slot_id":"s"}}})";
    auto appended = http::exchange(address, http::request_text("POST", "/v1/observations/append", listen, body));
    ASSERT_TRUE(appended);
    ASSERT_EQ(appended->status, 200) << appended->body;
    auto answer = tesmar::core::json::parse(appended->body);
    reported = member(*answer->find("refresh")->find("run"), "world_digest");
  }
  auto observations = http::exchange(address, http::request_text("GET", "/v1/lineages/default/observations", listen));
  ASSERT_TRUE(observations);
  EXPECT_EQ(serve.interrupt(), 0);

  // The stored observations, replayed by the command line into a fresh copy of the app, give
  // the same revision.
  const fs::path copy = root_ / "copy";
  fs::copy(TESMAR_EXAMPLE_APP, copy, fs::copy_options::recursive);
  std::string jsonl;
  const auto listed = tesmar::core::json::parse(observations->body);
  ASSERT_TRUE(listed);
  for (const auto& o : listed->find("observations")->as_array()) {
    jsonl += tesmar::core::json::write_compact(*o.find("observation")) + "\n";
  }
  std::ofstream(copy / "served.jsonl") << jsonl;
  const auto [status, err] = run(copy, {"replay", "served.jsonl", "--lineage", "default"});
  ASSERT_EQ(status, 0) << err;
  auto store = tesmar::shell::store::ObservationStore::open_app(copy);
  ASSERT_TRUE(store);
  auto runs = store->list_run_invocations("default");
  ASSERT_TRUE(runs && !runs->empty());
  auto report =
      tesmar::shell::ledger::latest_attempt_report_snapshot(*store, "default", runs->front().evaluator_digest);
  ASSERT_TRUE(report) << tesmar::shell::store::message(report.error());
  ASSERT_TRUE(*report) << jsonl;
  EXPECT_EQ((*report)->record.revision_digest.value_or(""), reported);
}

TEST_F(Program, ServePrintsTheServingLineAndRefusesUnsafeStarts) {
  {
    Child serve(dir_, {"serve", "--port", "0"}, root_ / "err");
    const std::string line = serve.read_until([](const std::string& t) { return t.find('\n') != std::string::npos; });
    EXPECT_EQ(line.rfind("Serving basic at http://127.0.0.1:", 0), 0u) << line;
    EXPECT_NE(line.find(" auth=loopback-only\n"), std::string::npos) << line;
    EXPECT_EQ(serve.interrupt(), 0);
  }
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  ::setenv("TESMAR_TEST_BLANK_TOKEN", "   ", 1);
  ::unsetenv("TESMAR_TEST_UNSET_TOKEN");
  const Case cases[] = {
      {{"serve", "--host", "0.0.0.0", "--port", "0", "--allow-non-loopback"},
       // The error line is redacted: the word after "bearer " is masked.
       "running shell rejected the command: auth.required: non-loopback bind host '0.0.0.0' requires "
       "--auth-token-env with a non-empty bearer [redacted]\n"},
      {{"serve", "--host", "0.0.0.0", "--port", "0"},
       "running shell rejected the command: serve.bind.non_loopback_requires_opt_in: bind host '0.0.0.0' is not "
       "loopback; pass --allow-non-loopback to expose the local runtime\n"},
      {{"serve", "--port", "0", "--auth-token-env", " "},
       "running shell rejected the command: auth.required: --auth-token-env must name a non-empty environment "
       "variable\n"},
      {{"serve", "--port", "0", "--auth-token-env", "TESMAR_TEST_UNSET_TOKEN"},
       "running shell rejected the command: auth.required: --auth-token-env TESMAR_TEST_UNSET_TOKEN is not set\n"},
      {{"serve", "--port", "0", "--auth-token-env", "TESMAR_TEST_BLANK_TOKEN"},
       "running shell rejected the command: auth.required: --auth-token-env TESMAR_TEST_BLANK_TOKEN is empty\n"},
      {{"studio", "serve", "--addr", "localhost:0"},
       "running shell rejected the command: studio.serve.invalid_addr: --addr must be an IP socket address like "
       "127.0.0.1:0, got 'localhost:0'\n"},
      {{"studio", "serve", "--addr", "[::ffff:127.0.0.1]:0"},
       "running shell rejected the command: studio.serve.non_loopback_rejected: Studio engine must bind to loopback, "
       "got '[::ffff:127.0.0.1]:0'\n"},
  };
  for (const auto& c : cases) {
    const auto [status, err] = run(dir_, c.args);
    EXPECT_EQ(status, 1) << c.args[0];
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(Program, StudioServePrintsItsLaunchRecordAndRequiresTheToken) {
  Child studio(dir_, {"studio", "serve", "--json"}, root_ / "err");
  const std::string out = studio.read_until(parses);
  auto record = tesmar::core::json::parse(out);
  ASSERT_TRUE(record) << out << slurp(root_ / "err");
  const std::string listen = member(*record, "listen_addr");
  const std::string token = member(*record, "bearer_token");
  EXPECT_EQ(out, "{\n  \"version\": \"tesmar_studio_serve_v1\",\n  \"listen_addr\": \"" + listen +
                     "\",\n  \"base_url\": \"http://" + listen + "\",\n  \"session_url\": \"http://" + listen +
                     "/v1/session\",\n  \"bearer_token\": \"" + token + "\"\n}\n");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(listen.rfind("127.0.0.1:", 0), 0u);
  EXPECT_NE(listen, "127.0.0.1:0");
  const auto address = *http::SocketAddress::parse(listen);
  EXPECT_EQ(http::exchange(address, http::request_text("GET", "/healthz", listen))->status, 401);
  auto status = http::exchange(
      address, http::request_text("GET", "/v1/status", listen, {}, "authorization: Bearer " + token + "\r\n"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(status->body.find(token), std::string::npos);
  EXPECT_EQ(studio.interrupt(), 0);
}

}  // namespace
