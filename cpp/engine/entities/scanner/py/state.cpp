/*
 * Holds the record behind each tracked value: its links, its names and an identity made of the
 * value's address and the function stack. The hash of that identity is cached, so whatever changes
 * the value or the stack must call `rehash`, and the Python hash and equality slots rely on it.
 * States are created in place by a maker registered for their kind, or else through an ordinary
 * Python call. Ids and some collections are made only on first use, while a process-wide counter
 * supplies numbers that put states in order.
 */
#include "engine/entities/scanner/py/state.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/uuid.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"

namespace pellar::engine::entities::scanner::py {
namespace {

bool is_instance(nb::handle value, nb::handle type) {
  int result = PyObject_IsInstance(value.ptr(), type.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
}

}  // namespace

// Parents, children, id and names stay unset when absent, which saves making objects that may
// never be read. The remaining fields are read unconditionally, so an absent `line_no` or `value`
// is reported here.
void State::read_fields(FieldReader& reader, nb::handle kind) {
  nb::handle state_type = nb::type<State>();
  if (reader.given("parent").is_valid()) parent = reader.instance_set("parent", state_type);
  if (reader.given("children").is_valid()) children = reader.instance_set("children", state_type);
  if (reader.given("state_id").is_valid()) state_id_ = reader.uuid("state_id");
  if (reader.given("names").is_valid()) names = reader.text_set("names");
  state_name = reader.optional_text("state_name");
  line_no = reader.required_int("line_no");
  value_ = reader.required("value");
  if (reader.given("value").is_valid()) {
    // A concrete kind names the value types it wraps; other kinds accept any object.
    static PyObject* const value_types_name = PyUnicode_InternFromString("_value_types");
    // Looks through the kind and its bases without running Python or raising, and returns a
    // borrowed pointer; a subclass thus inherits the value types of its base.
    PyObject* value_types = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(kind.ptr()), value_types_name);
    if (value_types != nullptr && !is_instance(value_, nb::handle(value_types))) {
      reader.error("value", "Input should be an instance of " + kind_name(kind) + "'s value types");
    }
  }
  parent_func_mapping = reader.instance_or_none("parent_func_mapping", nb::type<FunctionMapping>());
  func_stack_ = reader.text_sequence("func_stack");
  // A tuple can't change afterwards, so the cached hash can't go stale through the caller's list.
  // It is also the only form that `rehash` and `same_identity` look into.
  if (PyList_Check(func_stack_.ptr())) func_stack_ = common::py::as_tuple(func_stack_);
  node = reader.any_or_none("node");
  // Has to follow the value and the stack, since the hash is computed from both.
  rehash();
}

const nb::object& State::state_id() const {
  if (!state_id_.is_valid()) state_id_ = common::py::new_uuid4();
  return state_id_;
}

// The first call gives 0, the next 1, and so on. Relaxed order is enough: the numbers need only be
// distinct and increasing, and no other data is published through them.
std::uint64_t State::next_record_order() noexcept {
  static std::atomic<std::uint64_t> made{0};
  return made.fetch_add(1, std::memory_order_relaxed);
}

// Changes the hash as well, so a state already sitting in a set or used as a dictionary key would
// no longer be found there.
void State::set_value(nb::object value) {
  value_ = std::move(value);
  rehash();
}

void State::set_func_stack(nb::object stack) {
  func_stack_ = PyList_Check(stack.ptr()) ? common::py::as_tuple(stack) : std::move(stack);
  rehash();
}

// Runs on unsigned 64-bit numbers because the products and sums are meant to wrap; signed overflow
// would be undefined.
void State::rehash() {
  // The tuple hash of CPython (xxHash-based) over the object id and the stack's items.
  using Unsigned = std::uint64_t;
  constexpr Unsigned kPrime1 = 11400714785074694791ULL;
  constexpr Unsigned kPrime2 = 14029467366897019727ULL;
  constexpr Unsigned kPrime5 = 2870177450012600261ULL;
  auto rotate = [](Unsigned x) { return (x << 31) | (x >> 33); };
  Unsigned acc = kPrime5;
  auto mix = [&](Unsigned lane) {
    acc += lane * kPrime2;
    acc = rotate(acc);
    acc *= kPrime1;
  };
  // Rotates the address right by four bits, since the low bits of an aligned address are mostly
  // zero: 0x1230 becomes 0x123.
  mix(static_cast<Unsigned>(object_id() >> 4) | (static_cast<Unsigned>(object_id()) << 60));
  Py_ssize_t size = 0;
  // A stack that is unset or not a tuple adds nothing, and the hash then rests on the object id
  // alone.
  if (func_stack_.is_valid() && PyTuple_Check(func_stack_.ptr())) {
    size = PyTuple_GET_SIZE(func_stack_.ptr());
    for (Py_ssize_t i = 0; i < size; ++i) {
      Py_hash_t item = PyObject_Hash(PyTuple_GET_ITEM(func_stack_.ptr(), i));
      if (item == -1) throw nb::python_error();
      mix(static_cast<Unsigned>(item));
    }
  }
  // The length counts the object id as an item of its own, so a stack of two names is hashed as a
  // tuple of three.
  acc += static_cast<Unsigned>(size + 1) ^ (kPrime5 ^ 3527539UL);
  Py_hash_t result = static_cast<Py_hash_t>(acc);
  // Python reserves -1 as the error result of a hash slot, so a genuine -1 is replaced by another
  // fixed number.
  hash_ = result == -1 ? 1546275796 : result;
}

// Values are compared by address, so two equal tables held in separate objects are different
// states. Unequal hashes settle most differences cheaply; equal ones may be a collision, so the
// stacks are still compared item by item.
bool State::same_identity(const State& other) const {
  if (this == &other) return true;
  if (value_.ptr() != other.value_.ptr() || hash_ != other.hash_) return false;
  PyObject* mine = func_stack_.ptr();
  PyObject* theirs = other.func_stack_.ptr();
  if (mine == theirs) return true;
  if (!PyTuple_Check(mine) || !PyTuple_Check(theirs)) return false;
  Py_ssize_t size = PyTuple_GET_SIZE(mine);
  if (size != PyTuple_GET_SIZE(theirs)) return false;
  for (Py_ssize_t i = 0; i < size; ++i) {
    int equal = PyObject_RichCompareBool(PyTuple_GET_ITEM(mine, i), PyTuple_GET_ITEM(theirs, i), Py_EQ);
    if (equal < 0) throw nb::python_error();
    if (equal == 0) return false;
  }
  return true;
}

// Leaves out parents, children and node. Dumping creates the id and the name set if they don't
// exist yet, and the set in the record is the live one.
nb::dict State::field_dump() const {
  nb::dict record;
  record["state_id"] = state_id();
  record["names"] = const_cast<State*>(this)->names_set();
  record["state_name"] = state_name;
  record["line_no"] = line_no;
  record["value"] = value_;
  if (parent_func_mapping.is_valid() && nb::isinstance<FunctionMapping>(parent_func_mapping)) {
    record["parent_func_mapping"] = nb::cast<FunctionMapping&>(parent_func_mapping).field_dump();
  } else {
    record["parent_func_mapping"] = nb::none();
  }
  record["func_stack"] = func_stack_;
  return record;
}

int State::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, parent, children, state_id_, names, state_name, line_no, parent_func_mapping,
                               node, value_, func_stack_);
}

