#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <utility>

#include "common/py/nb.hpp"
#include "core/snapshots/py/bound_execute.hpp"

namespace pellar::core::snapshots::py {

// The `execute` of a scan class, declared once with nanobind: its options are named only,
// and the scan's own body takes them all by name, with the further ones beside them.

/// The body of a declared `execute`: `cls`, every option and the further ones, by name.
using ExecuteRun = std::function<nb::object(nb::kwargs)>;

namespace detail {

template <std::size_t>
using ExecuteOptionHandle = nb::handle;

template <std::size_t... I, typename... Options>
BoundExecute execute_declaration_of(std::index_sequence<I...>, const char* further_name, ExecuteRun run,
                                    const Options&... options) {
  const std::array<const char*, sizeof...(Options)> names{options.name_...};
  return bound_execute(
      [names, run = std::move(run)](nb::handle cls, ExecuteOptionHandle<I>... values, nb::kwargs further) {
        nb::kwargs all;
        all["cls"] = cls;
        ((all[names[I]] = values), ...);
        for (auto [key, value] : further) all[key] = value;
        return run(std::move(all));
      },
      nb::name("execute"), nb::arg("cls"), nb::kw_only(), options..., nb::arg(further_name));
}

}  // namespace detail

/// A nanobind function `execute(cls, *, <options>, **<further_name>)`, `options` being its
/// `nb::arg` declarations with their defaults; called, it hands everything to `run` by name.
template <typename... Options>
nb::object execute_declaration(const char* further_name, ExecuteRun run, const Options&... options) {
  return detail::execute_declaration_of(std::index_sequence_for<Options...>{}, further_name, std::move(run), options...)
      .function;
}

/// The same function with the native body that its configured call binds the arguments for once.
template <typename... Options>
BoundExecute bound_execute_declaration(const char* further_name, ExecuteRun run, const Options&... options) {
  return detail::execute_declaration_of(std::index_sequence_for<Options...>{}, further_name, std::move(run),
                                        options...);
}

}  // namespace pellar::core::snapshots::py
