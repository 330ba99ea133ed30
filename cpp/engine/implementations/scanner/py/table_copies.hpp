#pragma once

#include <vector>

#include "common/py/nb.hpp"
#include "engine/implementations/scanner/table_copies.hpp"

namespace pellar::engine::implementations::scanner::py {

class CodeScannerResult;
class ScannerKernel;

// The recorded table that an argument of a function of the script continues when pandas'
// `pipe` called the function with a copy of that table (see scanner/table_copies.hpp). Made
// for one call event of the function's frame: the library frames above it are read only when
// one of the function's variables is a pandas table or column that is not recorded itself.
class HandedCopies {
 public:
  HandedCopies(PyFrameObject* frame, ScannerKernel& kernel, const CodeScannerResult& store)
      : frame_(frame), kernel_(kernel), store_(store) {}

  /// Whether a variable of the function may continue a recorded table: a function named
  /// `pipe` called it, it holds a pandas table or column that is not recorded, and a `pipe`
  /// of pandas among the library frames that called it, up to the script's code that called
  /// into them, was called on a recorded table.
  bool any();
  /// The recorded value that the local `value` continues: the value itself when it is
  /// recorded, else the recorded table of a `pipe` frame above of which it is a copy (the
  /// nearest frame's first), else an unset object.
  nb::object recorded(nb::handle value);

  /// The library frames looked through above a function's frame, at most.
  static constexpr int kMaxLibraryFrames = 8;

 private:
  /// pandas' frame and series types, when the script has loaded pandas.
  bool read_types();
  bool is_table(PyObject* value) const;
  bool holds_unrecorded_table();
  void look_above();
  scanner::TableParts parts_of(PyObject* value);

  PyFrameObject* frame_;
  ScannerKernel& kernel_;
  const CodeScannerResult& store_;
  bool typed_ = false;
  nb::object frame_type_;
  nb::object series_type_;
  bool looked_ = false;
  std::vector<nb::object> held_;
  std::vector<scanner::TableParts> parts_;
  std::vector<nb::object> labels_;
};

}  // namespace pellar::engine::implementations::scanner::py
