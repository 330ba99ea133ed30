#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/implementations/scanner/call_names.hpp"
#include "engine/implementations/scanner/py/code_scanner_result.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"

namespace pellar::engine::implementations::scanner::py {

// A table the script writes to a file and reads back: the table read is made from the table
// written. A write counts once the writer has returned (a writer that raised wrote nothing
// that can be trusted), and only for a read of the same resolved file after it; a later
// write of the same file takes the earlier one's place. Both scanners follow files by this
// one rule: they report the writers and readers entered, the writers' returns, and the data
// states made of values returned into the user's lines.
class FileLineage {
 public:
  /// The function stack of a user's frame, as the scanner that reports builds it.
  using StackOf = std::function<nb::object(PyFrameObject*)>;

  /// A writer or reader of the library, `call`, is entered at `frame`: a writer called from
  /// the user's code notes the recorded data state of the table it writes (`self`, at the
  /// stack of the user's calling frame), a reader the file that the value returned into the
  /// user's calling line is read from.
  void called(PyFrameObject* frame, FileCall call, ScannerKernel& kernel, const CodeScannerResult& store,
              const StackOf& stack_of);
  /// The data state `state` is made of a value returned into line `line` of the user's frame
  /// `caller` by the call `mapping` names: a table read from a file the script wrote is made
  /// from the table written there.
  void link_read(nb::handle state, PyFrameObject* caller, long line, nb::handle mapping);

  /// The file a writer or reader entered at `frame` is given (its positional parameter of
  /// `file_path_parameter`, a text or a path object), as `file_key` resolves it against the
  /// working folder; nothing for a buffer, an address, or a parameter the code lacks.
  static std::optional<std::string> file_of(PyFrameObject* frame, const nb::dict& locals, FileCall call);

  /// A writer is entered at `frame`: a write noted for an earlier frame at that address,
  /// whose return was not seen, is dropped.
  void entered(PyFrameObject* frame);
  /// A writer entered at `frame` writes the table whose data state is `table` into `file`.
  void writing(PyFrameObject* frame, std::string file, nb::object table);
  /// The writer entered at `frame` returned; `completed` is false when it raised.
  void written(PyFrameObject* frame, bool completed);
  /// Whether some file holds a table written earlier in the run (a read can then follow one).
  bool any_written() const { return !written_.empty(); }
  /// A reader called from line `line` of the user's frame `caller` reads `file`: the next
  /// table returned into that line is read from it (nothing when no table was written there).
  void reading(PyFrameObject* caller, long line, const std::string& file);
  /// The data state of the table written to the file that a value returned into line `line`
  /// of `caller` was read from, or None; the read is used up.
  nb::object read_into(PyFrameObject* caller, long line);
  /// The user's frame `frame` returned: a read noted for it is dropped.
  void left(PyFrameObject* frame);
  bool reads_pending() const { return !reads_.empty(); }

  int traverse(visitproc visit, void* arg) const;
  /// Forgets everything; what is held goes after the members are empty.
  void clear();

 private:
  struct Writing {
    PyFrameObject* frame;
    std::string file;
    nb::object table;
  };
  struct Reading {
    PyFrameObject* caller;
    long line;
    nb::object table;
  };
  std::vector<Writing> writing_;
  std::unordered_map<std::string, nb::object> written_;
  std::vector<Reading> reads_;
};

}  // namespace pellar::engine::implementations::scanner::py
