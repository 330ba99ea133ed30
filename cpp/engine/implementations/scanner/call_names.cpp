/*
 * Classifies calls by exact, case-sensitive name and reduces a file path to a key under which a
 * write and a read of one file can be matched. Only the bare name is compared, so a function of
 * the same name from any module or class gets the same answer.
 */
#include "engine/implementations/scanner/call_names.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace pellar::engine::implementations::scanner {
namespace {

constexpr std::array<std::string_view, 9> kWriters = {"to_csv",    "to_parquet",    "to_json",
                                                      "to_pickle", "to_feather",    "to_excel",
                                                      "write_csv", "write_parquet", "write_ipc"};
constexpr std::array<std::string_view, 7> kReaders = {"read_csv",     "read_parquet", "read_json", "read_pickle",
                                                      "read_feather", "read_excel",   "read_ipc"};

bool among(std::string_view name, auto const& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

ModelCall model_call_named(std::string_view name) {
  if (name == "fit") return ModelCall::kFit;
  if (name == "predict" || name == "predict_proba" || name == "predict_log_proba" || name == "decision_function") {
    return ModelCall::kPredict;
  }
  if (name == "score") return ModelCall::kScore;
  if (name == "evaluate") return ModelCall::kEvaluate;
  return ModelCall::kNone;
}

FileCall file_call_named(std::string_view name) {
  if (among(name, kWriters)) return FileCall::kWrite;
  if (among(name, kReaders)) return FileCall::kRead;
  return FileCall::kNone;
}

// kNone also yields 0, so the caller must rule it out first.
int file_path_parameter(FileCall call) { return call == FileCall::kWrite ? 1 : 0; }

std::optional<std::string> file_key(std::string_view path, std::string_view cwd) {
  if (path.empty() || path.find("://") != std::string_view::npos) return std::nullopt;
  namespace fs = std::filesystem;
  fs::path full(path);
  if (full.is_relative()) full = fs::path(cwd) / full;
  std::error_code error;
  // Accepts a path whose last parts do not exist yet, so a file can be keyed before it is written.
  // With cwd "/work" and no links, "out/../a.csv" becomes "/work/a.csv".
  fs::path resolved = fs::weakly_canonical(full, error);
  // The fallback works on the text alone and leaves symbolic links unresolved.
  if (error) resolved = full.lexically_normal();
  return resolved.string();
}

}  // namespace pellar::engine::implementations::scanner
