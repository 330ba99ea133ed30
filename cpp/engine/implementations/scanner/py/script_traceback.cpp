#include "engine/implementations/scanner/py/script_traceback.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/interfaces/py/scan_error_record.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"
#include "engine/implementations/scanner/script_exit.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

struct Script {
  nb::handle globals;
  nb::object path;
  nb::list lines;
  nb::handle frame_summary;
};

nb::object code_file(nb::handle frame) { return frame.attr("f_code").attr("co_filename"); }

bool named(nb::handle file, const char* name) {
  return nb::isinstance<nb::str>(file) && nb::str(file).equal(nb::str(name));
}

/// Renames the script's frames in the formatted stack of `summary` (one entry for each entry
/// of `exc`'s traceback that the interpreter prints, in its order) and drops the scan's own;
/// then does the same for the exceptions chained to `exc`, whose formatted forms hang on
/// `summary` as they hang on it.
void rename(nb::handle summary, nb::handle exc, const Script& script) {
  if (summary.is_none() || exc.is_none()) return;
  nb::object stack = summary.attr("stack");
  nb::list kept;
  // The formatted stack holds the innermost entries of the traceback, as the interpreter
  // prints them.
  nb::object entry = interfaces::py::printed_traceback(exc.attr("__traceback__"));
  for (nb::handle frame_summary : stack) {
    nb::object frame = entry.is_none() ? nb::none() : nb::object(entry.attr("tb_frame"));
    if (!entry.is_none()) entry = entry.attr("tb_next");
    if (frame.is_none()) {
      kept.append(frame_summary);
      continue;
    }
    nb::object file = code_file(frame);
    if (named(file, ScannerKernel::kRunFile)) continue;
    if (!named(file, FrameConstants::kStringMarker) || runs_other_text(frame, script.globals)) {
      kept.append(frame_summary);
      continue;
    }
    nb::object lineno = frame_summary.attr("lineno");
    nb::object line = nb::str("");
    if (nb::isinstance<nb::int_>(lineno)) {
      const long number = nb::cast<long>(lineno);
      if (number >= 1 && number <= static_cast<long>(nb::len(script.lines))) line = script.lines[number - 1];
    }
    kept.append(script.frame_summary(script.path, lineno, frame_summary.attr("name"), nb::arg("lookup_line") = false,
                                     nb::arg("line") = line, nb::arg("end_lineno") = frame_summary.attr("end_lineno"),
                                     nb::arg("colno") = frame_summary.attr("colno"),
                                     nb::arg("end_colno") = frame_summary.attr("end_colno")));
  }
  stack.attr("clear")();
  stack.attr("extend")(kept);
  rename(summary.attr("__cause__"), exc.attr("__cause__"), script);
  rename(summary.attr("__context__"), exc.attr("__context__"), script);
  nb::object groups = nb::getattr(summary, "exceptions", nb::none());
  nb::object members = nb::getattr(exc, "exceptions", nb::none());
  if (groups.is_none() || members.is_none()) return;
  const size_t count = std::min(nb::len(groups), nb::len(members));
  for (size_t i = 0; i < count; ++i) rename(groups[i], members[i], script);
}

}  // namespace

bool runs_other_text(nb::handle frame, nb::handle script_globals) {
  return named(code_file(frame), FrameConstants::kStringMarker) && !frame.attr("f_globals").is(script_globals);
}

nb::object script_traceback(nb::handle exc, nb::handle script_globals, nb::handle source) {
  if (!nb::isinstance<nb::dict>(script_globals) || !nb::isinstance<nb::str>(source)) return nb::none();
  nb::dict globals = nb::borrow<nb::dict>(script_globals);
  if (!globals.contains("__file__")) return nb::none();
  nb::object path = globals["__file__"];
  if (!nb::isinstance<nb::str>(path) || nb::len(path) == 0) return nb::none();
  try {
    nb::handle traceback = common::py::cached_module("traceback");
    // Each line keeps its end, as the interpreter's cache of source lines holds it.
    Script script{script_globals, path, nb::list(source.attr("splitlines")(true)), traceback.attr("FrameSummary")};
    nb::object summary = traceback.attr("TracebackException")(
        exc.type(), exc, interfaces::py::printed_traceback(exc.attr("__traceback__")),
        nb::arg("limit") = -interfaces::py::kPrintedTracebackEntries);
    rename(summary, exc, script);
    return nb::str("\n").attr("join")(summary.attr("format")());
  } catch (const std::exception&) {
    // The record keeps the interpreter's own formatting.
    return nb::none();
  }
}

bool ScannerKernel::clean_exit(nb::handle exit) {
  nb::object status = exit.attr("code");
  if (status.is_none()) return true;
  if (PyLong_Check(status.ptr())) {
    const long value = PyLong_AsLong(status.ptr());
    if (value == 0 && PyErr_Occurred() == nullptr) return true;
    PyErr_Clear();
  }
  return false;
}

nb::str ScannerKernel::exit_message(nb::handle exit) {
  nb::object status = exit.attr("code");
  std::optional<long long> number;
  if (PyLong_Check(status.ptr())) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(status.ptr(), &overflow);
    if (overflow == 0 && PyErr_Occurred() == nullptr) number = value;
    PyErr_Clear();
  }
  // Anything but a number the interpreter prints, as `str` of the exit gives it.
  const std::string printed =
      number ? std::string() : common::py::printable_utf8(interfaces::py::exception_message(exit));
  return common::py::str_from_utf8(scanner::exit_status_text(number, printed));
}

}  // namespace pellar::engine::implementations::scanner::py
