#include "core/pipelines/py/resampling_steps.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/pipelines/py/identify_pipelines.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/pipelines/resampling.hpp"
#include "core/pipelines/segment_labelling.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

nb::handle numpy() { return common::py::cached_module("numpy"); }

// The positions numpy's generator picks with replacement, as its `choice` over a cell would.
CellPicker numpy_picker(nb::handle random_seed) {
  nb::object generator = numpy().attr("random").attr("default_rng")("seed"_a = random_seed);
  return [generator](std::size_t population, std::int64_t size) {
    return int64_values(generator.attr("integers")(0, population, size, "dtype"_a = "int64"));
  };
}

// The drawn positions (within the segment) of the four cells of a segment's rows, in the
// cell order, from the outcome and group flags of the source rows.
std::array<std::vector<std::int64_t>, 4> drawn_cells(std::span<const std::int64_t> segment,
                                                     std::span<const std::uint8_t> flags, nb::handle ratio,
                                                     nb::handle random_seed) {
  return resampled_cells(segment_cells(segment, flags), nb::cast<double>(nb::float_(ratio)), numpy_picker(random_seed));
}

// The outcome and group flags of `length` rows.
std::vector<std::uint8_t> label_group_flags(nb::handle y, nb::handle p, const BiasLabels& labels, std::size_t length) {
  std::vector<std::uint8_t> flags(length, 0);
  add_label_group_flags(y, p, labels, flags);
  return flags;
}

nb::tuple cell_arrays(const std::array<std::vector<std::int64_t>, 4>& cells) {
  return nb::make_tuple(positions_array(cells[0]), positions_array(cells[1]), positions_array(cells[2]),
                        positions_array(cells[3]));
}

// The source rows of a resampling: the training split, or the validation split when the
// dataset has no training rows. The label and group are read as plain arrays; the features
// stay the split's own table, so that the drawn rows keep each column's dtype.
struct SourceRows {
  nb::object features, target, protected_values;
};

SourceRows source_rows(const BiasDataset& dataset) {
  const Split split = dataset.segmented_split();
  auto array = [&](nb::handle part) { return numpy().attr("asarray")(part); };
  return {dataset.kept_features(split), array(dataset.target(split)), array(dataset.protected_values(split))};
}

// The drawn rows of the source features, numbered from 0 and named as the dataset names its
// features: a frame's rows keep their columns' dtypes (nullable numbers, categoricals, dates),
// which one array of a common type would turn into objects.
nb::object drawn_features(const BiasDataset& dataset, nb::handle features, nb::handle at) {
  nb::handle pandas = common::py::cached_module("pandas");
  if (nb::isinstance(features, pandas.attr("DataFrame"))) {
    nb::object rows = features.attr("iloc")[at].attr("reset_index")("drop"_a = true);
    return rows.attr("set_axis")(dataset.kept_feature_names(), "axis"_a = 1);
  }
  return pandas.attr("DataFrame")(numpy().attr("asarray")(features)[at], "columns"_a = dataset.kept_feature_names());
}

// Which segments a resampling step takes, and how it reports the cases without any.
enum class Choice { kUnbiased, kBiased, kCustom };

struct Variant {
  Choice choice;
  const char* step;
  const char* tag;
};

constexpr Variant kUnbiased{Choice::kUnbiased, "ResampleUnbiasedSegmentsStep", "Repair - Resample unbiased groups"};
constexpr Variant kBiased{Choice::kBiased, "ResampleBiasedSegmentsStep", "Repair - Resample biased groups"};
constexpr Variant kCustom{Choice::kCustom, "ResampleCustomSegmentsStep", "Repair - Resample user-defined groups"};

