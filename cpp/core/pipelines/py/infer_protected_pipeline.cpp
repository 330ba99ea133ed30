#include "core/pipelines/py/infer_protected_pipeline.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/pipelines/protected_inference.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/steps.hpp"
#include "core/pipelines/sample_codes.hpp"
#include "core/snapshots/py/scan_dataset.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

nb::object pandas() { return common::py::cached_module("pandas"); }
nb::object numpy() { return common::py::cached_module("numpy"); }

bool named(nb::handle value) {
  if (value.is_none()) return false;
  if (nb::isinstance<nb::str>(value)) return nb::len(value) > 0;
  return true;
}

bool empty_value(nb::handle value) {
  if (value.is_none()) return true;
  return nb::hasattr(value, "__len__") && nb::len(value) == 0;
}

// The class index that is not `privileged_class`: 1 for 0, else 0.
int unprivileged_of(nb::handle privileged_class) { return privileged_class.equal(nb::int_(0)) ? 1 : 0; }

// The two log-likelihoods of one linked value: decoded through the feature's encoder when
// there is one, then looked up. Throws what the decoding or the lookup raises.
struct Evidence {
  nb::object lookup;
  nb::object encoder;  // invalid: no decoding

  nb::object decoded(nb::handle value) const {
    if (!encoder.is_valid()) return nb::borrow(value);
    nb::list codes;
    codes.append(nb::int_(value));
    return encoder.attr("inverse_transform")(codes)[nb::int_(0)];
  }
  std::pair<double, double> logs(nb::handle decoded_value) const {
    nb::object pair = lookup[decoded_value];
    return {std::log(nb::cast<double>(nb::float_(pair[nb::int_(0)]))),
            std::log(nb::cast<double>(nb::float_(pair[nb::int_(1)])))};
  }
};

// The key of every row of the three splits (training rows first): the codes of the key
// feature's values among their sorted distinct values, or each row its own key without one.
struct RowKeys {
  std::int64_t counts[3] = {0, 0, 0};
  std::vector<std::int64_t> codes;
  std::int64_t keys = 0;
};

RowKeys row_keys(nb::handle log, nb::handle dataset, nb::handle key_feature) {
  RowKeys out;
  std::int64_t (&counts)[3] = out.counts;
  if (named(key_feature)) {
    nb::object parts[3] = {snapshots::py::ScanDataset(dataset).feature_training(key_feature),
                           dataset.attr("feature_validation")(key_feature),
                           dataset.attr("feature_testing")(key_feature)};
    log.attr("info")(parts[2]);
    nb::list series;
    for (int s = 0; s < 3; ++s) {
      counts[s] = static_cast<std::int64_t>(nb::len(nb::handle(parts[s])));
      series.append(pandas().attr("Series")(parts[s]));
    }
    nb::object joined = pandas().attr("concat")(series, "ignore_index"_a = true);
    datasets::py::FrameTable table;
    datasets::py::add_columns(table, joined);
    if (std::optional<RowKeyCodes> coded = sorted_key_codes(table.table->column(0))) {
      out.codes = std::move(coded->codes);
      out.keys = coded->keys;
      return out;
    }
    // Keys of mixed kinds are ordered as pandas orders them.
    nb::tuple factorized = common::py::as_tuple(pandas().attr("factorize")(joined, "sort"_a = true));
    out.codes = int64_values(factorized[0]);
    out.keys = static_cast<std::int64_t>(nb::len(nb::handle(factorized[1])));
  } else {
    counts[0] = nb::cast<std::int64_t>(dataset.attr("number_of_training_samples"));
    counts[1] = nb::cast<std::int64_t>(dataset.attr("number_of_validation_samples"));
    counts[2] = nb::cast<std::int64_t>(dataset.attr("number_of_testing_samples"));
    out.keys = counts[0] + counts[1] + counts[2];
    log.attr("info")(numpy().attr("arange")(counts[0] + counts[1], out.keys));
    out.codes.resize(static_cast<std::size_t>(out.keys));
    for (std::int64_t row = 0; row < out.keys; ++row) out.codes[static_cast<std::size_t>(row)] = row;
  }
  return out;
}

// The value code of every row of the linked feature and its distinct values, as pandas'
// `factorize(use_na_sentinel=False)` gives them: read through the native table when the
// values are NumPy numbers or truth values, or objects whose present values are all texts
// (the missing value then a NaN of its own, as pandas writes it), else through pandas.
struct LinkedValues {
  std::vector<std::int64_t> codes;
  nb::list uniques;
};

