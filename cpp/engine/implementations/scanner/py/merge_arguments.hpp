#pragma once

#include <optional>
#include <unordered_map>

#include "common/py/nb.hpp"
#include "engine/entities/scanner/merge_keys.hpp"

namespace pellar::engine::implementations::scanner::py {

/// The keys of the merge that a returning frame of pandas ran (`DataFrame.merge`, `pd.merge`,
/// `DataFrame.join` of a frame): its key arguments, `how` and the two tables' column and index
/// names read from the frame's variables (`merge_keys`); for `explode` of a frame or series,
/// the explode of that table (`explode_keys`). None for any other frame, and for keys that are
/// not names (arrays) or tables that are not frames. Raises only a KeyboardInterrupt raised
/// while it reads them, as `nb::python_error`.
std::optional<entities::scanner::MergeKeys> merge_keys_of(PyFrameObject* frame);

/// The keys of the merges that the script's statements returned, each kept for its statement
/// (a node of the scan's node objects) in the frame that ran it until the scan ends: a call
/// chained on a merge in the same statement that keeps the merge's rows
/// (`customers.merge(...).fillna(0)`) makes a table of that merge, and its call takes the
/// merge's keys.
class MergeCalls {
 public:
  /// Records on `mapping` (a `FunctionMapping`) the keys of the call whose returning `frame`
  /// gave the table `value` to the statement `node` of `caller`: the call's own, where it is
  /// a merge, else those of the merge the statement returned before in that frame, where the
  /// table has that merge's rows.
  void record(PyFrameObject* frame, PyFrameObject* caller, nb::handle node, nb::handle value, nb::handle mapping);
  void clear() { last_.clear(); }

 private:
  struct Merge {
    PyObject* frame = nullptr;
    entities::scanner::MergeKeys keys;
    Py_ssize_t rows = 0;
  };
  std::unordered_map<PyObject*, Merge> last_;
};

/// Whether the frame runs code of a module of pandas (its globals' `__name__`).
bool runs_pandas(PyFrameObject* frame);

}  // namespace pellar::engine::implementations::scanner::py
