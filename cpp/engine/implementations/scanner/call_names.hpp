#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellar::engine::implementations::scanner {

// The methods and functions a scan handles by their code's name alone: the model methods
// that link data to a model, and the table writers and readers that carry a table through
// a file.

/// The model method a code object is. The scoring methods (`predict_proba`,
/// `predict_log_proba`, `decision_function`) score held-out data as `predict` does; `score`
/// is given the held-out labels as well.
enum class ModelCall : std::uint8_t { kNone, kFit, kPredict, kScore, kEvaluate };

/// A table writer (`to_csv`, `to_parquet`, ... and Polars' `write_csv`, ...) or reader
/// (`read_csv`, `read_parquet`, ...).
enum class FileCall : std::uint8_t { kNone, kWrite, kRead };

ModelCall model_call_named(std::string_view name);
FileCall file_call_named(std::string_view name);

/// The position, among a code's positional parameters, of the path a file call is given:
/// after "self" for a writer (a method of the table), first for a reader.
int file_path_parameter(FileCall call);

/// The key two file calls on the same file share: `path` made absolute against the working
/// folder `cwd`, with its symbolic links resolved as far as they exist and its `.` and `..`
/// steps removed. Nothing for an empty path or an address of another scheme (`s3://...`).
std::optional<std::string> file_key(std::string_view path, std::string_view cwd);

}  // namespace pellar::engine::implementations::scanner
