// The `[capabilities]` and `[resources]` tables of `tesmar.toml` as plain records: the effect
// capabilities, the intent bindings, and the HTTP and model resources. The manifest reads them and
// holds them in its loaded record (it names them as its own); the capability checks, binding
// resolution, admission and the effect drivers read them. Records only: no checks, no I/O.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesmar::shell::capabilities {

// Declaration order is the order in which readers list the accepted names.
enum class TesmarEffectCapability : std::uint8_t { HttpFetch, LlmComplete, BlobPut, BlobGet, TimerSchedule, LogDev };

struct TesmarIntentCapabilityBinding {
  TesmarEffectCapability capability = TesmarEffectCapability::HttpFetch;
  std::optional<std::string> resource;
  std::optional<std::string> result_kind;
  std::vector<std::string> identity_keys;
  bool review_routing = false;
  std::optional<std::string> retry_policy;
  friend bool operator==(const TesmarIntentCapabilityBinding&, const TesmarIntentCapabilityBinding&) = default;
};

struct TesmarCapabilityConfig {
  std::vector<std::string> http_clients;
  std::vector<std::string> models;
  bool timers = false;
  bool blob_store = false;
  bool dev_log = false;  // also written `log_dev`
  std::map<std::string, TesmarIntentCapabilityBinding, std::less<>> intents;
  friend bool operator==(const TesmarCapabilityConfig&, const TesmarCapabilityConfig&) = default;
};

enum class TesmarModelProviderKind : std::uint8_t { Live, Deterministic, Record, Replay };

struct TesmarModelProviderMode {
  TesmarModelProviderKind mode = TesmarModelProviderKind::Live;
  std::optional<std::string> script;
  friend bool operator==(const TesmarModelProviderMode&, const TesmarModelProviderMode&) = default;
};

enum class TesmarProviderReplayMode : std::uint8_t { Record, Replay };

struct TesmarHttpResourceConfig {
  std::optional<std::string> base_url;
  std::optional<std::string> credential_ref;
  std::optional<std::string> replay;
  std::optional<TesmarModelProviderMode> provider_mode;
  std::vector<std::string> allowed_hosts;
  bool allow_private_network = false;
  std::optional<std::string> tls;
  friend bool operator==(const TesmarHttpResourceConfig&, const TesmarHttpResourceConfig&) = default;
};

struct TesmarModelResourceConfig {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<std::string> credential_ref;
  std::optional<std::string> schema;
  std::optional<std::string> replay;
  std::optional<TesmarModelProviderMode> provider_mode;
  friend bool operator==(const TesmarModelResourceConfig&, const TesmarModelResourceConfig&) = default;
};

struct TesmarResourceConfig {
  std::map<std::string, TesmarHttpResourceConfig, std::less<>> http;
  std::map<std::string, TesmarModelResourceConfig, std::less<>> model;
  friend bool operator==(const TesmarResourceConfig&, const TesmarResourceConfig&) = default;
};

}  // namespace tesmar::shell::capabilities