// The values of `labels` when it holds Python integers only (as a labelling numbers its
// segments), else nothing.
std::optional<std::vector<std::int64_t>> integer_labels(nb::handle labels) {
  std::vector<std::int64_t> values;
  for (nb::handle label : labels) {
    if (!PyLong_CheckExact(label.ptr())) return std::nullopt;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(label.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    if (value == -1 && PyErr_Occurred()) throw nb::python_error();
    values.push_back(value);
  }
  return values;
}

// The labels that were not flagged, once each, in the order the labelling listed them, so
// runs repeat across processes: by their values when both listings are integers (and the
// flagged ones a list or tuple, whose `in` is equality), else by Python's `in`.
nb::list unflagged(nb::handle all, nb::handle flagged) {
  nb::list listed = common::py::as_list(all);
  const bool plain = PyList_CheckExact(flagged.ptr()) || PyTuple_CheckExact(flagged.ptr());
  if (const auto labels = integer_labels(listed); labels && plain) {
    if (const auto flags = integer_labels(flagged)) {
      nb::list taken;
      for (const std::size_t at : unflagged_labels(*labels, *flags)) taken.append(listed[at]);
      return taken;
    }
  }
  nb::list taken;
  for (nb::handle label : listed) {
    if (!common::py::sequence_contains(flagged, label) && !common::py::sequence_contains(taken, label)) {
      taken.append(label);
    }
  }
  return taken;
}

// The labels of `feature_list`, computed from the store when the step holds none; false when
// the store lacks what the computation needs (logged).
bool chosen_labels(nb::object& labels, nb::handle store, nb::handle log, const Variant& variant) {
  if (!labels.is_none()) return true;
  try {
    if (variant.choice == Choice::kBiased) {
      labels = store_entry(store, "biased_segment_labels");
      return true;
    }
    nb::object all = store_entry(store, "all_segment_labels");
    nb::object biased = store_entry(store, "biased_segment_labels");
    labels = unflagged(all, biased);
    return true;
  } catch (nb::python_error& error) {
    if (!is_attribute_error(error)) throw;
    if (variant.choice == Choice::kBiased) {
      log.attr("error")(
          "failed to retrieve a list of biased segments from pipeline.store.biased_segment_labels "
          "during step ResampleBiasedSegmentsStep",
          "exc_info"_a = common::py::exception_value(error));
    } else {
      log.attr("exception")(
          "failed to retrieve a list of all segment labels from pipeline.store.all_segment_labels and a list of "
          "biased segments from pipeline.store.biased_segment_labels during step ResampleUnbiasedSegmentsStep",
          "exc_info"_a = common::py::exception_value(error));
    }
    return false;
  }
}

// A new bias dataset of the given parts, with the history, protected name, target name, id
// and date features of `parent` (its parts hold every feature column of the parent's). The
// target keeps the parent's name, the name its series carry: under another name the dataset
// would not find its own target, and no scan or snapshot of it could run.
nb::object repaired_dataset(const BiasDataset& parent, nb::handle x_train_r, nb::handle y_train_r,
                            nb::handle protected_train_r, nb::handle x_valid_r, nb::handle y_valid_r,
                            nb::handle protected_valid_r, nb::handle x_test_r, nb::handle protected_test_r,
                            nb::handle y_test_r, nb::handle col, nb::handle name) {
  return nb::type<datasets::py::BiasPandasDataset>()(
      "x_train"_a = x_train_r, "y_train"_a = y_train_r, "protected_train"_a = protected_train_r,
      "x_valid"_a = x_valid_r, "y_valid"_a = y_valid_r, "protected_valid"_a = protected_valid_r, "x_test"_a = x_test_r,
      "y_test"_a = y_test_r, "protected_test"_a = protected_test_r, "col"_a = col, "history"_a = parent.history(),
      "protected_name"_a = parent.protected_name(), "target_name"_a = parent.target_name(),
      "id_features"_a = parent.id_features(), "date_features"_a = parent.date_features(), "name"_a = name);
}

// The repaired dataset of the drawn source rows, with the dataset's other splits.
nb::object repaired_from(const BiasDataset& dataset, const SourceRows& rows, std::span<const std::int64_t> order,
                         const char* step) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object at = positions_array(order);
  nb::object x = drawn_features(dataset, rows.features, at);
  nb::object y = pandas.attr("Series")(rows.target[at], "name"_a = dataset.target_name());
  nb::object p = pandas.attr("Series")(rows.protected_values[at], "name"_a = dataset.protected_name());
  return repaired_dataset(dataset, x, y, p, dataset.kept_features(Split::kValidation),
                          dataset.target(Split::kValidation), dataset.protected_values(Split::kValidation),
                          dataset.kept_features(Split::kTesting), dataset.protected_values(Split::kTesting),
                          dataset.target(Split::kTesting), dataset.col(), nb::str(step));
}

