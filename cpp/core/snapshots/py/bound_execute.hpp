#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/config/py/config_filled_call.hpp"

namespace pellar::core::snapshots::py {

// The `execute` of a scan, declared once with nanobind, and the native body its configured
// call hands the arguments it bound to: the body takes the declared options from them (their
// defaults where left out) and calls the scan's function, so that the arguments are bound
// once. A call nanobind would refuse (an option left out that has no default, None where the
// option takes none, a name the function does not take) goes to the declared function
// itself, which refuses it with nanobind's own message.

/// The declared function and its native body.
struct BoundExecute {
  nb::object function;
  config::py::ConfigFilledCall::NativeBody body;
};

namespace detail {

// One declared parameter: its name, its default (unset: none) and whether it takes None.
struct DeclaredOption {
  const char* name;
  nb::object fallback;
  bool takes_none;
};

inline void add_declared(std::vector<DeclaredOption>& options, const nb::arg& declared) {
  options.push_back({declared.name_, nb::object(), declared.none_});
}
inline void add_declared(std::vector<DeclaredOption>& options, const nb::arg_v& declared) {
  options.push_back({declared.name_, declared.value, declared.none_ || declared.value.is_none()});
}
template <typename Other>
void add_declared(std::vector<DeclaredOption>&, const Other&) {}

template <typename T>
struct ExecuteTraits : ExecuteTraits<decltype(&T::operator())> {};
template <typename R, typename... A>
struct ExecuteTraits<R (*)(A...)> {
  using Arguments = std::tuple<A...>;
};
template <typename C, typename R, typename... A>
struct ExecuteTraits<R (C::*)(A...) const> {
  using Arguments = std::tuple<A...>;
};

template <typename Func>
struct ExecuteShape {
  using Arguments = typename ExecuteTraits<std::decay_t<Func>>::Arguments;
  static constexpr std::size_t kCount = std::tuple_size_v<Arguments>;
  static constexpr bool kFurther =
      kCount > 0 && std::is_same_v<std::tuple_element_t<kCount - 1, Arguments>, nb::kwargs>;
  // The options between the class and the further named options.
  static constexpr std::size_t kOptions = kCount - 1 - (kFurther ? 1 : 0);
};

template <typename Func, std::size_t... I>
nb::object call_bound(const Func& f, nb::handle cls, const std::vector<nb::object>& values, nb::kwargs further,
                      std::index_sequence<I...>) {
  if constexpr (ExecuteShape<Func>::kFurther) {
    return nb::object(f(cls, nb::handle(values[I])..., std::move(further)));
  } else {
    return nb::object(f(cls, nb::handle(values[I])...));
  }
}

}  // namespace detail

/// `execute` declared as `nb::cpp_function(f, extra...)`: `f` takes the class, then one
/// `nb::handle` per declared option, then (optionally) `nb::kwargs`; `extra` declares the
/// class, the options and the catch-all, in that order (and the name, the `nb::kw_only()`
/// marker, documentation).
template <typename Func, typename... Extra>
BoundExecute bound_execute(Func f, const Extra&... extra) {
  using Shape = detail::ExecuteShape<Func>;
  std::vector<detail::DeclaredOption> declared;
  (detail::add_declared(declared, extra), ...);
  nb::object function = nb::cpp_function(f, extra...);
  if (declared.size() != Shape::kCount) return {std::move(function), {}};
  // The class's and the catch-all's declarations are not options.
  std::vector<detail::DeclaredOption> options(declared.begin() + 1, declared.begin() + 1 + Shape::kOptions);
  nb::object declared_function = function;
  auto body = [f, options = std::move(options), declared_function](nb::kwargs argv) -> nb::object {
    auto refused = [&] { return declared_function(**argv); };
    if (!argv.contains("cls")) return refused();
    std::vector<nb::object> values;
    values.reserve(options.size());
    for (const detail::DeclaredOption& option : options) {
      nb::object value;
      if (argv.contains(option.name)) {
        value = argv[option.name];
      } else if (option.fallback.is_valid()) {
        value = option.fallback;
      } else {
        return refused();
      }
      if (value.is_none() && !option.takes_none) return refused();
      values.push_back(std::move(value));
    }
    nb::kwargs further;
    for (auto [key, value] : argv) {
      if (!nb::isinstance<nb::str>(key)) return refused();
      bool taken = key.equal(nb::str("cls"));
      for (const detail::DeclaredOption& option : options) taken = taken || key.equal(nb::str(option.name));
      if (!taken) further[key] = value;
    }
    if (!Shape::kFurther && further.size() > 0) return refused();
    return detail::call_bound(f, argv["cls"], values, std::move(further), std::make_index_sequence<Shape::kOptions>());
  };
  return {std::move(function), std::move(body)};
}

}  // namespace pellar::core::snapshots::py
