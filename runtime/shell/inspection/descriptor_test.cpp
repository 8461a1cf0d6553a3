#include "shell/inspection/descriptor.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tesmar::shell::inspection {
namespace {

namespace fs = std::filesystem;

class DescriptorTest : public ::testing::Test {
 protected:
  void put(std::string_view text) {
    fs::create_directories(dir_ / ".tesmar");
    std::ofstream(descriptor_path(dir_), std::ios::binary) << text;
  }
  std::string file_text() const {
    std::ifstream in(descriptor_path(dir_), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  test_support::TempDir tmp_{"tesmar-descriptor"};
  fs::path dir_ = tmp_.path();
};

InspectionDescriptor sample() {
  InspectionDescriptor d;
  d.lineage_id = "default";
  d.committed_head = 7;
  d.evaluator_digest = "sha256:ev";
  d.package_digest = "sha256:pk";
  d.app_id = "demo";
  d.app_dir = "/apps/demo";
  d.session_id = "dev-42-1700000000000";
  d.listen_addr = "127.0.0.1:4567";
  d.pid = 42;
  d.started_at = "2026-01-02T03:04:05.006Z";
  d.access_token = "0123456789abcdef";
  return d;
}

constexpr std::string_view kFile = R"({
  "access_token": "0123456789abcdef",
  "api_version": 2,
  "app_dir": "/apps/demo",
  "app_id": "demo",
  "committed_head": 7,
  "evaluator_digest": "sha256:ev",
  "lineage_id": "default",
  "listen_addr": "127.0.0.1:4567",
  "message_type": "handshake",
  "package_digest": "sha256:pk",
  "pid": 42,
  "prompt_bundle_digest": null,
  "protocol_version": "1.0.0",
  "session_id": "dev-42-1700000000000",
  "started_at": "2026-01-02T03:04:05.006Z"
})";

TEST_F(DescriptorTest, RoundTripsWithOwnerOnlyMode) {
  EXPECT_EQ(descriptor_path("app"), fs::path("app/.tesmar/dev-shell.json"));
  // An older file with a wider mode is narrowed when written over.
  put("old");
  ::chmod(descriptor_path(dir_).c_str(), 0644);
  ASSERT_TRUE(write_descriptor(descriptor_path(dir_), sample(), redaction::RedactionPolicy()).has_value());
  EXPECT_EQ(file_text(), kFile);
  struct stat st {};
  ASSERT_EQ(::stat(descriptor_path(dir_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_descriptor(dir_), sample());
  EXPECT_EQ(read_descriptor_json(dir_)->find("pid")->as_u64(), 42u);
}

TEST_F(DescriptorTest, ReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  // Someone links the descriptor's name to a file of theirs, hoping the session truncates it
  // and widens or narrows its mode.
  const fs::path victim = dir_ / "victim.txt";
  test_support::write_file(victim, "precious");
  ::chmod(victim.c_str(), 0644);
  fs::create_directories(dir_ / ".tesmar");
  fs::create_symlink(victim, descriptor_path(dir_));

  ASSERT_TRUE(write_descriptor(descriptor_path(dir_), sample(), redaction::RedactionPolicy()).has_value());
  EXPECT_EQ(test_support::slurp(victim), "precious");
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::lstat(descriptor_path(dir_).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(file_text(), kFile);
  // The folder is narrowed to its owner, and no temporary file is left beside the descriptor.
  ASSERT_EQ(::stat((dir_ / ".tesmar").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / ".tesmar"), fs::directory_iterator()), 1);
}

TEST_F(DescriptorTest, CreatesTheDirectoryAndRedactsTextValues) {
  auto d = sample();
  d.access_token.reset();
  d.app_dir = "/home/u/Bearer abc";
  ASSERT_TRUE(
      write_descriptor(dir_ / "a" / "b" / "dev-shell.json", d, redaction::RedactionPolicy::from_secret_values({"demo"}))
          .has_value());
  std::ifstream in(dir_ / "a" / "b" / "dev-shell.json");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("\"app_dir\": \"/home/u/Bearer [redacted]\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"app_id\": \"[redacted]\""), std::string::npos) << text;
  EXPECT_EQ(text.find("access_token"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST_F(DescriptorTest, RenderedDescriptorNeverShowsTheToken) {
  auto rendered = redaction::RedactionPolicy().render_json(sample());
  ASSERT_TRUE(rendered.has_value());
  EXPECT_EQ(rendered->find("0123456789abcdef"), std::string::npos);
  EXPECT_NE(rendered->find(R"("access_token":"[redacted]")"), std::string::npos);
}

TEST_F(DescriptorTest, DigestsAndUnknownMembersAreOptional) {
  std::string text(kFile);
  text.replace(text.find("  \"prompt_bundle_digest\": null,\n"), 32, "");
  text.insert(2, "\"extra\": [1],\n  ");
  text.replace(text.find("\"1.0.0\""), 7, "\"0.9.0\"");
  put(text);
  auto d = read_descriptor(dir_);
  ASSERT_TRUE(d.has_value()) << message(d.error());
  EXPECT_EQ(d->prompt_bundle_digest, std::nullopt);
  EXPECT_EQ(d->protocol_version, "0.9.0");
}

struct BadCase {
  std::string_view text;
  std::string_view reason;
};

TEST_F(DescriptorTest, MalformedFilesFailToParse) {
  const std::string p = descriptor_path(dir_).string();
  std::string no_pid(kFile);
  no_pid.replace(no_pid.find("  \"pid\": 42,\n"), 13, "");
  std::string pid_text(kFile);
  pid_text.replace(pid_text.find("42,"), 2, "\"42\"");
  const std::string trailing = std::string(kFile) + " x";
  const BadCase cases[] = {
      {no_pid, "missing field `pid`"},
      {pid_text, "invalid type: string \"42\", expected u32"},
      {"   \n", "EOF while parsing a value at line 2 column 0"},
      {trailing, "trailing characters at line 17 column 3"},
  };
  for (const auto& c : cases) {
    put(c.text);
    auto d = read_descriptor(dir_);
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(message(d.error()), "failed to parse inspection descriptor " + p + ": " + std::string(c.reason));
  }
  put(no_pid);
  EXPECT_TRUE(read_descriptor_json(dir_).has_value());
  put("{\"a\":1} x");
  EXPECT_EQ(message(read_descriptor_json(dir_).error()),
            "failed to parse inspection descriptor " + p + ": trailing characters at line 1 column 9");
}

TEST_F(DescriptorTest, MissingFileFailsToRead) {
  const std::string p = descriptor_path(dir_).string();
  EXPECT_EQ(message(read_descriptor(dir_).error()),
            "failed to read inspection descriptor " + p + ": No such file or directory");
  EXPECT_EQ(message(read_descriptor_json(dir_).error()),
            "failed to read inspection descriptor " + p + ": No such file or directory");
  put("{\"x\":\"\xff\"}");
  EXPECT_EQ(message(read_descriptor(dir_).error()),
            "failed to read inspection descriptor " + p + ": stream did not contain valid UTF-8");
}

TEST(InspectionApiError, Texts) {
  using E = InspectionApiError;
  using K = E::Kind;
  const std::pair<E, std::string_view> cases[] = {
      {E::io("Connection refused"), "failed to bind inspection API: Connection refused"},
      {E::descriptor(K::WriteDescriptor, "a/b.json", "Permission denied"),
       "failed to write inspection descriptor a/b.json: Permission denied"},
      {E::descriptor(K::EncodeDescriptor, "a/b.json", "bad"), "failed to encode inspection descriptor a/b.json: bad"},
      {E::descriptor(K::ReadDescriptor, "a/b.json", "gone"), "failed to read inspection descriptor a/b.json: gone"},
      {E::descriptor(K::ParseDescriptor, "a/b.json", "eof"), "failed to parse inspection descriptor a/b.json: eof"},
      {E::coding(K::DecodeRequest, "x"), "failed to decode inspection request: x"},
      {E::mismatch(K::UnexpectedEnvelopeType, "request", "Request"),
       "unexpected inspection envelope type: expected request, got Request"},
      {E::mismatch(K::UnsupportedProtocolVersion, "1.0.0", "1.0"),
       "unsupported inspection protocol version: expected 1.0.0, got 1.0"},
      {E::coding(K::EncodeRequest, "x"), "failed to encode inspection request: x"},
      {E::coding(K::EncodeResponse, "x"), "failed to encode inspection response: x"},
      {E::coding(K::DecodeResponse, "x"), "failed to decode inspection response: x"},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(message(e), want);
}

TEST(InspectionDescriptorText, PathTextReplacesInvalidBytes) {
  EXPECT_EQ(path_text(fs::path("/a/\xff"
                               "b")),
            "/a/\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(path_text(fs::path("/\xC3\xA9")), "/\xC3\xA9");
}

}  // namespace
}  // namespace tesmar::shell::inspection
