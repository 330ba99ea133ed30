#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::interfaces::py {

// The query interface of one scan's result. It holds the imports text; the candidate
// lists are empty unless an implementation replaces them; the common ancestors of each
// model's training and validation data are computed at every read through the
// implementation's own `get_models`.
class AbstractCodeScannerResult {
 public:
  AbstractCodeScannerResult() = default;
  virtual ~AbstractCodeScannerResult() = default;

  nb::object imports() const { return imports_; }
  void set_imports(nb::object imports) { imports_ = std::move(imports); }

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object imports_ = nb::str("");
};

/// The lowest common ancestors of every model's training and validation data (`self` is
/// the result object; its `get_models` is looked up so that any implementation applies).
nb::set training_validation_common_ancestors(nb::handle self);

/// The data state that the scan `self` recorded under `object_id`: a stored one, else one
/// that a model of the scan holds as training or validation data; None when neither.
nb::object recorded_data_state(nb::handle self, nb::handle object_id);

}  // namespace pellar::engine::interfaces::py
