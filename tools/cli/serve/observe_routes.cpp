// The lineage observe route (one observation, recorded only) and the observation batch route
// (many observations in one store call, the plain import path).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cli/serve/actor_context.hpp"
#include "cli/serve/lineage_events.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/store_access.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::Object;
using core::json::Value;

// A file in the system's temporary directory, removed when this object goes.
class TemporaryFile {
 public:
  static std::expected<TemporaryFile, std::string> create(std::string_view content) {
    std::filesystem::path dir;
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(ec.message());
    std::string pattern = (dir / "tesmar-batch-XXXXXX.jsonl").string();
    const int fd = ::mkstemps(pattern.data(), 6);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    TemporaryFile file(pattern);
    std::string_view rest = content;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        const std::string error = std::strerror(errno);
        ::close(fd);
        return std::unexpected(error);
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return file;
  }
  TemporaryFile(TemporaryFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryFile(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// Whether an object line of caller-written JSONL sets its own time.
bool jsonl_sets_time(std::string_view text) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = core::text::trim(line);
    if (!line.empty()) {
      auto value = core::json::parse(line, {.duplicates = core::json::DuplicateKeys::LaterWins});
      if (value && value->is_object() && (value->find("observed_at") || value->find("timestamp"))) return true;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return false;
}

}  // namespace

HandlerResult write_system_time_forbidden(RequestContext& ctx) {
  return write_error_response(ctx, 400, "observation.system_time_forbidden", kSystemTimeForbidden);
}

HandlerResult handle_observe(RequestContext& ctx, HttpObserveRequest body) {
  const std::string& lineage_id = ctx.param(0);
  if (body.observed_at || body.timestamp) return write_system_time_forbidden(ctx);
  const bool create =
      body.create_lineage || (body.adapter && adapter_allows_lineage_auto_create(lineage_id, *body.adapter));

  app::ObserveCommand command;
  command.lineage = lineage_id;
  command.kind = body.kind;
  command.payload = core::json::write_compact(body.payload);
  command.source = body.source;
  command.observation_ref = body.observation_ref;
  command.idempotency_key = body.idempotency_key;
  command.idempotency_digest = body.idempotency_digest;
  command.idempotency_algorithm = body.idempotency_algorithm;
  command.create_lineage = create;
  if (body.write_policy) {
    // The actor is whoever the headers say; the write policy judges that claim, it grants nothing.
    auto actor = resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
    if (!actor) return std::unexpected(actor.error());
    auto context = observe_write_policy_from_actor_context(*body.write_policy, *actor);
    context.write_metadata = body.write_metadata;
    command.write_policy = std::move(context);
  }
  auto receipt = app::execute_observe_command(ctx.state.app_dir, command);
  if (!receipt) return write_error_answer(ctx, app_error_to_http(receipt.error()));
  if (auto e = append_observation_event(ctx.state.app_dir, *receipt); !e) return std::unexpected(e.error());
  return write_json_response(ctx, 200, *receipt);
}

HandlerResult handle_observation_batch(RequestContext& ctx, HttpObservationBatchRequest body) {
  const std::string& lineage_id = ctx.param(0);
  const bool create =
      body.create_lineage || (body.adapter && adapter_allows_lineage_auto_create(lineage_id, *body.adapter));

  std::string text;
  if (body.jsonl) {
    text = *body.jsonl;
    if (jsonl_sets_time(text)) return write_system_time_forbidden(ctx);
  } else {
    for (const auto& line : body.observations) {
      if (line.timestamp || line.observed_at) return write_system_time_forbidden(ctx);
      core::json::Writer w;
      w.begin_object();
      w.member("kind", line.kind);
      w.member("payload", line.payload);
      if (line.reference) w.member("ref", *line.reference);
      if (line.source) w.member("source", *line.source);
      w.end_object();
      text += w.take_text();
      text += '\n';
    }
  }
  if (core::text::is_blank(text)) {
    return write_error_response(ctx, 400, "payload.invalid_json",
                                "observation batch requires non-empty jsonl or observations");
  }
  auto file = TemporaryFile::create(text);
  if (!file) return std::unexpected(io_error(file.error()));
  auto receipt = app::execute_observe_jsonl_command(ctx.state.app_dir, {lineage_id, file->path(), create});
  if (!receipt) return write_error_answer(ctx, app_error_to_http(receipt.error()));

  if (receipt->appended_observation_count != 0) {
    auto store = open_app_store(ctx.state.app_dir);
    if (!store) return std::unexpected(store.error());
    auto appended = from_store(store->read_lineage_since(receipt->lineage_id, receipt->from_head));
    if (!appended) return std::unexpected(appended.error());
    Object batch;
    batch.emplace("from_head", receipt->from_head);
    batch.emplace("to_head", receipt->to_head);
    batch.emplace("appended_observation_count", receipt->appended_observation_count);
    for (const auto& o : *appended) {
      Object data;
      data.emplace("lineage_id", receipt->lineage_id);
      data.emplace("observation_id", o.observation_id);
      data.emplace("observation_ref", o.observation.ref);
      data.emplace("head", o.observation_id);
      data.emplace("observation", stored_observation_json(o));
      data.emplace("batch", batch);
      auto e = from_store(store->append_lineage_event(receipt->lineage_id, o.observation_id, std::nullopt,
                                                      "observation.appended", Value(std::move(data))));
      if (!e) return std::unexpected(e.error());
    }
  }
  return write_json_response(ctx, 200, *receipt);
}

}  // namespace tesmar::cli::serve
