// Starts the fake HTTP endpoint program for one test: writes its script into a temporary folder,
// runs the program (its path comes from the build as FAKE_HTTP_ENDPOINT), waits for its port,
// reads its request log, and kills and reaps it when stopped or dropped.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"

namespace tesmar::shell::http_client::testing {

class FakeEndpointProcess {
 public:
  // `script` is the JSON text of the endpoint's script.
  explicit FakeEndpointProcess(const std::string& script) {
    char pattern[] = "/tmp/tesmar-fake-http-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::ofstream(dir_ / "script.json") << script;
    std::ofstream(dir_ / "requests.jsonl").flush();
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      const std::string script_path = (dir_ / "script.json").string();
      const std::string log_path = (dir_ / "requests.jsonl").string();
      ::execl(FAKE_HTTP_ENDPOINT, FAKE_HTTP_ENDPOINT, "--script", script_path.c_str(), "--log", log_path.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    if (line.empty()) {
      stop();
      throw std::runtime_error("the fake HTTP endpoint did not start");
    }
    port_ = static_cast<std::uint16_t>(std::stoul(line));
  }
  FakeEndpointProcess(const FakeEndpointProcess&) = delete;
  FakeEndpointProcess& operator=(const FakeEndpointProcess&) = delete;
  ~FakeEndpointProcess() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Every request received so far, oldest first: {"method", "target", "headers", "body"}.
  std::vector<core::json::Value> requests() const {
    std::ifstream in(dir_ / "requests.jsonl");
    std::vector<core::json::Value> out;
    std::string line;
    while (std::getline(in, line)) {
      if (auto v = core::json::parse(line)) out.push_back(std::move(*v));
    }
    return out;
  }

  // Kills the endpoint; its log stays readable until the object is dropped.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tesmar::shell::http_client::testing
