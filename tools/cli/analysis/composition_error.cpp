#include "cli/analysis/composition_error.hpp"

namespace tesmar::cli::analysis {

std::string message(const CompositionAnalysisError& e) {
  using K = CompositionAnalysisError::Kind;
  switch (e.kind) {
    case K::ReadReport:
      return "failed to read composition-analysis report " + e.path + ": " + e.detail;
    case K::ParseReport:
      return "failed to parse composition-analysis report " + e.path + ": " + e.detail;
    case K::EncodeArtifact:
      return "failed to encode composition-analysis artifact: " + e.detail;
    case K::ReadFixtureExpectation:
      return "failed to read fixture expectation " + e.path + ": " + e.detail;
    case K::ParseFixtureExpectation:
      return "failed to parse fixture expectation " + e.path + ": " + e.detail;
    case K::LoadManifest:
      return "failed to load app manifest from " + e.path + ": " + e.detail;
    case K::Mapper:
    case K::AtomTypeContract:
      return e.detail;
    case K::ReadSource:
      return "failed to read source file " + e.path + ": " + e.detail;
    case K::InvalidShape:
      return "composition-analysis artifact has invalid shape: " + e.detail;
  }
  return e.detail;
}

std::string message(const VerificationFailure& f) {
  using K = VerificationFailure::Kind;
  switch (f.kind) {
    case K::UnsupportedVersion:
      return "unsupported version " + f.first + "; expected " + f.second;
    case K::ReportDigestMismatch:
      return "report digest " + f.first + " does not match " + f.second;
    case K::SummaryMismatch:
      return "report summary does not match the embedded checks";
    case K::EvaluatorDigestMismatch:
      return "evaluator digest " + f.first + " does not match current app digest " + f.second;
    case K::ReportBodyDigestMismatch:
      return "report body digest " + f.first + " does not match current composition digest " + f.second;
  }
  return {};
}

}  // namespace tesmar::cli::analysis