// A resampling step's settings: the segment labels (computed and kept on the first run when
// the step holds none) or the user's masks.
struct Settings {
  nb::object ratio;
  nb::object* labels = nullptr;
  nb::object masks;
};

void resample_segments(const Settings& settings, nb::handle log, nb::handle pipeline, const Variant& variant) {
  nb::object store = store_of(pipeline);
  record_threshold(store, variant.step, "ratio_resample", settings.ratio);
  PipelineCalls(pipeline).add_tag(nb::str(variant.tag));
  const BiasLabels labels = bias_labels(store_entry(store, "bias_params"));
  if (variant.choice != Choice::kCustom && !chosen_labels(*settings.labels, store, log, variant)) return;
  // The drawn rows of every segment as positions in the source split, gathered once at the end.
  std::vector<std::int64_t> order;
  nb::dict positions;
  if (variant.choice == Choice::kBiased) {
    log.attr("info")(nb::str("Biased Segments = ") + nb::str(common::py::as_list(*settings.labels)));
  }
  const BiasDataset dataset(store_entry(store, "dataset"));
  const SourceRows rows = source_rows(dataset);
  const std::size_t length = nb::len(rows.target);
  // The flags of the source rows, read when the first segment is drawn.
  std::optional<std::vector<std::uint8_t>> flags;
  auto resample = [&](nb::handle label, nb::handle mask_values) {
    if (nb::len(mask_values) != length) {
      throw nb::index_error(("the mask of segment " + nb::cast<std::string>(nb::str(label)) + " has " +
                             std::to_string(nb::len(mask_values)) + " entries but the source split has " +
                             std::to_string(length) + " rows")
                                .c_str());
    }
    if (!flags) flags = label_group_flags(rows.target, rows.protected_values, labels, length);
    const std::vector<std::int64_t> segment = mask_positions(mask_values);
    const auto cells = drawn_cells(segment, *flags, settings.ratio, pipeline.attr("random_seed"));
    const std::vector<std::int64_t> drawn = drawn_order(cells, segment);
    order.insert(order.end(), drawn.begin(), drawn.end());
    positions[label] = cell_arrays(cells);
  };
  if (variant.choice == Choice::kCustom) {
    nb::handle masks = settings.masks;
    for (nb::handle name : masks) {
      nb::object mask = masks[name];
      if (nb::len(mask) != length) {
        // One wording for a mask that is shorter or longer than the source split.
        log.attr("warning")("Length of mask for segment is shorter than the length of the training dataset");
        continue;
      }
      resample(name, mask);
    }
  } else {
    for (nb::handle label : nb::object(*settings.labels)) {
      nb::object masks;
      try {
        masks = store_entry(store, "segment_masks");
      } catch (nb::python_error& error) {
        if (!is_attribute_error(error)) throw;
        log.attr(variant.choice == Choice::kBiased ? "error" : "exception")(
            std::string("Failed to resample segment during ") + variant.step +
                " because there is no mask to define it in pipeline.store.segment_masks[seg]",
            "exc_info"_a = common::py::exception_value(error));
        continue;
      }
      resample(label, masks[label]);
    }
  }
  // No segment drawn, no repaired dataset.
  if (nb::len(positions) == 0) return;
  store_default(store, "repaired_datasets", nb::list());
  store_entry(store, "repaired_datasets").attr("append")(repaired_from(dataset, rows, order, variant.step));
  set_store_entry(store, "resampling_indx", positions);
}

}  // namespace

