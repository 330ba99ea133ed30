#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "common/py/nb.hpp"
#include "core/config/py/config_filled_call.hpp"

namespace pellar::core::snapshots::py {

/// The options of one call by name, then the further ones.
nb::kwargs named_options(std::initializer_list<std::pair<const char*, nb::handle>> options,
                         const nb::kwargs& further = {});

/// Sets `function`, a nanobind function that declares the operation's options (its
/// signature is the operation's), as the operation `name` of the class `cls`, documented by
/// `doc` and wrapped so that a configuration section named after it fills the options a
/// call leaves out. By default an option it does not declare is refused, naming those it
/// has (a misspelt option would otherwise be dropped silently, also where the operation
/// shows further named options); `kPass` hands such options on to the operation's `**kwargs`.
void add_declared_operation(nb::handle cls, const char* name, const char* doc, nb::object function,
                            config::py::UndeclaredPolicy policy = config::py::UndeclaredPolicy::kRefuse);

/// The options of one call: all of them by name (a text given for an option that names a
/// list read as that list), and of them the further ones, which the operation does not name.
struct GatheredOptions {
  nb::kwargs all;
  nb::kwargs further;
};

GatheredOptions gathered_options(const char* const* names, std::initializer_list<nb::handle> values,
                                 const nb::kwargs& further);

namespace detail {

template <std::size_t>
using OptionHandle = nb::handle;

template <typename First, bool FurtherOptions, typename Result, typename Body, std::size_t... I, typename... Options>
nb::object declared_function_of(std::index_sequence<I...>, const char* name, const char* doc, Body body,
                                const Options&... options) {
  const std::array<const char*, sizeof...(Options)> names{options.name_...};
  if constexpr (FurtherOptions) {
    return nb::cpp_function(
        [names, body](nb::handle self, First first, OptionHandle<I>... rest, nb::kwargs further) -> Result {
          GatheredOptions gathered = gathered_options(names.data(), {first, rest...}, further);
          return nb::borrow<Result>(body(self, std::move(gathered.all), std::move(gathered.further)));
        },
        nb::name(name), nb::arg("self"), options..., nb::arg("kwargs"), doc);
  } else {
    return nb::cpp_function(
        [names, body](nb::handle self, First first, OptionHandle<I>... rest) -> Result {
          GatheredOptions gathered = gathered_options(names.data(), {first, rest...}, nb::kwargs());
          return nb::borrow<Result>(body(self, std::move(gathered.all), std::move(gathered.further)));
        },
        nb::name(name), nb::arg("self"), options..., doc);
  }
}

}  // namespace detail

/// A nanobind function `name(self, <options>)` (with `FurtherOptions`, also `**kwargs`) for
/// `add_declared_operation`: `options` are its `nb::arg` declarations, with their defaults;
/// the first option's type is `First` (its annotation, e.g. `FloatObject`), the others take
/// any value; its answer is annotated as `Result`. It calls `body(self, all, further)` with
/// the call's `GatheredOptions`.
template <typename First = nb::handle, bool FurtherOptions = false, typename Result = nb::object, typename Body,
          typename... Options>
nb::object declared_function(const char* name, const char* doc, Body body, const Options&... options) {
  static_assert(sizeof...(Options) >= 1, "an operation declared here has at least one option");
  return detail::declared_function_of<First, FurtherOptions, Result>(std::make_index_sequence<sizeof...(Options) - 1>{},
                                                                     name, doc, std::move(body), options...);
}

/// The pipeline-based scan operations of `Snapshot`: segment searches, bias sources and
/// leakage; and those over the data themselves.
void add_pipeline_scan_operations(nb::handle cls);
void add_data_scan_operations(nb::handle cls);

}  // namespace pellar::core::snapshots::py
