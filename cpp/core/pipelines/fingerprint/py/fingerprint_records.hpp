#pragma once

#include <cstddef>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::fingerprint::py {

// The fingerprint records: plain mutable value records (positional or keyword
// construction over their declared fields, a field-order text form, equality over the
// constructor fields). Each holds its field values in declaration order.

inline constexpr const char* kFingerprintModule = "pellar_navlet.core.pipelines.fingerprint.fingerprint";
/// The key under which the binder holds the `ValidationType` enumeration.
inline constexpr const char* kValidationTypeKey = "fingerprint.ValidationType";

/// How a field gets its value when the constructor is not given one.
enum class FieldInit { kRequired, kNone, kNewList, kDerived };

struct FieldSpec {
  const char* name;
  FieldInit init;
  bool shown;
};

// The common storage of every record.
class Record {
 public:
  std::vector<nb::object> values;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

class Metric : public Record {};
class FingerPrint : public Record {};
class Result : public Record {};
class Match : public Record {};
class CompareResult : public Record {};

// Field positions.
enum MetricField : std::size_t { kMetricName, kMetricTypes, kMetricMethod };
enum FingerPrintField : std::size_t { kFpFeature, kFpType, kFpMetrics, kFpGroup };
enum ResultField : std::size_t {
  kResDescription,
  kResPassed,
  kResFeature,
  kResGroup,
  kResMetric,
  kResValue,
  kResValueOther
};
enum MatchField : std::size_t { kMatchGrouping, kMatchSimilarity };
enum CompareField : std::size_t {
  kCmpType,
  kCmpResults,
  kCmpMatching,
  kCmpResultsDf,
  kCmpMatchingDf,
  kCmpPassed,
  kCmpFailed,
  kCmpTotal
};

const std::vector<FieldSpec>& metric_fields();
const std::vector<FieldSpec>& fingerprint_fields();
const std::vector<FieldSpec>& result_fields();
const std::vector<FieldSpec>& match_fields();
const std::vector<FieldSpec>& compare_result_fields();

/// Fills `record` from a constructor call over `fields`, with Python's argument errors.
void construct_record(Record& record, const char* type_name, const std::vector<FieldSpec>& fields, nb::args args,
                      nb::kwargs kwargs);

/// "Name(field=repr, ...)" over the shown fields.
nb::str record_text(const Record& record, const char* type_name, const std::vector<FieldSpec>& fields);

/// Equality over the constructor fields, for records of one type.
bool records_equal(const Record& a, const Record& b, const std::vector<FieldSpec>& fields);

/// New records, made from native code.
nb::object new_fingerprint(nb::object feature, nb::object type, nb::object metrics, nb::object group);
nb::object new_result(nb::object description, bool passed, nb::object feature, nb::object group, nb::object metric,
                      nb::object value, nb::object value_other);
nb::object new_match(nb::object grouping, double similarity);
nb::object new_compare_result(nb::object type, nb::object results);

nb::dict result_to_dict(const Result& result);
nb::dict match_to_dict(const Match& match);

/// The completion step of a CompareResult: the two tables and the counts.
void compare_result_post_init(CompareResult& record);

/// The notebook summary: header, status line and both tables (cell contents escaped).
nb::str compare_result_html(const CompareResult& record);

}  // namespace pellar::core::pipelines::fingerprint::py
