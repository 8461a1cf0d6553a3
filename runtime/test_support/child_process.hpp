// A built program left running in the background of a test (a `dev` session, a server): its
// standard output read line by line with a deadline, signals sent to it, and its end awaited.
// The process is killed and reaped when the object goes, so a failing test leaves none behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesmar::test_support {

class ChildProcess {
 public:
  // Starts `program` with `args` in `cwd`; standard output comes through a pipe, standard
  // error goes to a file (read with `err()`), standard input is empty.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next whole line of standard output (without its newline), or nothing when none came
  // within `timeout` or the output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Reads lines until one contains `text`; every line read is kept in `lines()`.
  bool wait_for_line(std::string_view text, std::chrono::milliseconds timeout);
  const std::vector<std::string>& lines() const { return lines_; }
  void signal(int sig) const;
  // The exit status (128 + signal when killed by one), or nothing when it is still running
  // after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string err() const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::filesystem::path err_path_;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

}  // namespace tesmar::test_support
