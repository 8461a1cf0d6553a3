// The export screen's preview: for each of the five export kinds, the fixed example of which
// files would be written (with short digests and sizes) and which observations they cover, and
// the success notice and history entry of a confirmed export. The preview does not look at the
// loaded app, and confirming writes no file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::studio::model::exports {

enum class ExportKind { EvaluationPackage, Observations, CounterexampleFixture, GraphBundle, VerificationBundle };

// The title and description the export screen shows for a kind.
std::string_view title(ExportKind kind);
std::string_view description(ExportKind kind);

struct ExportFileEntry {
  std::string path;    // file name inside the export
  std::string digest;  // short, ending in "…"
  std::uint64_t size_bytes = 0;
  friend bool operator==(const ExportFileEntry&, const ExportFileEntry&) = default;
};

struct ExportSuccessNotice {
  std::string output_path;
  std::string digest;  // the first file's digest, or the evaluator when there are no files
  std::optional<std::string> observation_range;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  ExportKind kind = ExportKind::EvaluationPackage;
  friend bool operator==(const ExportSuccessNotice&, const ExportSuccessNotice&) = default;
};

struct ExportPreview {
  std::string output_path;  // relative to the app directory
  std::vector<ExportFileEntry> files;
  std::string evaluator;  // short digest: "a4c2e8f1…"
  std::string lineage;
  std::optional<std::string> observation_range;   // absent: the screen shows "Full lineage"
  std::vector<std::string> failing_observations;  // counterexample only
  std::vector<std::string> mismatched_facts;      // counterexample only
  ExportKind kind = ExportKind::EvaluationPackage;
  friend bool operator==(const ExportPreview&, const ExportPreview&) = default;

  ExportSuccessNotice success_notice() const;
};

enum class ExportStatus { Success, Failed, InProgress };
// "SUCCESS", "FAILED", "IN PROGRESS".
std::string_view label_text(ExportStatus status);

struct ExportHistoryEntry {
  std::string timestamp;
  std::string output_path;
  std::string digest;
  // Two texts that a confirmed export leaves absent and the history table does not show.
  std::optional<std::string> note;
  std::optional<std::string> error;
  ExportKind kind = ExportKind::EvaluationPackage;
  ExportStatus status = ExportStatus::Success;
  friend bool operator==(const ExportHistoryEntry&, const ExportHistoryEntry&) = default;
};

// The fixed preview of a kind.
ExportPreview build_export_preview(ExportKind kind);

// The history line of a confirmed export: timestamp "2026-04-03T10:00:00Z", status success.
ExportHistoryEntry confirmed_export_entry(const ExportSuccessNotice& notice);

}  // namespace tesmar::studio::model::exports
