// A served copy of the basic example app for the server's tests: the app in a temporary
// directory, the real server on 127.0.0.1 port 0, and a real client over sockets.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cli/http/client.hpp"
#include "cli/serve/server.hpp"
#include "core/json/reader.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::serve::testing {

namespace fs = std::filesystem;
using core::json::Value;

class ServedApp : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("tesmar-serve-test-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    dir_ = root_ / "app";
    fs::copy(TESMAR_EXAMPLE_APP, dir_, fs::copy_options::recursive);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(root_);
  }

  static ServeCommand quick_command() {
    ServeCommand command;
    command.port = 0;
    command.limits.read_timeout = std::chrono::milliseconds(2000);
    command.limits.head_timeout = std::chrono::milliseconds(3000);
    return command;
  }

  ServeServer& start(ServeCommand command = quick_command()) {
    auto server = ServeServer::start(dir_, std::move(command));
    EXPECT_TRUE(server.has_value()) << (server ? "" : message(server.error()));
    server_.emplace(std::move(*server));
    address_ = *http::SocketAddress::parse(server_->receipt().listen_addr);
    return *server_;
  }
  const std::string& host() const { return server_->receipt().listen_addr; }

  http::ClientResponse send(std::string_view raw) {
    auto r = http::exchange(address_, raw, std::chrono::seconds(30));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : http::ClientResponse{};
  }
  http::ClientResponse get(std::string_view target, std::string_view headers = {}) {
    return send(http::request_text("GET", target, host(), {}, headers));
  }
  http::ClientResponse post(std::string_view target, std::string_view body, std::string_view headers = {},
                            std::string_view method = "POST") {
    std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nhost: " + host() + "\r\n" +
                      std::string(headers) + "content-length: " + std::to_string(body.size()) + "\r\n\r\n" +
                      std::string(body);
    return send(raw);
  }
  static Value json_of(const http::ClientResponse& r) {
    auto v = core::json::parse(r.body);
    EXPECT_TRUE(v.has_value()) << r.body;
    return v ? *v : Value();
  }
  static std::string error_code(const http::ClientResponse& r) {
    const Value v = json_of(r);
    const Value* e = v.find("error");
    const Value* c = e ? e->find("code") : nullptr;
    return c && c->is_string() ? c->as_string() : std::string();
  }
  static std::string error_message(const http::ClientResponse& r) {
    const Value v = json_of(r);
    const Value* e = v.find("error");
    const Value* m = e ? e->find("message") : nullptr;
    return m && m->is_string() ? m->as_string() : std::string();
  }
  static const Value& at(const Value& v, std::string_view key) {
    static const Value kNull;
    const Value* m = v.find(key);
    EXPECT_NE(m, nullptr) << key;
    return m ? *m : kNull;
  }
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << text;
  }
  shell::store::ObservationStore store() {
    auto s = shell::store::ObservationStore::open_app(dir_);
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }

  fs::path root_;
  fs::path dir_;
  std::optional<ServeServer> server_;
  http::SocketAddress address_;
};

}  // namespace tesmar::cli::serve::testing
