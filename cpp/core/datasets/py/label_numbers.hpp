#pragma once

#include <cstdint>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

/// Numbers for labels, equal labels (as a dictionary finds them) sharing one: the form in
/// which the native kind lists compare names.
class LabelNumbers {
 public:
  std::vector<std::int64_t> of(nb::handle labels) {
    std::vector<std::int64_t> out;
    for (nb::handle label : labels) {
      nb::object number = numbers_.attr("setdefault")(label, nb::int_(nb::len(numbers_)));
      out.push_back(nb::cast<std::int64_t>(number));
    }
    return out;
  }

 private:
  nb::dict numbers_;
};

/// The items of `sequence` at `positions`, in that order.
template <typename Position>
nb::list picked(nb::handle sequence, const std::vector<Position>& positions) {
  nb::list out;
  for (Position position : positions) out.append(sequence[nb::int_(position)]);
  return out;
}

}  // namespace pellar::core::datasets::py