void State::clear() {
  // The identity pair stays: a cleared state may still sit in a set being torn down.
  parent.reset();
  children.reset();
  names.reset();
  parent_func_mapping.reset();
  node.reset();
}

State* as_state(nb::handle object) {
  // The bound type lives as long as the module: a borrowed pointer, looked up once.
  static PyTypeObject* const state_type = reinterpret_cast<PyTypeObject*>(nb::type<State>().ptr());
  if (!PyObject_TypeCheck(object.ptr(), state_type)) return nullptr;
  // An instance can be allocated but not yet constructed, as happens inside `create_state`; its
  // memory must not be read as a `State`.
  if (!nb::inst_ready(object)) return nullptr;
  return nb::inst_ptr<State>(object);
}

// Parents come from a set whose order follows hashes built on addresses, which can differ from run
// to run. Sorting by record order makes it repeatable: orders 7, 2, 5 come back as 2, 5, 7. If
// even one parent isn't a ready state, the set's own order is kept, since that parent has no
// number to compare.
std::vector<nb::object> ordered_parents(nb::handle state) {
  std::vector<nb::object> parents;
  nb::object links = state.attr("parent");
  if (links.is_none()) return parents;
  for (nb::handle parent : links) parents.push_back(nb::borrow(parent));
  const bool all_recorded =
      std::all_of(parents.begin(), parents.end(), [](const nb::object& p) { return as_state(p) != nullptr; });
  if (all_recorded) {
    std::stable_sort(parents.begin(), parents.end(), [](const nb::object& a, const nb::object& b) {
      return as_state(a)->record_order() < as_state(b)->record_order();
    });
  }
  return parents;
}

