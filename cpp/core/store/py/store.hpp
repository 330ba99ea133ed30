#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::store::py {

// `Store`: the working memory of a pipeline run. Entries are read and written
// attribute-style; a name the store lacks is read from its parent chain; the store answers
// to the lower-cased name of its pipeline with itself. Serialising it leaves out the
// entries named in `NO_PICKLE_ITEMS` at every level of the chain.

class Store {
 public:
  explicit Store(nb::object parent_store) : db_(), parent_store_(std::move(parent_store)), pipeline_name_(nb::none()) {}

  /// The attribute-style read after the store's own members: alias, entries, parents.
  nb::object read(nb::handle self, nb::str name) const;
  /// Whether the attribute-style read of `name` would succeed.
  bool holds(nb::handle self, nb::str name) const;

  void write(nb::str name, nb::object value);
  void remove(nb::str name);

  nb::object get(nb::handle self, nb::str name, nb::object default_value) const;
  void set_default(nb::handle self, nb::str field, nb::object default_value);
  void set_pipeline(nb::handle pipeline);

  nb::dict state() const;
  void restore(nb::dict state);

  nb::dict db() const { return db_; }
  nb::object parent_store() const { return parent_store_; }
  nb::object pipeline_name() const { return pipeline_name_; }

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::dict db_;
  nb::object parent_store_;
  nb::object pipeline_name_;
};

/// A new Python `Store` whose reads fall back to `parent_store` (none for a root store).
nb::object new_store(nb::object parent_store = nb::none());

/// Keeps the module the binder made, whose `NO_PICKLE_ITEMS` every store's state leaves out.
void keep_store_module(nb::handle module);

}  // namespace pellar::core::store::py
