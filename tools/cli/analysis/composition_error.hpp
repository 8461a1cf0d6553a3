// The errors of composition report generation and loading, and the mismatches that verifying
// a stored report against the current app finds. Messages are the exact texts users see.
#pragma once

#include <string>

namespace tesmar::cli::analysis {

struct CompositionAnalysisError {
  enum class Kind {
    ReadReport,               // path, I/O error
    ParseReport,              // path, JSON error
    EncodeArtifact,           // JSON error
    ReadFixtureExpectation,   // path, I/O error
    ParseFixtureExpectation,  // path, JSON error
    LoadManifest,             // path, manifest error
    Mapper,                   // the mapper runtime error's text
    AtomTypeContract,         // the atom type contract error's text
    ReadSource,               // path, I/O error
    InvalidShape,             // detail
  };
  Kind kind = Kind::InvalidShape;
  std::string path;
  std::string detail;
};

std::string message(const CompositionAnalysisError& error);

struct VerificationFailure {
  enum class Kind {
    UnsupportedVersion,        // found, expected
    ReportDigestMismatch,      // stored, recomputed
    SummaryMismatch,           // none
    EvaluatorDigestMismatch,   // stored, current
    ReportBodyDigestMismatch,  // stored body, current
  };
  Kind kind = Kind::SummaryMismatch;
  std::string first;
  std::string second;
  friend bool operator==(const VerificationFailure&, const VerificationFailure&) = default;
};

std::string message(const VerificationFailure& failure);

}  // namespace tesmar::cli::analysis
