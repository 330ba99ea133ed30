/*
 * Binds a call's arguments to a declared parameter table and describes the same table as a Python
 * signature. bind_arguments places positional values first, then keywords, then fills the gaps
 * from default_value; the result is read by parameter name. BoundArguments only views the table,
 * which must therefore outlive it.
 */
#include "core/datasets/py/call_arguments.hpp"

#include <cstring>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::core::datasets::py {

// The table names a default by enum value and the Python object is made here on use, so declaring
// a table needs no Python objects.
nb::object default_value(Default value) {
  switch (value) {
    case Default::kRequired:
    case Default::kNone:
      return nb::none();
    case Default::kTrue: return nb::bool_(true);
    case Default::kFalse: return nb::bool_(false);
    case Default::kEmptyText: return nb::str("");
    case Default::kTwo: return nb::int_(2);
    case Default::kFifteen: return nb::int_(15);
    case Default::kSplits622: return nb::make_tuple(0.6, 0.2, 0.2);
    case Default::kSplits820: return nb::make_tuple(0.8, 0.2, 0.0);
    case Default::kSegmentAll:
      return nb::module_::import_("pellar_navlet._native.core.datasets.abstract_dataset")
          .attr("DatasetSegment")
          .attr("ALL");
  }
  return nb::none();
}

std::size_t BoundArguments::index(const char* name) const {
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    if (std::strcmp(parameters_[i].name, name) == 0) return i;
  }
  // An undeclared name here is a mistake in the calling C++ code, hence a logic error and not one
  // of the argument refusals.
  throw std::logic_error(std::string("no parameter ") + name);
}

nb::object BoundArguments::operator[](const char* name) const { return values_[index(name)]; }

bool BoundArguments::given(const char* name) const { return given_[index(name)]; }

BoundArguments bind_arguments(const char* function, std::span<const ParameterSpec> parameters, nb::handle args,
                              nb::handle kwargs) {
  std::vector<nb::object> values(parameters.size());
  std::vector<bool> given(parameters.size(), false);
  const std::size_t positional = args.is_valid() && !args.is_none() ? nb::len(args) : 0;
  // This check also keeps the loop below within values, which has one slot per parameter.
  if (positional > parameters.size()) {
    throw common::TypeMismatch(std::string(function) + "() takes " + std::to_string(parameters.size()) +
                               " positional arguments but " + std::to_string(positional) + " were given");
  }
  for (std::size_t i = 0; i < positional; ++i) {
    values[i] = args[nb::int_(i)];
    given[i] = true;
  }
  if (kwargs.is_valid() && !kwargs.is_none()) {
    for (auto [key, value] : nb::borrow<nb::dict>(kwargs)) {
      const std::string name = nb::cast<std::string>(key);
      std::size_t i = 0;
      while (i < parameters.size() && name != parameters[i].name) ++i;
      if (i == parameters.size()) {
        throw common::TypeMismatch(std::string(function) + "() got an unexpected keyword argument '" + name + "'");
      }
      // A dict holds a key once, so a slot already taken here was filled by a positional argument.
      if (given[i]) {
        throw common::TypeMismatch(std::string(function) + "() got multiple values for argument '" + name + "'");
      }
      values[i] = nb::borrow(value);
      given[i] = true;
    }
  }
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // The test is on given, not on the value, so a passed None stays None. For parameters a
    // (required) and b (kTwo), a call with only 1 binds a to 1 and b to 2, and given("b") is
    // false.
    if (given[i]) continue;
    if (parameters[i].default_ == Default::kRequired) {
      throw common::TypeMismatch(std::string(function) + "() missing 1 required argument: '" + parameters[i].name +
                                 "'");
    }
    values[i] = default_value(parameters[i].default_);
  }
  return BoundArguments(parameters, std::move(values), std::move(given));
}

nb::object make_signature(std::span<const ParameterSpec> parameters, bool with_cls) {
  nb::handle inspect = common::py::cached_module("inspect");
  nb::object parameter = inspect.attr("Parameter");
  // This kind matches bind_arguments, which accepts each parameter by position or by name.
  nb::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
  nb::list list;
  if (with_cls) list.append(parameter("cls", kind));
  for (const ParameterSpec& spec : parameters) {
    if (spec.default_ == Default::kRequired) {
      list.append(parameter(spec.name, kind));
    } else {
      // The default comes from the same function that binding uses, so the signature shows what a
      // call gets. inspect refuses a parameter without a default after one that has one, so
      // required parameters must lead the table.
      list.append(parameter(spec.name, kind, nb::arg("default") = default_value(spec.default_)));
    }
  }
  return inspect.attr("Signature")(list);
}

}  // namespace pellar::core::datasets::py
