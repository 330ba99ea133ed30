#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "common/py/nb.hpp"
#include "core/config/py/config_filled_call.hpp"

namespace pellar::core::snapshots::py {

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

/// An option declared by `arg` whose value nanobind converts to `T` and names as `T` in the
/// signature (e.g. `FloatObject`: `float`); an option given by its `nb::arg` alone takes any value.
template <typename T, typename Arg>
struct TypedOption {
  Arg arg;
};

template <typename T, typename Arg>
TypedOption<T, Arg> typed_option(Arg arg) {
  return {std::move(arg)};
}

namespace detail {

template <typename... T>
struct Types {};

// What one declared option adds to the function: the parameters it takes (none for the
// `nb::kw_only()` marker, after which options are named only) and its declaration.
template <typename Option>
struct OptionTraits {
  using Parameters = Types<nb::handle>;
  static const Option& declaration(const Option& option) { return option; }
};

template <>
struct OptionTraits<nb::kw_only> {
  using Parameters = Types<>;
  static const nb::kw_only& declaration(const nb::kw_only& marker) { return marker; }
};

template <typename T, typename Arg>
struct OptionTraits<TypedOption<T, Arg>> {
  using Parameters = Types<T>;
  static const Arg& declaration(const TypedOption<T, Arg>& option) { return option.arg; }
};

template <typename... Lists>
struct Joined;

template <typename... A>
struct Joined<Types<A...>> {
  using type = Types<A...>;
};

template <typename... A, typename... B, typename... Rest>
struct Joined<Types<A...>, Types<B...>, Rest...> {
  using type = typename Joined<Types<A..., B...>, Rest...>::type;
};

template <typename... Options>
using ParametersOf = typename Joined<Types<>, typename OptionTraits<Options>::Parameters...>::type;

// The names of the options that take a parameter, in their order.
template <std::size_t N, typename... Options>
std::array<const char*, N> option_names(const Options&... options) {
  std::array<const char*, N> names{};
  std::size_t at = 0;
  const auto add = [&](const auto& option) {
    using Option = std::decay_t<decltype(option)>;
    if constexpr (!std::is_same_v<Option, nb::kw_only>) names[at++] = OptionTraits<Option>::declaration(option).name_;
  };
  (add(options), ...);
  return names;
}

/// Refuses, before any scan is stored, a scan operation `name` of a library snapshot that
/// holds no dataset (one read back from the library database keeps its records, not its data).
void refuse_scan_without_dataset(nb::handle self, const char* name);

template <bool FurtherOptions, typename Result, typename Body, typename... Parameters, typename... Options>
nb::object declared_function_of(Types<Parameters...>, const char* name, const char* doc, Body body,
                                const Options&... options) {
  static_assert(sizeof...(Parameters) >= 1, "an operation declared here has at least one option");
  const auto names = option_names<sizeof...(Parameters)>(options...);
  if constexpr (FurtherOptions) {
    return nb::cpp_function(
        [name, names, body](nb::handle self, Parameters... values, nb::kwargs further) -> Result {
          refuse_scan_without_dataset(self, name);
          GatheredOptions gathered = gathered_options(names.data(), {nb::handle(values)...}, further);
          return nb::borrow<Result>(body(self, std::move(gathered.all), std::move(gathered.further)));
        },
        nb::name(name), nb::arg("self"), OptionTraits<Options>::declaration(options)..., nb::arg("kwargs"), doc);
  } else {
    return nb::cpp_function(
        [name, names, body](nb::handle self, Parameters... values) -> Result {
          refuse_scan_without_dataset(self, name);
          GatheredOptions gathered = gathered_options(names.data(), {nb::handle(values)...}, nb::kwargs());
          return nb::borrow<Result>(body(self, std::move(gathered.all), std::move(gathered.further)));
        },
        nb::name(name), nb::arg("self"), OptionTraits<Options>::declaration(options)..., doc);
  }
}

}  // namespace detail

/// A nanobind function `name(self, <options>)` (with `FurtherOptions`, also `**kwargs`) for
/// `add_declared_operation`: `options` are its `nb::arg` declarations, with their defaults,
/// each taking any value unless given as a `typed_option`, and `nb::kw_only()` where the
/// options after it are named only; its answer is annotated as `Result`. It calls
/// `body(self, all, further)` with the call's `GatheredOptions`.
template <bool FurtherOptions = false, typename Result = nb::object, typename Body, typename... Options>
nb::object declared_function(const char* name, const char* doc, Body body, const Options&... options) {
  return detail::declared_function_of<FurtherOptions, Result>(detail::ParametersOf<Options...>{}, name, doc,
                                                              std::move(body), options...);
}

/// The pipeline-based scan operations of `Snapshot`: segment searches, bias sources and
/// leakage; and those over the data themselves.
void add_pipeline_scan_operations(nb::handle cls);
void add_data_scan_operations(nb::handle cls);

}  // namespace pellar::core::snapshots::py
