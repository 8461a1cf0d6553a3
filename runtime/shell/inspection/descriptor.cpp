#include "shell/inspection/descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/error/try.hpp"
#include "core/host/file.hpp"
#include "core/text/utf8.hpp"
#include "shell/inspection/json_fields.hpp"

namespace tesmar::shell::inspection {
namespace {

using core::host::system_error_text;

std::expected<std::string, InspectionApiError> read_text(const std::filesystem::path& path) {
  auto text = core::host::read_text_file(path);
  if (!text) {
    return std::unexpected(InspectionApiError::descriptor(InspectionApiError::Kind::ReadDescriptor, path,
                                                          core::host::message(text.error())));
  }
  return std::move(*text);
}

}  // namespace

void InspectionDescriptor::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("message_type", message_type);
  w.member("protocol_version", protocol_version);
  w.key("api_version");
  w.unsigned_integer(api_version);
  w.member("lineage_id", lineage_id);
  w.key("committed_head");
  w.unsigned_integer(committed_head);
  w.member("evaluator_digest", evaluator_digest);
  core::json::write_member(w, "prompt_bundle_digest", prompt_bundle_digest);
  core::json::write_member(w, "package_digest", package_digest);
  w.member("app_id", app_id);
  w.member("app_dir", app_dir);
  w.member("session_id", session_id);
  w.member("listen_addr", listen_addr);
  w.key("pid");
  w.unsigned_integer(pid);
  w.member("started_at", started_at);
  core::json::write_present(w, "access_token", access_token);
  w.end_object();
}

std::string InspectionDescriptor::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

core::json::Value InspectionDescriptor::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<InspectionDescriptor, core::json::Error> InspectionDescriptor::from_json_value(
    const core::json::Value& v) {
  auto r = TESMAR_TRY(core::json::RecordReader::open(v, "struct InspectionDescriptor"));
  InspectionDescriptor d;
  d.message_type = TESMAR_TRY(r.string("message_type"));
  d.protocol_version = TESMAR_TRY(r.string("protocol_version"));
  d.api_version = TESMAR_TRY(read_u32(r, "api_version"));
  d.lineage_id = TESMAR_TRY(r.string("lineage_id"));
  d.committed_head = TESMAR_TRY(r.u64("committed_head"));
  d.evaluator_digest = TESMAR_TRY(r.string("evaluator_digest"));
  d.prompt_bundle_digest = TESMAR_TRY(r.optional_string("prompt_bundle_digest"));
  d.package_digest = TESMAR_TRY(r.optional_string("package_digest"));
  d.app_id = TESMAR_TRY(r.string("app_id"));
  d.app_dir = TESMAR_TRY(r.string("app_dir"));
  d.session_id = TESMAR_TRY(r.string("session_id"));
  d.listen_addr = TESMAR_TRY(r.string("listen_addr"));
  d.pid = TESMAR_TRY(read_u32(r, "pid"));
  d.started_at = TESMAR_TRY(r.string("started_at"));
  d.access_token = TESMAR_TRY(r.optional_string("access_token"));
  return d;
}

std::expected<InspectionDescriptor, core::json::Error> InspectionDescriptor::from_json(std::string_view text) {
  auto v = TESMAR_TRY(core::json::parse(text));
  return from_json_value(v);
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t n = core::text::utf8_sequence_length(std::string_view(raw).substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

std::filesystem::path descriptor_path(const std::filesystem::path& app_dir) {
  return app_dir / kDescriptorRelativePath;
}

std::expected<void, InspectionApiError> write_descriptor(const std::filesystem::path& path,
                                                         const InspectionDescriptor& descriptor,
                                                         const redaction::RedactionPolicy& policy) {
  using K = InspectionApiError::Kind;
  const auto fail = [&](std::string error) {
    return std::unexpected(InspectionApiError::descriptor(K::WriteDescriptor, path, std::move(error)));
  };
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    // The folder holds the token-bearing descriptor and the app's store: owner only.
    if (::chmod(dir.c_str(), 0700) != 0) return fail(system_error_text(errno));
  }
  auto value = policy.redact_serializable(descriptor);
  if (!value) return std::unexpected(InspectionApiError::descriptor(K::EncodeDescriptor, path, message(value.error())));
  // The token sits under a sensitive key and was masked with everything else; the file itself
  // must carry it for clients to present, and is readable by its owner only.
  if (descriptor.access_token) value->as_object().insert_or_assign("access_token", *descriptor.access_token);
  const std::string text = core::json::write_pretty(*value);

  // Written whole into a fresh file of its own and renamed over the old name: a reader never
  // sees half a descriptor, and whatever sat at the name before (a stale file, or a link
  // planted to have its target overwritten) is replaced, never written through.
  std::string temp = (dir / ".dev-shell.json.XXXXXX").string();
  const core::host::UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file.valid()) return fail(system_error_text(errno));
  struct TempName {
    std::string path;
    ~TempName() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } temp_name{temp};
  if (::fchmod(file.get(), 0600) != 0) return fail(system_error_text(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) return fail(system_error_text(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(system_error_text(errno));
  temp_name.path.clear();
  return {};
}

std::expected<core::json::Value, InspectionApiError> read_descriptor_json(const std::filesystem::path& app_dir) {
  const auto path = descriptor_path(app_dir);
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  auto value = core::json::parse(*text, {.duplicates = core::json::DuplicateKeys::LaterWins});
  if (!value) {
    return std::unexpected(InspectionApiError::descriptor(InspectionApiError::Kind::ParseDescriptor, path,
                                                          core::json::message(value.error())));
  }
  return std::move(*value);
}

std::expected<InspectionDescriptor, InspectionApiError> read_descriptor(const std::filesystem::path& app_dir) {
  const auto path = descriptor_path(app_dir);
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  auto descriptor = InspectionDescriptor::from_json(*text);
  if (!descriptor) {
    return std::unexpected(InspectionApiError::descriptor(InspectionApiError::Kind::ParseDescriptor, path,
                                                          core::json::message(descriptor.error())));
  }
  return std::move(*descriptor);
}

}  // namespace tesmar::shell::inspection
