#pragma once

#include <vector>

#include "engine/entities/scanner/py/data_state.hpp"

namespace pellar::engine::entities::scanner::py {

// The concrete data kinds, one per family of user data objects. They add no fields; each
// answers `features`, `dataframe` and the length of its value (functions below).
class DataframeState : public AbstractDataState {};
class NumpyArrayState : public AbstractDataState {
 public:
  /// The names of the columns the array was taken from (None: it keeps its positions), as
  /// last found, and the parents they were found among: found again when those change.
  nb::object taken_names;
  std::vector<const PyObject*> taken_among;
  bool taken_known = false;

  int traverse(visitproc visit, void* arg) const override;
  void clear() override;
};
class PolarsDataFrameState : public AbstractDataState {};
class PolarsLazyDataFrameState : public AbstractDataState {};
class SparkDataFrameState : public AbstractDataState {};
class TensorflowDatasetState : public AbstractDataState {};
class TensorflowTensorState : public AbstractDataState {};

nb::list pandas_features(nb::handle self);
nb::object pandas_dataframe(nb::handle self);
Py_ssize_t pandas_length(nb::handle self);

/// The array's own field names, else the names of the columns it was taken from (a table's
/// columns, read by their values, or those its parent array kept), else its positions.
nb::list numpy_features(nb::handle self);
nb::object numpy_dataframe(nb::handle self);
Py_ssize_t numpy_length(nb::handle self);

nb::list polars_features(nb::handle self);
nb::object polars_dataframe(nb::handle self);
Py_ssize_t polars_length(nb::handle self);

nb::list polars_lazy_features(nb::handle self);
nb::object polars_lazy_dataframe(nb::handle self);
Py_ssize_t polars_lazy_length(nb::handle self);

nb::list spark_features(nb::handle self);
nb::object spark_dataframe(nb::handle self);
Py_ssize_t spark_length(nb::handle self);

nb::list tensorflow_dataset_features(nb::handle self);
nb::object tensorflow_dataset_dataframe(nb::handle self);
Py_ssize_t tensorflow_dataset_length(nb::handle self);

nb::list tensorflow_tensor_features(nb::handle self);
nb::object tensorflow_tensor_dataframe(nb::handle self);
Py_ssize_t tensorflow_tensor_length(nb::handle self);

}  // namespace pellar::engine::entities::scanner::py
