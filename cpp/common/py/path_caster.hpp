#pragma once

// A `str` or `os.PathLike` read as a `std::filesystem::path`, and a path given back as a
// `pathlib.Path`: the one caster of that type in the Python-facing layer, in place of
// nanobind's <nanobind/stl/filesystem.h>, whose copy of the path's text inside its `noexcept`
// conversion ended the process when the memory left could not hold it. Here a copy that fails
// raises MemoryError where the value is taken (common/py/checked_copy.hpp).

#include <Python.h>
#include <nanobind/nanobind.h>

#include <filesystem>
#include <new>

#include "common/py/checked_copy.hpp"
#include "common/py/import_cache.hpp"

namespace nanobind::detail {

template <>
struct type_caster<std::filesystem::path>
    : checked_copy_caster<type_caster<std::filesystem::path>, std::filesystem::path> {
  using checked_copy_caster::from_cpp;
  static constexpr auto Name = io_name("str | os.PathLike", "pathlib.Path");

  bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
    out_of_memory = false;
    // The file system's bytes of the path, as `os.fsencode(os.fspath(src))` gives them.
    PyObject* native = nullptr;
    PyObject* text = PyOS_FSPath(src.ptr());
    const bool encoded = text != nullptr && PyUnicode_FSConverter(text, &native) != 0;
    Py_XDECREF(text);
    const char* bytes = encoded ? PyBytes_AsString(native) : nullptr;
    bool success = bytes != nullptr;
    if (success) {
      try {
        value.assign(bytes, bytes + PyBytes_GET_SIZE(native));
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      } catch (...) {
        success = false;
      }
    } else {
      // Not a path, or one whose bytes Python could not allocate.
      out_of_memory = refused_for_memory();
    }
    Py_XDECREF(native);
    return success || out_of_memory;
  }

  static handle from_cpp(const std::filesystem::path& path, rv_policy, cleanup_list*) noexcept {
    const std::string& native = path.native();
    object text = steal(PyUnicode_DecodeFSDefaultAndSize(native.c_str(), static_cast<Py_ssize_t>(native.size())));
    if (!text.is_valid()) return handle();
    try {
      return pellar::common::py::cached_module("pathlib").attr("Path")(text).release();
    } catch (...) {
      restore_as_python_error("A path could not be given to Python.");
    }
    return handle();
  }
};

}  // namespace nanobind::detail
