#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/sql.hpp"

namespace pellar::engine::db::models {

// One row of `test_logs`: the log of one test run. JSON columns hold JSON text, times
// the storage text "YYYY-MM-DD HH:MM:SS.ffffff".
struct ModelTestLogs {
  std::string run_id;  // 16 bytes; empty: a fresh random UUID is drawn on insert
  std::optional<std::string> test_name;
  std::optional<std::string> test_params;
  std::optional<std::string> test_started;
  std::optional<std::string> test_finished;
  std::optional<std::string> result;
  std::optional<std::string> project;
  std::optional<std::string> pipeline;
};

/// The eight columns, in table order.
inline constexpr std::string_view kTestLogColumns[] = {"run_id",        "test_name", "test_params", "test_started",
                                                       "test_finished", "result",    "project",     "pipeline"};

/// True for the JSON columns (test_params, result), whose filter values are JSON text.
bool is_json_column(std::size_t column);
/// Whether the column holds a run id (16 bytes), and whether it holds a time.
bool is_id_column(std::size_t column);
bool is_time_column(std::size_t column);

enum class FilterOperator { kEq, kGe, kGt, kLe, kLt, kBetween, kIn };

/// One filter: a column index, its operator and its bound values ("between": two,
/// "in": any number, otherwise one).
struct TestLogFilter {
  std::size_t column;
  FilterOperator op;
  std::vector<SqlValue> values;
};

/// Reads a filter name: a column name alone (equality) or followed by "_" and one of
/// eq, ge, gt, le, lt, between, in. Any other name: TypeMismatch
/// "get() got unexpected keyword argument '<name>'".
std::pair<std::size_t, FilterOperator> parse_filter_name(std::string_view name);

/// Inserts rows into the session's transaction (no commit).
void insert_test_logs(Session& session, std::vector<ModelTestLogs>& rows);

/// The rows that satisfy every filter (all rows without filters), in the database's order.
std::vector<ModelTestLogs> select_test_logs(Session& session, const std::vector<TestLogFilter>& filters);

}  // namespace pellar::engine::db::models
