/*
 * Gives each label a distinct text name in two passes: the first numbers labels that are equal as
 * Python objects, the second settles clashes left between the resulting texts.
 */
#include "engine/utils/py/unique_columns.hpp"

#include "common/py/conversions.hpp"
#include <string>
#include <unordered_set>
#include <vector>

namespace pellar::engine::utils::py {

nb::list unique_label_texts(nb::handle labels) {
  // The copy allows positions to be indexed and the labels to be walked several times, even if the
  // argument can be iterated only once.
  nb::list label_list(labels);
  size_t count = nb::len(label_list);
  std::vector<std::string> names;
  names.reserve(count);
  for (nb::handle label : label_list) names.push_back(nb::cast<std::string>(nb::str(label)));

  // The occurrence rule: labels compared by the host's equality, not by their text.
  nb::dict first_seen;  // label -> [first position, repeats so far]
  for (size_t position = 0; position < count; ++position) {
    nb::handle label = label_list[position];
    PyObject* record = PyDict_GetItemWithError(first_seen.ptr(), label.ptr());
    if (record == nullptr) {
      // A null record means either a new label or a failed lookup, such as an unhashable label,
      // which must be raised.
      if (PyErr_Occurred()) throw nb::python_error();
      first_seen[label] = nb::make_tuple(position, 0);
      continue;
    }
    auto first = nb::cast<size_t>(nb::handle(PyTuple_GET_ITEM(record, 0)));
    auto repeats = nb::cast<size_t>(nb::handle(PyTuple_GET_ITEM(record, 1)));
    // The first occurrence is renamed only once a repeat turns up: a, b, a, a becomes a_0, b, a_1,
    // a_2.
    if (repeats == 0) names[first] += "_0";
    ++repeats;
    names[position] += "_" + std::to_string(repeats);
    first_seen[label] = nb::make_tuple(first, repeats);
  }

  // Names the rule still repeats: the later one takes the first free suffix.
  std::unordered_set<std::string> reserved(names.begin(), names.end());
  // Original texts stay reserved even after renaming. For 1, "1", "1_0", "1_0" the second "1"
  // skips "1_0" and becomes "1_1".
  for (nb::handle label : label_list) reserved.insert(nb::cast<std::string>(nb::str(label)));
  std::unordered_set<std::string> emitted;
  nb::list result;
  for (std::string& name : names) {
    if (!emitted.insert(name).second) {
      for (size_t k = 0;; ++k) {
        std::string candidate = name + "_" + std::to_string(k);
        if (reserved.count(candidate) == 0 && emitted.count(candidate) == 0) {
          name = candidate;
          emitted.insert(name);
          break;
        }
      }
    }
    result.append(nb::str(name.data(), name.size()));
  }
  return result;
}

nb::list unique_cols_for_dataframe(nb::handle df) { return unique_label_texts(df.attr("columns")); }

}  // namespace pellar::engine::utils::py
