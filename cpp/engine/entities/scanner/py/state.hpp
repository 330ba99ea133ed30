#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/py/abstract_members.hpp"
#include "common/py/nb.hpp"
#include "engine/entities/scanner/py/record_fields.hpp"

namespace pellar::engine::entities::scanner::py {

// The lineage part of a state: the states it was derived from and the states derived from
// it. A plain base of `State`, never used on its own. Each record gets its own sets, made
// on first use (most states of a scan never get children), so building a state allocates
// less.
class StateParent {
 public:
  StateParent() = default;
  StateParent(const StateParent&) = default;
  StateParent(StateParent&&) = default;
  StateParent& operator=(const StateParent&) = default;
  StateParent& operator=(StateParent&&) = default;
  virtual ~StateParent() = default;

  nb::object parent;
  nb::object children;
  nb::object& parent_set() { return made(parent); }
  nb::object& children_set() { return made(children); }

 protected:
  static nb::object& made(nb::object& field) {
    if (!field.is_valid()) field = nb::set();
    return field;
  }
};

// The record of one value that the user's code held while it ran under the scanner: the
// lineage links (`parent`, `children`), the record's id, variable names, line, the wrapped
// object, the producing call, the call-context stack and the syntax node. Its identity is
// the pair (identity of the wrapped object, call-context stack); hash and equality use it
// alone. Every field is a real Python object (sets that callers mutate in place, UUIDs,
// the user's value), visible to the garbage collector through `traverse`.
class State : public StateParent {
 public:
  State() = default;
  State(const State&) = default;
  State(State&&) = default;
  State& operator=(const State&) = default;
  State& operator=(State&&) = default;
  ~State() override = default;

  /// Reads and checks this kind's fields; `kind` is the Python class being built.
  virtual void read_fields(FieldReader& reader, nb::handle kind);

  /// The record's id, a new UUID unless one was given: made when it is first read, since
  /// most of a scan's records are never asked for theirs.
  const nb::object& state_id() const;
  void set_state_id(nb::object id) { state_id_ = std::move(id); }
  /// The variable names, a set made on first use like the link sets.
  nb::object names;
  nb::object& names_set() { return made(names); }
  nb::object state_name;
  nb::object line_no;
  nb::object parent_func_mapping;
  nb::object node;

  const nb::object& value() const { return value_; }
  void set_value(nb::object value);
  /// The call-context stack, kept as a tuple of texts.
  const nb::object& func_stack() const { return func_stack_; }
  void set_func_stack(nb::object stack);

  std::uintptr_t object_id() const { return reinterpret_cast<std::uintptr_t>(value_.ptr()); }
  /// The rank of this record among the state records the process made, oldest first. A
  /// scan makes its states in the order it records them, so this orders a state's
  /// parents (a set) the same way on every run.
  std::uint64_t record_order() const noexcept { return record_order_; }
  Py_hash_t identity_hash() const { return hash_; }
  bool same_identity(const State& other) const;

  /// The field dump of the record (every field but the links and the node), in order.
  virtual nb::dict field_dump() const;

  virtual int traverse(visitproc visit, void* arg) const;
  virtual void clear();

 private:
  void rehash();

  static std::uint64_t next_record_order() noexcept;

  mutable nb::object state_id_;
  nb::object value_;
  nb::object func_stack_;
  Py_hash_t hash_ = 0;
  std::uint64_t record_order_ = next_record_order();
};

/// The type slots of every state kind: garbage-collector support, and the identity as
/// `tp_hash` and `tp_richcompare`, so that sets and dicts of states hash and compare them
/// without a method call.
extern PyType_Slot state_type_slots[];

/// The state behind a Python object, or nullptr when the object is not a state.
State* as_state(nb::handle object);

/// A state's parents in the order the scan recorded them. The parent links are a set, which
/// iterates in an order that changes from run to run (states hash by identity); scanned
/// states carry their recording rank. Parents that are not scanned records keep the set's
/// order.
std::vector<nb::object> ordered_parents(nb::handle state);

/// The body of every state kind's `__init__`: refuses abstract kinds, validates the named
/// fields into a new record and only then constructs it in place.
template <class T>
void construct_state(nb::pointer_and_handle<T> self, nb::kwargs fields) {
  common::py::ensure_concrete(self.h);
  nb::handle kind = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.h.ptr())));
  common::py::RecordErrors errors;
  FieldReader reader(fields, errors);
  T record;
  record.read_fields(reader, kind);
  // The kind's name is read only for a message.
  if (!errors.empty()) errors.raise_if_any(kind_name(kind));
  new (self.p) T(std::move(record));
}

/// Fills a new instance of a native kind from its fields, as its `__init__` would; false
/// (and the instance left unbuilt) when the fields do not make a record.
using NativeStateMaker = bool (*)(nb::handle instance, nb::handle kind, const FieldSource& fields);

template <class T>
bool make_native_state(nb::handle instance, nb::handle kind, const FieldSource& fields) {
  common::py::RecordErrors errors;
  FieldReader reader(fields, errors);
  T record;
  record.read_fields(reader, kind);
  if (!errors.empty()) return false;
  new (nb::inst_ptr<T>(instance)) T(std::move(record));
  return true;
}

/// Lets `create_state` build instances of exactly the concrete native `kind` without a call
/// through the type; its subclasses still go through their own `__init__`.
void register_state_maker(nb::handle kind, NativeStateMaker maker);

/// Builds a state of `kind` (any state class, native or Python) from named fields; the
/// native entry point for code that creates states (the tracer, the factories).
nb::object create_state(nb::handle kind, nb::handle fields);
/// The same from fields given natively or as a mapping.
nb::object create_state(nb::handle kind, const FieldSource& fields);

}  // namespace pellar::engine::entities::scanner::py
