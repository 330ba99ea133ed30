/*
 * Writes test_logs rows and reads them back through filters. A filter can start as a name such as
 * test_name_in, which parse_filter_name splits into a column index and an operator.
 * select_test_logs turns each filter into one condition, joins the conditions with AND, and binds
 * the values in the same order.
 */
#include "engine/db/models/model_test.hpp"

#include <array>
#include <charconv>

#include "common/errors.hpp"
#include "engine/db/encoding.hpp"

namespace pellar::engine::db::models {
namespace {

struct OperatorRow {
  std::string_view suffix;
  FilterOperator op;
  std::string_view sql;  // the comparison written after the column
};

// The suffix serves parse_filter_name, the SQL text select_test_logs. IN has no placeholders here
// because their number depends on the filter's values.
constexpr std::array<OperatorRow, 7> kOperators = {{
    {"eq", FilterOperator::kEq, " = ?"},
    {"ge", FilterOperator::kGe, " >= ?"},
    {"gt", FilterOperator::kGt, " > ?"},
    {"le", FilterOperator::kLe, " <= ?"},
    {"lt", FilterOperator::kLt, " < ?"},
    {"between", FilterOperator::kBetween, " BETWEEN ? AND ?"},
    {"in", FilterOperator::kIn, " IN "},
}};

std::optional<std::size_t> column_index(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kTestLogColumns); ++i) {
    if (kTestLogColumns[i] == name) return i;
  }
  return std::nullopt;
}

const OperatorRow& operator_row(FilterOperator op) {
  for (const OperatorRow& row : kOperators) {
    if (row.op == op) return row;
  }
  throw common::InvalidArgument("Unknown filter operator.");
}

// An absent value is bound as NULL, which keeps it distinct from an empty string.
SqlValue optional_text(const std::optional<std::string>& value) {
  return value ? SqlValue(*value) : SqlValue(std::monostate{});
}

// NULL alone becomes nullopt. Blob bytes pass through unchanged, which is how run_id comes back as
// raw bytes and not as printable text.
std::optional<std::string> text_of(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* blob = std::get_if<Blob>(&value)) return blob->bytes;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* real = std::get_if<double>(&value)) {
    // A JSON column has numeric affinity: SQLite keeps a plain number as a number.
    char buffer[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so 0.5 gives "0.5"; the longest such text fits the buffer.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *real);
    return std::string(buffer, error == std::errc() ? end : buffer);
  }
  return std::nullopt;
}

}  // namespace

// The numbers in these three checks are positions in kTestLogColumns (0 is run_id, 2 test_params,
// 5 result, 3 and 4 the times), so they must change with it if columns move.
bool is_json_column(std::size_t column) { return column == 2 || column == 5; }
bool is_id_column(std::size_t column) { return column == 0; }
bool is_time_column(std::size_t column) { return column == 3 || column == 4; }

std::pair<std::size_t, FilterOperator> parse_filter_name(std::string_view name) {
  // The whole name is tried before any split, since column names contain underscores themselves:
  // test_name means equality on that column, not a column "test" with the suffix "name".
  if (auto column = column_index(name)) return {*column, FilterOperator::kEq};
  // Splitting at the last underscore reads test_started_ge as column 3 with kGe. An unknown suffix
  // (test_name_foo) or an unknown column (foo_ge) falls through to the throw.
  std::size_t underscore = name.rfind('_');
  if (underscore != std::string_view::npos) {
    std::string_view suffix = name.substr(underscore + 1);
    for (const OperatorRow& row : kOperators) {
      if (row.suffix != suffix) continue;
      if (auto column = column_index(name.substr(0, underscore))) return {*column, row.op};
    }
  }
  throw common::TypeMismatch("get() got unexpected keyword argument '" + std::string(name) + "'");
}

void insert_test_logs(Session& session, std::vector<ModelTestLogs>& rows) {
  for (ModelTestLogs& row : rows) {
    // The drawn id is stored in the caller's row, which is why the rows are not const: afterwards
    // the caller knows the key.
    if (row.run_id.empty()) {
      UuidBytes id = common::random_uuid4();
      row.run_id.assign(reinterpret_cast<const char*>(id.data()), id.size());
    }
    session.execute(
        "INSERT INTO test_logs (run_id, test_name, test_params, test_started, test_finished, result, project, "
        "pipeline) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {Blob{row.run_id}, optional_text(row.test_name), optional_text(row.test_params),
         optional_text(row.test_started), optional_text(row.test_finished), optional_text(row.result),
         optional_text(row.project), optional_text(row.pipeline)});
  }
}

std::vector<ModelTestLogs> select_test_logs(Session& session, const std::vector<TestLogFilter>& filters) {
  // Only fixed text enters the statement: column names from the table above and the
  // operators' SQL; every value is a bound parameter.
  std::string sql =
      "SELECT run_id, test_name, test_params, test_started, test_finished, result, project, pipeline FROM test_logs";
  std::vector<SqlValue> params;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const TestLogFilter& filter = filters[i];
    sql += i == 0 ? " WHERE " : " AND ";
    std::string column(kTestLogColumns[filter.column]);
    // In SQL "= NULL" is never true, so equality with a null value becomes IS NULL and binds
    // nothing.
    if (filter.op == FilterOperator::kEq && filter.values.size() == 1 &&
        std::holds_alternative<std::monostate>(filter.values[0])) {
      sql += column + " IS NULL";
      continue;
    }
    if (filter.op == FilterOperator::kIn) {
      // No value can be in an empty list. As the conditions are joined with AND, this false one
      // leaves the whole result empty.
      if (filter.values.empty()) {
        sql += "1 != 1";
        continue;
      }
      sql += column + " IN (";
      for (std::size_t j = 0; j < filter.values.size(); ++j) sql += j == 0 ? "?" : ", ?";
      sql += ")";
    } else {
      // Parameters are bound by position, so a filter must bring as many values as its operator
      // has placeholders: two for BETWEEN, one for the other comparisons.
      std::size_t expected = filter.op == FilterOperator::kBetween ? 2 : 1;
      if (filter.values.size() != expected) {
        throw common::InvalidArgument("The filter on '" + column + "' needs " + std::to_string(expected) +
                                      (expected == 1 ? " value." : " values."));
      }
      sql += column;
      sql += operator_row(filter.op).sql;
    }
    // Values follow the order of the placeholders: test_name equal to a, then project in (b, c),
    // gives "WHERE test_name = ? AND project IN (?, ?)" with a, b, c.
    params.insert(params.end(), filter.values.begin(), filter.values.end());
  }
  std::vector<ModelTestLogs> logs;
  for (const Row& row : session.query(sql, params)) {
    ModelTestLogs log;
    // The row positions follow the SELECT list above, so the two must change together.
    log.run_id = text_of(row[0]).value_or("");
    log.test_name = text_of(row[1]);
    log.test_params = text_of(row[2]);
    log.test_started = text_of(row[3]);
    log.test_finished = text_of(row[4]);
    log.result = text_of(row[5]);
    log.project = text_of(row[6]);
    log.pipeline = text_of(row[7]);
    logs.push_back(std::move(log));
  }
  return logs;
}

}  // namespace pellar::engine::db::models
