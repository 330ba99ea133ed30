#pragma once

#include <initializer_list>
#include <string>

#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// The check every scan makes of the names and numbers its caller gave, before the scan is
// recorded or any data is read: features the snapshot's data has, measures and metrics the
// scan knows (as its `get_scan_parameters` lists them), thresholds that are pairs of
// numbers, and a threshold that is a number of at least 0 (at most 1 where it is a share
// of rows). A privileged or unprivileged group value that no row of the protected column
// holds is named in a warning on the scan class's log. Refusals are value errors whose text lists the names that exist.

/// One text given for an option that names a list of features, measures or metrics becomes
/// the list of that one name, in `kwargs` itself (a name is never read as its characters).
void read_texts_as_lists(const nb::kwargs& kwargs);

/// Checks the values of the options whose values are bounded (counts of bins, groups and
/// rows, the issue storage limit, the leakage threshold, the switches that take True or
/// False) among `kwargs`, for the operation `where` names ("for scan_leakage").
void check_option_values(const nb::kwargs& kwargs, const std::string& where);
/// Refuses, with the sentence that `operation` runs on pandas datasets only, a dataset of
/// `candidates` (None and objects without a backend pass) of another backend.
void require_pandas_datasets(const std::string& operation, std::initializer_list<nb::handle> candidates);

/// Refuses, before the scan is stored, bias parameters one of whose groups no row of the
/// snapshot's protected column holds (every value of it unheld), naming the values the column
/// holds; warns of each other group value that no row holds. For the scans that compare the two
/// groups within every segment, where a group without rows makes every segment a finding.
void check_bias_groups_held(nb::handle snapshot, const std::string& where);

/// Checks the named arguments `kwargs` of a run of scan class `cls` on `snapshot`.
void check_scan_arguments(nb::handle cls, nb::handle snapshot, const nb::kwargs& kwargs);

}  // namespace pellar::core::snapshots::py