namespace {

// Falls back to the plain object hash for an instance that isn't constructed yet, as its cached
// hash can't be read.
Py_hash_t state_hash(PyObject* self) noexcept {
  State* state = as_state(nb::handle(self));
  return state != nullptr ? state->identity_hash() : PyBaseObject_Type.tp_hash(self);
}

PyObject* state_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  State* mine = as_state(nb::handle(self));
  State* theirs = as_state(nb::handle(other));
  bool equal = false;
  // Comparing stack items can raise, and a C++ exception must not pass through a C slot, so it is
  // turned into a Python error with a null result.
  try {
    equal = mine != nullptr && theirs != nullptr && mine->same_identity(*theirs);
  } catch (...) {
    common::py::set_slot_error();
    return nullptr;
  }
  // One test serves both operators: for `!=` on different states both sides are false, so the
  // answer is True.
  return PyBool_FromLong((op == Py_EQ) == equal ? 1 : 0);
}

}  // namespace

PyType_Slot state_type_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&common::py::gc_traverse<State>)},
    {Py_tp_clear, reinterpret_cast<void*>(&common::py::gc_clear<State>)},
    {Py_tp_hash, reinterpret_cast<void*>(&state_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&state_richcompare)},
    {0, nullptr},
};

namespace {

// Touched only with the interpreter lock held; the kinds are bound once and live as long as
// the module.
std::unordered_map<PyObject*, NativeStateMaker>& state_makers() {
  static std::unordered_map<PyObject*, NativeStateMaker> makers;
  return makers;
}

}  // namespace

// A second registration for the same kind replaces the first. The map keeps a bare pointer and no
// reference to the kind.
void register_state_maker(nb::handle kind, NativeStateMaker maker) { state_makers()[kind.ptr()] = maker; }

nb::object create_state(nb::handle kind, nb::handle fields) { return create_state(kind, FieldSource(fields)); }

nb::object create_state(nb::handle kind, const FieldSource& fields) {
  // A registered kind is built in place: the same record as through its `__init__`, without
  // the call's argument handling. Fields that make no record take the call, which raises.
  if (fields.plain()) {
    // The look-up is by exact type, so a Python subclass of a registered kind isn't found and is
    // built through its own `__init__`.
    auto maker = state_makers().find(kind.ptr());
    if (maker != state_makers().end()) {
      nb::object built = nb::inst_alloc(kind);
      if (maker->second(built, kind, fields)) {
        // Only after the maker has constructed the object may it be marked ready; from then on
        // `as_state` accepts it and its destructor runs when it is released.
        nb::inst_mark_ready(built);
        return built;
      }
    }
  }
  nb::object mapping = fields.as_mapping();
  nb::object instance = nb::steal(PyObject_Call(kind.ptr(), nb::tuple().ptr(), mapping.ptr()));
  if (!instance.is_valid()) throw nb::python_error();
  return instance;
}

}  // namespace pellar::engine::entities::scanner::py
