// The artifact toolbox of the export, package and fixture-authoring commands: one writer for JSON
// artifacts and one for raw bytes, the domain-separated content digest every artifact digest
// shares, the digest of a file on disk, app-relative path rendering, and the encoding that turns
// a lineage, projection or actor name into a part of a file name.
//
// Invariant of the writers: a reader never sees a half-written artifact. The bytes go to a fresh
// file in the target's own folder, which is synced and then renamed over the target; a failure
// removes the fresh file and leaves any earlier artifact untouched. Nothing here opens the store,
// reads the manifest or redacts: callers pass content they have already redacted.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/app/app_command_error.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::app {

// Writes `bytes` as the whole file at `path`, creating its parent folders.
// Failures: "failed to write artifact {path}: {error}" for the folder or the file.
std::expected<void, AppCommandError> write_bytes_artifact(const std::filesystem::path& path, std::string_view bytes);

// A generic JSON value as pretty text (keys in byte order at every level, no trailing newline).
std::expected<void, AppCommandError> write_json_artifact(const std::filesystem::path& path,
                                                         const core::json::Value& value);

// "sha256:" over framed(domain) followed by the payload unframed.
std::string hash_prefixed_bytes(std::string_view domain, std::string_view payload);
// framed(text): its byte length as a little-endian u64, then its bytes.
void update_digest_string(core::digest::Sha256& sha, std::string_view text);

// The digest of a file's bytes under "artifact"; "failed to read {path}: {error}" otherwise.
std::expected<std::string, AppCommandError> file_artifact_digest(const std::filesystem::path& path);

// The app-relative text of `path` ("/" between components), or the whole path outside `root`.
std::string render_relative_path(const std::filesystem::path& root, const std::filesystem::path& path);

// A name (lineage, projection, actor) as one file-name component that can never leave its
// folder: bytes other than ASCII letters, digits, "-", "_" and "." become "%XX", and so does a
// leading "." (so "." and ".." cannot appear). Distinct names stay distinct.
std::string encode_file_name_part(std::string_view name);

// The whole file's bytes, "failed to read {path}: {error}" otherwise.
std::expected<std::string, AppCommandError> read_artifact_bytes(const std::filesystem::path& path);

}  // namespace tesmar::cli::app