nb::tuple resample_group(nb::handle data, nb::handle label, nb::handle protected_values, nb::handle positive_outcome,
                         nb::handle negative_outcome, nb::handle privileged, nb::handle unprivileged, nb::handle ratio,
                         nb::handle random_seed) {
  nb::object x = numpy().attr("asarray")(data);
  nb::object y = numpy().attr("asarray")(label);
  nb::object p = numpy().attr("asarray")(protected_values);
  const BiasLabels labels{nb::borrow(positive_outcome), nb::borrow(negative_outcome), nb::borrow(privileged),
                          nb::borrow(unprivileged)};
  const std::vector<std::uint8_t> flags = label_group_flags(y, p, labels, nb::len(y));
  std::vector<std::int64_t> rows(flags.size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::int64_t>(i);
  const auto cells = drawn_cells(rows, flags, ratio, random_seed);
  nb::object order = positions_array(drawn_order(cells, rows));
  return nb::make_tuple(x[order], y[order], p[order], cell_arrays(cells));
}

nb::object make_repaired_dataset(nb::handle parent_dataset, nb::handle x_train_r, nb::handle y_train_r,
                                 nb::handle protected_train_r, nb::handle x_valid_r, nb::handle y_valid_r,
                                 nb::handle protected_valid_r, nb::handle x_test_r, nb::handle protected_test_r,
                                 nb::handle y_test_r, nb::handle col, nb::handle name) {
  return repaired_dataset(BiasDataset(parent_dataset), x_train_r, y_train_r, protected_train_r, x_valid_r, y_valid_r,
                          protected_valid_r, x_test_r, protected_test_r, y_test_r, col, name);
}

template <ListedSegments Which>
void ResampleListedSegmentsStep<Which>::init(nb::handle self, nb::object ratio_resample, nb::object feature_list) {
  Step::check_concrete(self);
  ResampleListedSegmentsStep& step = being_set_up<ResampleListedSegmentsStep>(self);
  step.ratio_resample = std::move(ratio_resample);
  step.feature_list = std::move(feature_list);
}

template <ListedSegments Which>
void ResampleListedSegmentsStep<Which>::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  ResampleListedSegmentsStep& step = native<ResampleListedSegmentsStep>(self);
  resample_segments(Settings{step.ratio_resample, &step.feature_list, nb::none()}, log, pipeline,
                    Which == ListedSegments::kBiased ? kBiased : kUnbiased);
}

template class ResampleListedSegmentsStep<ListedSegments::kUnbiased>;
template class ResampleListedSegmentsStep<ListedSegments::kBiased>;

void ResampleCustomSegmentsStep::init(nb::handle self, nb::object ratio_resample, nb::object segment_masks) {
  Step::check_concrete(self);
  ResampleCustomSegmentsStep& step = being_set_up<ResampleCustomSegmentsStep>(self);
  step.ratio_resample = std::move(ratio_resample);
  step.segment_masks = std::move(segment_masks);
}

void ResampleCustomSegmentsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  const ResampleCustomSegmentsStep& step = native<ResampleCustomSegmentsStep>(self);
  resample_segments(Settings{step.ratio_resample, nullptr, step.segment_masks}, log, pipeline, kCustom);
}

void RepairResamplePipeline::init(nb::handle self, nb::object pipeline, nb::object steps, nb::object store,
                                  nb::object debias_metrics, nb::object random_seed, nb::kwargs kwargs) {
  RepairResamplePipeline& repair = being_set_up<RepairResamplePipeline>(self);
  repair.debias_metrics = std::move(debias_metrics);
  repair.random_seed = std::move(random_seed);
  nb::object list = steps;
  if (!common::py::truth(steps)) {
    nb::list defaults;
    defaults.append(nb::type<ResampleUnbiasedSegmentsStep>()(1, nb::none()));
    list = defaults;
  }
  initialize_over_parent(self, pipeline, store, list, kwargs);
}

}  // namespace pellar::core::pipelines::py
