#pragma once

#include <string>

#include "common/py/gc_slots.hpp"
#include "common/py/nb.hpp"
#include "core/db/py/records.hpp"

namespace pellar::core::db::py {

// Makes the class of one table: construction from keyword values, one property per column
// and per relation, its table name, and its place in the registry of record classes.
template <std::size_t N>
nb::class_<TableRecord<N>, Record> bind_record_class(nb::handle scope, const TableSpec& table, const char* doc) {
  using namespace nb::literals;
  std::string name(table.class_name);
  nb::class_<TableRecord<N>, Record> cls(scope, name.c_str(), nb::type_slots(common::py::gc_slots<TableRecord<N>>),
                                         nb::is_weak_referenceable(), doc);
  const TableSpec* spec = &table;
  cls.def("__init__", [spec](nb::handle self, nb::kwargs values) { init_record(self, *spec, values); });
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    std::string column(table.columns[i].name);
    cls.def_prop_rw(
        column.c_str(), [i](nb::handle self) { return get_column(self, i); },
        [i](nb::handle self, nb::handle value) { set_column(self, i, value); }, nb::arg("value").none());
  }
  for (std::size_t i = 0; i < table.relations.size(); ++i) {
    std::string relation(table.relations[i].name);
    cls.def_prop_rw(
        relation.c_str(), [i](nb::handle self) { return get_relation(self, i); },
        [i](nb::handle self, nb::handle value) { set_relation(self, i, value); }, nb::arg("value").none());
  }
  cls.attr("__tablename__") = std::string(table.name);
  register_record_class(table, cls);
  return cls;
}

}  // namespace pellar::core::db::py
