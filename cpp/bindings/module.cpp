#include "bindings/nb_common.hpp"

namespace pellar::bindings {
void bind_errors(nb::module_& m);
void bind_common(nb::module_& m);
void bind_engine(nb::module_& m);
}  // namespace pellar::bindings

NB_MODULE(_native, m) {
  pellar::bindings::bind_errors(m);
  pellar::bindings::bind_common(m);
  pellar::bindings::bind_engine(m);
}
