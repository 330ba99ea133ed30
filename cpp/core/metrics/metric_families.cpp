#include "core/metrics/metric_families.hpp"

#include <array>
#include <cctype>
#include <cstddef>

namespace pellar::core::metrics {
namespace {

// One row per family, in the order of `MetricFamilyId`.
struct FamilyRow {
  const char* stem;          // "accuracy": the lower-case part of the operation names
  const char* leaf;          // the module's last part
  const char* record;        // null: no record
  const char* record_doc;    // null: no record
  const char* handler_stem;  // the handler registry's stem when it is not `stem`
  const char* count_stem;    // the count key's stem when it is not `stem`
  bool declares;             // whether a declaration wraps metrics in the record
  bool own_reset;            // "reset_<stem>_metric_registry" rather than "reset_metric_registry"
};

constexpr FamilyRow kRows[] = {
    {"accuracy", "accuracy", "AccuracyMetric", "The value of an accuracy metric, under the metric's registered name.",
     nullptr, nullptr, true, true},
    {"anomaly", "anomaly", nullptr, nullptr, nullptr, nullptr, false, false},
    {"bias", "bias", "BiasMetric", "The value of a bias metric, under the metric's registered name.", nullptr, nullptr,
     true, true},
    {"categorical_data", "categorical_data", "CategoricalDataMetric",
     "The value of a categorical-data metric, under the metric's registered name.", nullptr, nullptr, true, false},
    {"distribution_change", "distribution_change", "DistributionChangeMetric",
     "The p-value of a distribution-change metric, under the metric's registered name.", nullptr, nullptr, true, false},
    {"encoding", "encodings", "EncodingMetric", "The value of an encodings metric, under the metric's registered name.",
     nullptr, nullptr, true, false},
    {"mixed_datatypes", "mixed_datatypes", "MixedDatatypesMetric",
     "The value of a mixed-datatypes metric, under the metric's function name.", nullptr, nullptr, true, false},
    {"recommender", "recommender", "RecommenderMetric", "Recommender Metric dataclass storing name and value.",
     "recommendation", nullptr, true, true},
    // The time-series family has always counted its metrics under the encodings' key.
    {"timeseries", "timeseries", "TimeseriesMetric", "TimeseriesMetric(name: str, value: float)", nullptr, "encoding",
     true, false},
};
constexpr std::size_t kFamilies = sizeof(kRows) / sizeof(kRows[0]);

std::string upper(const char* text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

MetricFamilyNames names_of(const FamilyRow& row) {
  const std::string stem = row.stem;
  const std::string operation = stem + "_metric";
  MetricFamilyNames names;
  names.leaf = row.leaf;
  names.module = std::string("pellar_navlet._native.core.metrics.") + row.leaf;
  names.public_module = std::string("pellar_navlet.core.metrics.") + row.leaf + ".metrics";
  if (row.record != nullptr) {
    names.record = row.record;
    names.record_doc = row.record_doc;
  }
  names.registry = upper(row.stem) + "_METRICS_REGISTRY";
  names.handler_registry =
      "__" + upper(row.handler_stem != nullptr ? row.handler_stem : row.stem) + "_METRIC_HANDLER_REGISTRY";
  names.count_key = upper(row.count_stem != nullptr ? row.count_stem : row.stem) + "_METRICS";
  // Without a declaration the registration carries the family's plain operation name.
  if (row.declares) names.declare = operation;
  names.register_name = row.declares ? "register_" + operation : operation;
  names.proxy = "proxy_" + operation;
  names.reset = row.own_reset ? "reset_" + operation + "_registry" : "reset_metric_registry";
  return names;
}

std::array<MetricFamilyNames, kFamilies> all_names() {
  std::array<MetricFamilyNames, kFamilies> out;
  for (std::size_t i = 0; i < kFamilies; ++i) out[i] = names_of(kRows[i]);
  return out;
}

}  // namespace

const MetricFamilyNames& metric_family_names(MetricFamilyId family) {
  static const std::array<MetricFamilyNames, kFamilies> names = all_names();
  return names[static_cast<std::size_t>(family)];
}

}  // namespace pellar::core::metrics
