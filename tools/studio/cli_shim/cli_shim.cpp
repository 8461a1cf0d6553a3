#include "studio/cli_shim/cli_shim.hpp"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/text/utf8.hpp"

namespace tesmar::studio::cli_shim {

namespace fs = std::filesystem;

namespace {

using Kind = CLIShimError::Kind;

std::string text_of(const fs::path& p) { return core::text::to_utf8_lossy(p.native()); }

bool exists_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool has_execute_bit(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

struct RunOutput {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv with empty standard input; waits for it; captures both output streams.
std::optional<RunOutput> run(const std::vector<std::string>& argv) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0) return std::nullopt;
  if (::pipe(err_pipe) != 0) {
    ::close(out_pipe[0]), ::close(out_pipe[1]);
    return std::nullopt;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return std::nullopt;
  }
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunOutput r;
  // Both streams are read as they fill, so a child writing much to one never blocks.
  std::array<char, 4096> buf;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    fd_set set;
    FD_ZERO(&set);
    if (out_open) FD_SET(out_pipe[0], &set);
    if (err_open) FD_SET(err_pipe[0], &set);
    if (::select(std::max(out_pipe[0], err_pipe[0]) + 1, &set, nullptr, nullptr, nullptr) < 0) break;
    if (out_open && FD_ISSET(out_pipe[0], &set)) {
      ssize_t n = ::read(out_pipe[0], buf.data(), buf.size());
      if (n <= 0)
        out_open = false;
      else
        r.out.append(buf.data(), static_cast<std::size_t>(n));
    }
    if (err_open && FD_ISSET(err_pipe[0], &set)) {
      ssize_t n = ::read(err_pipe[0], buf.data(), buf.size());
      if (n <= 0)
        err_open = false;
      else
        r.err.append(buf.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (r.status == 127 && r.out.empty()) return std::nullopt;  // could not start
  return r;
}

std::optional<fs::path> find_pkexec() {
  for (const char* p : {"/usr/bin/pkexec", "/bin/pkexec"}) {
    if (has_execute_bit(p)) return fs::path(p);
  }
  return std::nullopt;
}

}  // namespace

std::string message(const CLIShimError& e) {
  switch (e.kind) {
    case Kind::SourceShimMissing:
      return "Could not find the bundled Tesmar CLI shim at " + e.detail + ". Reinstall or repair Tesmar Studio.";
    case Kind::SourceShimNotExecutable:
      return "The Tesmar CLI shim at " + e.detail + " is not executable. Reinstall or repair Tesmar Studio.";
    case Kind::TargetNotShim:
      return e.detail +
             " exists but is not the Tesmar Studio CLI shim. Move it aside before installing the Tesmar shim.";
    case Kind::UninstallTargetNotShim:
      return e.detail + " exists but is not the Tesmar Studio CLI shim. Uninstall left it untouched.";
    case Kind::AdministratorRequired:
      return "Installing or removing the Tesmar CLI at " + e.detail + " requires administrator authorization.";
    case Kind::AdministratorFailed:
    case Kind::Io:
      return e.detail;
  }
  return e.detail;
}

std::string_view state_label(CLIShimState state) {
  switch (state) {
    case CLIShimState::NotInstalled:
      return "Not installed";
    case CLIShimState::Installed:
      return "Installed";
    case CLIShimState::DifferentExecutable:
      return "Different tesmar executable";
  }
  return "Not installed";
}

fs::path default_target_path() {
  if (const char* v = std::getenv(std::string(kTargetOverride).c_str())) {
    std::string_view s(v);
    if (core::text::is_valid_utf8(s)) {
      std::string_view t = core::text::trim(s);
      if (!t.empty()) return fs::path(std::string(t));
    }
  }
  return fs::path(std::string(kDefaultTarget));
}

std::expected<fs::path, CLIShimError> bundled_shim_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(CLIShimError{Kind::Io, ec.message()});
  if (!exe.has_parent_path()) return std::unexpected(CLIShimError{Kind::SourceShimMissing, std::string(kShimFileName)});
  fs::path shim = exe.parent_path() / std::string(kShimFileName);
  if (!exists_following_links(shim)) return std::unexpected(CLIShimError{Kind::SourceShimMissing, text_of(shim)});
  return shim;
}

bool is_tesmar_shim(const fs::path& path) {
  if (!exists_following_links(path) || !has_execute_bit(path)) return false;
  auto r = run({path.string(), std::string(kIdentityFlag)});
  if (!r || r->status != 0) return false;
  return core::text::trim(core::text::to_utf8_lossy(r->out)) == kIdentityLine;
}

std::expected<void, CLIShimError> validate_source_shim(const fs::path& path) {
  if (exists_following_links(path) && has_execute_bit(path) && is_tesmar_shim(path)) return {};
  return std::unexpected(CLIShimError{Kind::SourceShimNotExecutable, text_of(path)});
}

CLIShimStatus status() {
  fs::path target = default_target_path();
  CLIShimStatus s{text_of(target), CLIShimState::NotInstalled};
  if (!exists_following_links(target)) return s;
  s.state = is_tesmar_shim(target) ? CLIShimState::Installed : CLIShimState::DifferentExecutable;
  return s;
}

CLIShimError install_error(const fs::path& target, const std::error_code& error) {
  bool default_location = target.lexically_normal() == fs::path(std::string(kDefaultTarget));
  if (default_location && (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)) {
    return {Kind::AdministratorRequired, text_of(target)};
  }
  return {Kind::Io, error.message()};
}

std::expected<void, CLIShimError> install_shim(const fs::path& source, const fs::path& target) {
  if (!target.has_parent_path()) {
    return std::unexpected(CLIShimError{Kind::Io, "Could not determine parent directory for " + text_of(target) + "."});
  }
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(install_error(target, ec));
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::remove(target, ec);
    if (ec) return std::unexpected(install_error(target, ec));
  }
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(install_error(target, ec));
  fs::permissions(target, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return std::unexpected(install_error(target, ec));
  return {};
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::expected<void, CLIShimError> run_privileged_shell(const std::string& command) {
  auto pkexec = find_pkexec();
  // Without a way to ask for rights the outcome stays "administrator authorization required".
  if (!pkexec) return std::unexpected(CLIShimError{Kind::AdministratorRequired, std::string(kDefaultTarget)});
  auto r = run({pkexec->string(), "/bin/sh", "-c", command});
  if (!r) return std::unexpected(CLIShimError{Kind::AdministratorFailed, "pkexec could not be started."});
  if (r->status == 0) return {};
  std::string err(core::text::trim(core::text::to_utf8_lossy(r->err)));
  if (err.empty())
    return std::unexpected(CLIShimError{Kind::AdministratorFailed, "Administrator authorization did not complete."});
  return std::unexpected(CLIShimError{Kind::AdministratorFailed, "Administrator authorization failed: " + err});
}

std::expected<void, CLIShimError> install_with_administrator_authorization(const CLIShimError& error,
                                                                           const fs::path& source,
                                                                           const fs::path& target,
                                                                           const PrivilegedRunner& runner) {
  if (error.kind != Kind::AdministratorRequired) return std::unexpected(error);
  if (!target.has_parent_path()) {
    return std::unexpected(CLIShimError{Kind::Io, "Could not determine parent directory for " + text_of(target) + "."});
  }
  std::string command = "mkdir -p " + shell_quoted(text_of(target.parent_path())) + " && install -m 755 " +
                        shell_quoted(text_of(source)) + " " + shell_quoted(text_of(target));
  return runner(command);
}

ActionResult perform_action_with_source(CLIShimAction action, const fs::path& source, const PrivilegedRunner& runner) {
  fs::path target = default_target_path();
  auto finish = [&](std::string text) -> ActionResult { return ActionSuccess{status(), std::move(text)}; };
  if (action == CLIShimAction::Uninstall) {
    if (!exists_following_links(target)) {
      // A dangling link counts as absent but is not the launcher: it is left alone.
      return finish("Tesmar CLI is already uninstalled.");
    }
    if (!is_tesmar_shim(target)) return message(CLIShimError{Kind::UninstallTargetNotShim, text_of(target)});
    std::error_code ec;
    fs::remove(target, ec);
    if (ec) {
      CLIShimError e = install_error(target, ec);
      if (e.kind != Kind::AdministratorRequired) return message(e);
      if (auto r = runner("rm -f " + shell_quoted(text_of(target))); !r) return message(r.error());
    }
    return finish("Uninstalled Tesmar CLI from " + text_of(target) + ".");
  }
  if (auto v = validate_source_shim(source); !v) return message(v.error());
  if (exists_following_links(target) && !is_tesmar_shim(target)) {
    return message(CLIShimError{Kind::TargetNotShim, text_of(target)});
  }
  if (auto r = install_shim(source, target); !r) {
    if (auto escalated = install_with_administrator_authorization(r.error(), source, target, runner); !escalated) {
      return message(escalated.error());
    }
  }
  return finish((action == CLIShimAction::Install ? "Installed Tesmar CLI at " : "Repaired Tesmar CLI at ") +
                text_of(target) + ".");
}

ActionResult perform_action(CLIShimAction action, const PrivilegedRunner& runner) {
  if (action == CLIShimAction::Uninstall) return perform_action_with_source(action, {}, runner);
  auto source = bundled_shim_path();
  if (!source) return message(source.error());
  return perform_action_with_source(action, *source, runner);
}

}  // namespace tesmar::studio::cli_shim
