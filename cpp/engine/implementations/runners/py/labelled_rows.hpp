#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::implementations::runners::py {

// The rows of a scanned table that a test's labels label. Labels carried up the lineage
// name the rows of the table they were cut from (their home: the nearest table above them
// that holds them as a column at their labels); above a step that kept the rows but
// numbered them anew, or reordered them, those labels no longer name the same rows, and the
// rows are found by their values instead.

/// The rows of `features` (the columns a test reads of the table of the scanned state
/// `dataset_state`) that `labels`, the value of the scanned state `label_state`, label, in
/// the labels' order. The labels name rows by their index labels in every table made from
/// their home; in a table above it, the rows that hold the home's labelled rows' values.
/// An array's labels name the rows of the one frame that the scan `scan` recorded beside
/// them (split with them). `features` is returned as it is where nothing names its rows.
nb::object labelled_rows(nb::object features, nb::handle dataset_state, nb::handle labels, nb::handle label_state,
                         nb::handle scan);

}  // namespace pellar::engine::implementations::runners::py
