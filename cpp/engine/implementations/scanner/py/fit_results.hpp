#pragma once

#include <unordered_map>
#include <unordered_set>

#include "common/py/nb.hpp"

namespace pellar::engine::implementations::scanner::py {

class CodeScannerResult;

// The results of the fits of models made with their data (statsmodels'): the fit returns a
// new object, which the script binds to a name where a scikit-learn fit's value is the model
// itself. A variable holding the results names the model they were fitted for, over one
// holding the model. One per scanner; what it holds goes with each scan.
class FitResults {
 public:
  /// Notes that `frame` runs the fit of `model` when that is a statsmodels model with a state.
  void fitting(PyFrameObject* frame, nb::handle model, const CodeScannerResult& store);
  /// At any return event: what a noted fit's frame returns stands for its model from then on.
  void returned(PyFrameObject* frame, nb::handle value) {
    if (!fits_.empty()) returned_from_fit(frame, value);
  }
  /// Whether any fit's results are held, so that variables may hold them.
  bool held() const { return !results_.empty(); }
  /// Names the model whose fit's results `value` is by `name`; any other value is left.
  void name(nb::handle name, nb::handle value);
  /// `name` for each variable of a frame's `locals` (a mapping).
  void name_all(nb::handle locals);

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  void returned_from_fit(PyFrameObject* frame, nb::handle value);

  /// The model state of each fit running, by its frame.
  std::unordered_map<const PyFrameObject*, nb::object> fits_;
  struct Held {
    nb::object results;
    nb::object model;
  };
  /// The results returned, by object, kept alive so that no other object takes their place.
  std::unordered_map<const PyObject*, Held> results_;
  /// The model states a variable holding their results named.
  std::unordered_set<const PyObject*> named_by_results_;
};

}  // namespace pellar::engine::implementations::scanner::py