// The value at `row` of a column the native codes were taken over, as pandas' uniques write
// it: a Python number or truth value, a text, or NaN for the missing value.
nb::object unique_value(const datasets::TableColumn& column, std::int64_t row) {
  if (!column.valid(row)) return nb::float_(std::nan(""));
  switch (column.type()) {
    case datasets::ColumnType::kInt64:
      return nb::int_(column.int64(row));
    case datasets::ColumnType::kBool:
      return nb::bool_(column.number(row) != 0.0);
    case datasets::ColumnType::kFloat64:
      return nb::float_(column.float64(row));
    default:
      break;
  }
  const std::string& text = column.dictionary()[static_cast<std::size_t>(column.code(row))];
  return nb::str(text.data(), text.size());
}

LinkedValues linked_values(nb::handle series) {
  LinkedValues out;
  datasets::py::FrameTable table;
  std::optional<SampleCodes> coded;
  // pandas' own text, categorical and nullable types write their missing cells as pandas
  // does, not as NaN: only NumPy-typed columns are coded here.
  if (nb::isinstance(series.attr("dtype"), numpy().attr("dtype"))) {
    try {
      datasets::py::add_columns(table, series);
      const datasets::TableColumn& column = table.table->column(0);
      // Objects other than plain texts, integers beyond 2^53 and date-times are left to pandas.
      if (column.type() != datasets::ColumnType::kCategorical || column.plain_texts()) {
        coded = first_appearance_codes(column);
      }
    } catch (const nb::python_error&) {
      // Values without texts of their own: pandas factorises them below.
    }
  }
  if (!coded) {
    nb::tuple values = common::py::as_tuple(pandas().attr("factorize")(series, "use_na_sentinel"_a = false));
    out.codes = int64_values(values[0]);
    out.uniques = common::py::as_list(values[1]);
    return out;
  }
  out.codes = std::move(coded->codes);
  for (const std::int64_t row : coded->first_rows) out.uniques.append(unique_value(table.table->column(0), row));
  return out;
}

// The record the inference stores: the inferred feature as protected, `privileged_class`
// privileged, the other class index unprivileged, the outcome labels of `current`.
nb::object inferred_bias_params(nb::handle current, nb::handle inferred_feature, nb::handle privileged_class) {
  nb::handle record_type = reinterpret_cast<PyObject*>(Py_TYPE(current.ptr()));
  const config::py::BiasParams given = bias_params_of(current);
  return record_type("protected"_a = inferred_feature, "privileged"_a = privileged_class,
                     "unprivileged"_a = unprivileged_of(privileged_class),
                     "positive_outcome_label"_a = given.positive_outcome_label,
                     "negative_outcome_label"_a = given.negative_outcome_label);
}

}  // namespace

void ProtectedInferenceStep::init(nb::handle self, nb::object inferred_feature, nb::object linked_feature,
                                  nb::object feature_prob_lookup, nb::object feature_key, nb::object class0_prior,
                                  nb::object class1_prior, nb::object privileged_class) {
  ProtectedInferenceStep& step = being_set_up<ProtectedInferenceStep>(self);
  step.inferred_feature = inferred_feature;
  step.linked_feature = linked_feature;
  step.feature_prob_lookup = feature_prob_lookup;
  step.key_feature = feature_key;
  step.class0_prior = class0_prior;
  step.class1_prior = class1_prior;
  step.privileged_class = privileged_class;
  step.unprivileged_class = nb::int_(unprivileged_of(privileged_class));
}

void ProtectedInferenceStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  nb::object store = store_of(pipeline);
  nb::object dataset = store_entry(store, "dataset");
  const ProtectedInferenceStep& step = native<ProtectedInferenceStep>(self);
  Evidence evidence;
  evidence.lookup = step.feature_prob_lookup;
  nb::object inferred = step.inferred_feature;
  nb::object linked = step.linked_feature;
  log.attr("info")("Infering protected feature \"" + common::py::text_of(inferred) + "\" using feature \"" +
                   common::py::text_of(linked) + "\"");
  const RowKeys keys = row_keys(log, dataset, step.key_feature);
  const std::int64_t (&counts)[3] = keys.counts;
  const std::vector<std::int64_t>& key_codes = keys.codes;
  LinkedValues values = linked_values(snapshots::py::ScanDataset(dataset).feature(linked));
  const std::vector<std::int64_t>& value_codes = values.codes;
  if (value_codes.size() != key_codes.size()) {
    throw common::InvalidArgument("the linked feature holds " + std::to_string(value_codes.size()) + " values for " +
                                  std::to_string(key_codes.size()) + " keyed rows");
  }
  const nb::list& uniques = values.uniques;
  const std::size_t value_count = nb::len(uniques);
  std::vector<double> log0(value_count, 0.0);
  std::vector<double> log1(value_count, 0.0);
  std::vector<EvidenceState> states(value_count, EvidenceState::kReady);
  if (keys.keys > 0) {
    nb::object encoder = store_entry(store, "encoder");
    if (!empty_value(encoder) && common::py::sequence_contains(encoder, linked)) {
      evidence.encoder = encoder[linked];
    }
  }
  // Every value is evaluated here; a failure is raised only when the rule reaches it.
  for (std::size_t v = 0; v < value_count; ++v) {
    nb::object decoded;
    try {
      decoded = evidence.decoded(uniques[v]);
    } catch (const nb::python_error&) {
      states[v] = EvidenceState::kDecodeFailed;
      continue;
    }
    try {
      std::tie(log0[v], log1[v]) = evidence.logs(decoded);
    } catch (const nb::python_error&) {
      states[v] = EvidenceState::kLookupFailed;
    }
  }
  KeyEvidence input;
  input.key_codes = key_codes;
  input.keys = keys.keys;
  input.value_codes = value_codes;
  input.log_class0 = log0;
  input.log_class1 = log1;
  input.states = states;
  input.log_prior0 = std::log(nb::cast<double>(nb::float_(step.class0_prior)));
  input.log_prior1 = std::log(nb::cast<double>(nb::float_(step.class1_prior)));
  const KeyClasses result = infer_key_classes(input);
  const char* columns[3] = {"_protected_train", "_protected_valid", "_protected_test"};
  const std::vector<SplitClasses> splits = split_classes(key_codes, counts, result);
  for (int s = 0; s < 3; ++s) {
    if (splits[s].positions.empty()) continue;
    nb::object target = dataset.attr(columns[s]);
    nb::object classes = algorithms::py::int64_array(splits[s].classes);
    if (static_cast<std::int64_t>(splits[s].positions.size()) == counts[s]) {
      // Every row of the split was decided, in order: the whole split at once.
      target.attr("iloc")[nb::slice(nb::none(), nb::none(), nb::none())] = classes;
    } else {
      target.attr("iloc")[algorithms::py::int64_array(splits[s].positions)] = classes;
    }
  }
  if (result.failed_key >= 0) {
    // Raise what the rule met first for that key: decoding, then the lookup.
    const auto v = static_cast<std::size_t>(result.failed_value);
    evidence.logs(evidence.decoded(uniques[v]));
    throw common::InvalidArgument("the evidence of a linked value could not be read");
  }
  set_store_entry(store, "bias_params",
                  inferred_bias_params(store_entry(store, "bias_params"), inferred, step.privileged_class));
}

void InferProtectedDataPipeline::init(nb::handle self, nb::object dataset, nb::object encoder, nb::object bias_params,
                                      nb::object model, nb::object metrics, nb::object store, nb::object steps,
                                      nb::object infer_feature, nb::object linked_feature, nb::object data_key_column,
                                      nb::object feature_prob_lookup, nb::object privileged_class, nb::kwargs extras) {
  if (empty_value(infer_feature)) throw common::InvalidArgument("infer_feature must be specified.");
  if (empty_value(linked_feature)) throw common::InvalidArgument("linked_feature must be specified.");
  if (empty_value(feature_prob_lookup)) {
    throw common::InvalidArgument("feature_prob_lookup (linked likelihoods) must be specified.");
  }
  nb::object refit = extras.contains("refit") ? nb::object(extras["refit"]) : nb::object(nb::bool_(false));
  DataPipeline::init(self, dataset, encoder, bias_params, model, metrics, store, steps, refit, extras);
  nb::object held = Pipeline::get(self, &Pipeline::store);
  set_store_entry(held, "infer_feature", infer_feature);
  set_store_entry(held, "linked_feature", linked_feature);
  set_store_entry(held, "feature_lookup_probs", feature_prob_lookup);
  set_store_entry(held, "data_key_column", data_key_column);
  being_set_up<InferProtectedDataPipeline>(self).privileged_class = privileged_class;
}

void InferProtectedDataPipeline::init_steps(nb::handle self) {
  nb::object current = Pipeline::get(self, &Pipeline::steps);
  if (!current.is_none() && nb::len(current) > 0) return;
  nb::object store = Pipeline::get(self, &Pipeline::store);
  nb::object privileged = native<InferProtectedDataPipeline>(self).privileged_class;
  // The metrics are computed over the inferred classes, so they take the groups of the
  // record the inference will store, not the caller's labels.
  DataPipeline::init_steps(
      self, inferred_bias_params(store_entry(store, "bias_params"), store_entry(store, "infer_feature"), privileged));
  nb::object inference =
      nb::type<ProtectedInferenceStep>()(store_entry(store, "infer_feature"), store_entry(store, "linked_feature"),
                                         store_entry(store, "feature_lookup_probs"),
                                         store_entry(store, "data_key_column"), "privileged_class"_a = privileged);
  Pipeline::get(self, &Pipeline::steps).attr("insert")(0, inference);
}

}  // namespace pellar::core::pipelines::py
