#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// Binding of a call's positional and keyword arguments to a table of declared
// parameters, for the many-parameter operations of the datasets and their builders, with
// the same refusals as a Python function (surplus, unknown, repeated or missing arguments).

/// The default of a declared parameter.
enum class Default {
  kRequired,
  kNone,
  kTrue,
  kFalse,
  kEmptyText,
  kTwo,
  kSplits622,   // (0.6, 0.2, 0.2)
  kSplits820,   // (0.8, 0.2, 0.0)
  kSegmentAll,  // DatasetSegment.ALL
  kFifteen,
};

struct ParameterSpec {
  const char* name;
  Default default_ = Default::kNone;
};

/// A call's arguments bound to the declared parameters.
class BoundArguments {
 public:
  BoundArguments(std::span<const ParameterSpec> parameters, std::vector<nb::object> values, std::vector<bool> given)
      : parameters_(parameters), values_(std::move(values)), given_(std::move(given)) {}

  /// The value of the parameter `name` (its default when it was not passed).
  nb::object operator[](const char* name) const;

  /// Whether the caller passed `name` (none counts as passed).
  bool given(const char* name) const;

 private:
  std::size_t index(const char* name) const;

  std::span<const ParameterSpec> parameters_;
  std::vector<nb::object> values_;
  std::vector<bool> given_;
};

/// The value of a default.
nb::object default_value(Default value);

/// Binds `args` and `kwargs` of a call of `function` to `parameters`.
BoundArguments bind_arguments(const char* function, std::span<const ParameterSpec> parameters, nb::handle args,
                              nb::handle kwargs);

/// An `inspect.Signature` of the parameters, with a leading `cls` when `with_cls`.
nb::object make_signature(std::span<const ParameterSpec> parameters, bool with_cls);

/// A new list (or tuple) of the items of any sequence. (nanobind's `nb::list(x)` would only
/// borrow an attribute accessor or another list.)
inline nb::list list_of(nb::handle sequence) {
  PyObject* list = PySequence_List(sequence.ptr());
  if (list == nullptr) throw nb::python_error();
  return nb::steal<nb::list>(list);
}
inline nb::tuple tuple_of(nb::handle sequence) {
  PyObject* tuple = PySequence_Tuple(sequence.ptr());
  if (tuple == nullptr) throw nb::python_error();
  return nb::steal<nb::tuple>(tuple);
}

/// Whether a Python value is None.
inline bool is_none(nb::handle value) { return value.is_none(); }

}  // namespace pellar::core::datasets::py
