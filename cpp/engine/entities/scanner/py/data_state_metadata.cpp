// The metadata records of data states and model states: JSON-ready profiles that the
// daemon and the agents read as dataset metadata.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/category_counts.hpp"
#include "common/py/conversions.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/utils/py/data_utils.hpp"

namespace pellar::engine::entities::scanner::py {
namespace {

// Copies the names into a new list before sorting, so the state's own set stays as it was.
// Python's sort compares the items with each other and raises if two of them have no order.
nb::list sorted_names(const nb::object& names) {
  nb::list result(names);
  result.attr("sort")();
  return result;
}

// Python's `in`, by equality and not identity; an error raised by an item's comparison comes out
// as a C++ exception instead of reading as "absent".
bool contains(nb::handle sequence, nb::handle item) {
  int result = PySequence_Contains(sequence.ptr(), item.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
}

// Calls the column's method `name` only when the column holds a value: with none present the
// statistic is recorded as None and the method isn't run.
nb::object statistic_or_none(nb::handle column, const char* name, bool any_present) {
  if (!any_present) return nb::none();
  return common::py::as_float(column.attr(name)());
}

// Gives None both for None itself and for an object that Python's truth test finds false, so
// `state_id` is read from true objects only.
nb::object id_text_if_present(nb::handle state) {
  if (state.is_none()) return nb::none();
  return common::py::truth(state) ? nb::object(common::py::as_str(state.attr("state_id"))) : nb::object(nb::none());
}

}  // namespace

// Takes the `dataframe` view once and derives the whole record from it, so the row count, the
// column tests and the statistics describe the same table. The view has to answer the pandas
// operations used here: `shape`, `columns`, `iloc` and the column methods.
nb::dict data_state_metadata(nb::handle self) {
  State& state = *as_state(self);
  nb::object view = self.attr("dataframe");
  nb::dict record;
  record["id"] = nb::str(state.state_id());
  // Written as decimal text, since an address can pass 2^53, beyond which JSON readers that hold
  // numbers as doubles lose digits.
  record["object_id"] = nb::str(nb::int_(static_cast<size_t>(state.object_id())));
  record["variable_names"] = sorted_names(state.names_set());
  nb::tuple shape = nb::borrow<nb::tuple>(view.attr("shape"));
  nb::dict table;
  table["number_of_rows"] = nb::int_(nb::len(view));
  table["number_of_columns"] = common::py::as_int(shape[1]);
  record["table"] = table;
  nb::dict columns;
  // The dictionary is shared and not copied, so the entries added to `columns` further down show
  // up in the record.
  record["columns"] = columns;
  if (state.parent_func_mapping.is_valid() && nb::isinstance<FunctionMapping>(state.parent_func_mapping)) {
    record["parent_function"] = nb::cast<FunctionMapping&>(state.parent_func_mapping).metadata_json();
  } else {
    record["parent_function"] = nb::none();
  }

  // The three lists once per record, from the one view; every column is read by position.
  nb::object numerical = numerical_features_of(view);
  // Each column's native counts are taken once, for the categorical test and the entry.
  nb::list labels = common::py::as_list(view.attr("columns"));
  nb::object iloc = view.attr("iloc");
  std::vector<nb::object> column_views;
  ColumnRecords records;
  for (size_t j = 0; j < nb::len(labels); ++j) {
    // Selecting by position gives one column even where two share a label; selecting by label
    // would give a table there. `column_views`, `records`, `labels` and `keys` all run parallel,
    // indexed by the same `j`.
    column_views.push_back(iloc[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)]);
    records.push_back(read_column(column_views.back()));
  }
  nb::object categorical = categorical_features_of(view, self.attr("features"), &records);
  nb::object identifiers = nb::inst_ptr<AbstractDataState>(self)->id_features(self, view);
  nb::list keys = utils::py::unique_label_texts(labels);
  // A column gets at most one kind of detail: an identifier gets neither statistics nor counts, a
  // categorical column gets counts even if it is also numerical, and other numerical columns get
  // min, max, mean and std. Anything else keeps just the dtype, the null and unique counts and the
  // identifier flag.
  for (size_t j = 0; j < nb::len(labels); ++j) {
    nb::handle label = labels[j];
    const nb::object& column = column_views[j];
    nb::dict entry;
    entry["dtype"] = pellar::core::datasets::py::recorded_dtype_name(column.attr("dtype"));
    const std::optional<NumericColumnRecord>& native = records[j].numbers;
    // Native counts are used where the column could be read that way; otherwise pandas counts the
    // nulls and the distinct values.
    if (const std::optional<ColumnCounts>& counts = records[j].counts) {
      entry["number_of_nulls"] = nb::int_(counts->missing);
      entry["number_of_unique"] = nb::int_(counts->distinct);
    } else {
      entry["number_of_nulls"] = common::py::as_int(column.attr("isna")().attr("sum")());
      entry["number_of_unique"] = common::py::as_int(column.attr("nunique")());
    }
    // This test goes by label, so columns that share a label also share the answer, unlike their
    // counts, which are read by position.
    bool is_identifier = contains(identifiers, label);
    entry["is_id_feature"] = nb::bool_(is_identifier);
    bool is_categorical = contains(categorical, label);
    if (contains(numerical, label) && !is_categorical && !is_identifier && native) {
      for (auto [key, value] : {std::pair{"min", native->minimum}, std::pair{"max", native->maximum},
                                std::pair{"mean", native->mean}, std::pair{"std", native->std}}) {
        // With no value present there is no minimum or mean to report, so all four entries become
        // None, as on the pandas path below.
        entry[key] = native->counts.present > 0 ? nb::object(nb::float_(value)) : nb::object(nb::none());
      }
    } else if (contains(numerical, label) && !is_categorical && !is_identifier) {
      // pandas' `count` leaves out missing cells, so a column of nulls alone gives 0 here.
      bool any_present = nb::cast<Py_ssize_t>(column.attr("count")()) > 0;
      entry["min"] = statistic_or_none(column, "min", any_present);
      entry["max"] = statistic_or_none(column, "max", any_present);
      entry["mean"] = statistic_or_none(column, "mean", any_present);
      entry["std"] = statistic_or_none(column, "std", any_present);
    } else if (is_categorical && !is_identifier) {
      nb::dict counts;
      std::optional<std::vector<CategoryCount>> native_counts;
      // The column's values are held as a table of their own, hence column 0 whatever `j` is.
      if (records[j].counts) native_counts = category_counts(records[j].values.table->column(0));
      if (native_counts) {
        for (const CategoryCount& count : *native_counts) {
          // The text is passed with its length, so it needs no terminating zero.
          counts[nb::str(count.text.data(), count.text.size())] = nb::int_(count.rows);
        }
        entry["category_counts"] = counts;
        columns[keys[j]] = entry;
        // The entry was stored just above; going on would count the values a second time through
        // pandas.
        continue;
      }
      // pandas lists each distinct value in the index with its count at the same position: for a,
      // a, b the index is a, b and the numbers are 2, 1. Missing cells are left out by default.
      nb::object value_counts = column.attr("value_counts")();
      nb::list values = common::py::as_list(value_counts.attr("index"));
      nb::list numbers = common::py::as_list(value_counts.attr("tolist")());
      for (size_t k = 0; k < nb::len(values); ++k)
        counts[common::py::as_str(values[k])] = common::py::as_int(numbers[k]);
      entry["category_counts"] = counts;
    }
    columns[keys[j]] = entry;
  }
  return record;
}

// The training pair and each validation pair are recorded by the ids of their states, not by their
// contents. Reading an id here may be what first creates it.
nb::dict model_state_metadata(nb::handle self) {
  ModelState& state = nb::cast<ModelState&>(self);
  nb::dict record;
  record["id"] = nb::str(state.state_id());
  record["object_id"] = nb::str(nb::int_(static_cast<size_t>(state.object_id())));
  record["model"] = nb::str(state.value());
  record["variable_names"] = sorted_names(state.names_set());
  nb::dict training;
  training["features"] = id_text_if_present(state.training_dataset);
  training["labels"] = id_text_if_present(state.training_labels);
  record["training_dataset"] = training;
  nb::list validation;
  nb::list datasets = common::py::as_list(state.validation_dataset);
  nb::list labels = common::py::as_list(state.validation_labels);
  // Datasets and labels are paired by position up to the shorter list: three datasets with two
  // label sets give two entries.
  size_t pairs = std::min(nb::len(datasets), nb::len(labels));
  for (size_t i = 0; i < pairs; ++i) {
    nb::dict entry;
    entry["features"] = common::py::as_str(datasets[i].attr("state_id"));
    entry["labels"] = common::py::as_str(labels[i].attr("state_id"));
    validation.append(entry);
  }
  record["validation_datasets"] = validation;
  return record;
}

}  // namespace pellar::engine::entities::scanner::py
