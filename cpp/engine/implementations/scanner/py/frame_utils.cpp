#include "engine/implementations/scanner/py/frame_utils.hpp"

#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "common/py/import_cache.hpp"

namespace pellar::engine::implementations::scanner::py {

std::string canonic(const std::string& filename) {
  if (filename.size() >= 2 && filename.front() == '<' && filename.back() == '>') return filename;
  nb::handle path = common::py::cached_module("os").attr("path");
  return nb::cast<std::string>(path.attr("normcase")(path.attr("abspath")(filename)));
}

std::string filename_from_frame(PyFrameObject* frame) {
  nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  std::string name = nb::cast<std::string>(code.attr("co_filename"));
  if (name == FrameConstants::kStringMarker) {
    // Code run from a module's own spec (`runpy`) names its origin there.
    nb::object globals = nb::steal(PyFrame_GetGlobals(frame));
    PyObject* spec = PyDict_Check(globals.ptr()) ? PyDict_GetItemString(globals.ptr(), "__spec__") : nullptr;
    if (spec != nullptr && spec != Py_None) {
      nb::object origin = nb::getattr(spec, "origin", nb::none());
      if (!origin.is_none()) {
        return nb::cast<std::string>(
            nb::str(common::py::cached_module("pathlib").attr("Path")(origin).attr("absolute")()));
      }
    }
    return name;
  }
  return canonic(name);
}

std::string get_code_source(const std::string& filename) {
  nb::object lines = common::py::cached_module("linecache").attr("updatecache")(filename);
  return nb::cast<std::string>(nb::str("").attr("join")(lines));
}

std::string frame_hash_prefix(PyCodeObject* code) {
  std::string prefix = "(";
  prefix += nb::cast<std::string>(nb::repr(nb::handle(code->co_filename)));
  prefix += ", ";
  prefix += nb::cast<std::string>(nb::repr(nb::handle(code->co_name)));
  prefix += ", ";
  prefix += std::to_string(code->co_firstlineno);
  prefix += ", ";
  return prefix;
}

std::string create_hash_from_frame(PyFrameObject* frame, std::uint64_t seed, const std::string& prefix) {
  // The text of the tuple as the interpreter prints it, made without building the tuple.
  nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  std::string text = prefix;
  text += std::to_string(PyFrame_GetLineNumber(frame));
  text += ", ";
  text += std::to_string(PyFrame_GetLasti(frame));
  text += ", ";
  text += std::to_string(reinterpret_cast<std::uintptr_t>(code.ptr()));
  text += ")";
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>(XXH64(text.data(), text.size(), seed)));
  return digits;
}

std::string create_hash_from_frame(PyFrameObject* frame, std::uint64_t seed) {
  nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  return create_hash_from_frame(frame, seed, frame_hash_prefix(reinterpret_cast<PyCodeObject*>(code.ptr())));
}

PyFrameObject* get_back_frame(PyFrameObject* frame) { return PyFrame_GetBack(frame); }

}  // namespace pellar::engine::implementations::scanner::py
