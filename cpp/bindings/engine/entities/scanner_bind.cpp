/*
 * Publishes the scanner's state records to Python as nanobind classes, together with two factories
 * that choose a state kind for a user object. bind_state registers the hierarchy from base to
 * derived, plus the enum and the two protocols that describe models. bind_factory is instantiated
 * once for data and once for agents, and each instantiation keeps its own registry on its Python
 * class. The concrete, library-specific kinds are not bound directly: concrete_kind_binders wraps
 * them in callables that bind_engine_entities_scanner hands to prepare_state_model, and
 * `_load_state_model` asks for them through ensure_state_model.
 */
#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/entities/scanner/py/agent_state.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/data_state_kinds.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/entities/scanner/py/state_lineage.hpp"
#include "engine/entities/scanner/py/state_model_loader.hpp"

namespace pellar::bindings::engine_entities_scanner_bind {
namespace {

using namespace engine::entities::scanner::py;
using common::py::gc_slots;

// Public dotted paths, used for set_public_module, for the enum's `module` argument and for
// `__module__` of the protocols and typed dicts. They are plain strings that nothing ties to the
// def_submodule calls in bind_engine_entities_scanner, so renaming a submodule there means
// changing its path here too.
constexpr const char* kBase = "pellar_navlet.engine.entities.scanner.base_state_objects";
constexpr const char* kDataFactory = "pellar_navlet.engine.entities.scanner.datastate_factory";
constexpr const char* kAgentFactory = "pellar_navlet.engine.entities.scanner.agentstate_factory";
constexpr const char* kDataObjects = "pellar_navlet.engine.entities.scanner.datastate_objects";
constexpr const char* kAgentObjects = "pellar_navlet.engine.entities.scanner.agentstate_objects";

// Serves as `__init__` of the state classes. nanobind passes the instance's storage, not yet
// constructed, along with the Python object that owns it, and construct_state receives both with
// the fields. The template argument fixes the C++ type to construct, so each class has to bind the
// instantiation for its own type and not inherit its base's. The signature takes keyword arguments
// alone, so positional ones are refused.
template <class T>
void init_state(nb::pointer_and_handle<T> self, nb::kwargs fields) {
  construct_state<T>(self, fields);
}

// Getter for properties that a concrete kind has to supply. The nb::object return type is there to
// fit def_prop_ro; the body throws on every call. A derived class that defines a property of the
// same name hides this one through ordinary attribute lookup.
nb::object abstract_member(nb::handle) { throw common::NotSupported("abstract operation"); }

// Builds a generic protocol class at run time, as `class name(Protocol[...])` would in Python.
// types.new_class is used because it resolves a subscripted base such as `Protocol[X]`, which a
// direct call of `type` rejects. nb::dict is a counted reference, so adding `__module__` here also
// changes the dict the caller passed in.
nb::object make_protocol(const char* name, nb::dict members, nb::tuple type_vars) {
  nb::module_ typing = common::py::cached_module("typing");
  members["__module__"] = nb::str(kBase);
  // new_class calls this with the empty class namespace before the metaclass runs, so the members
  // are already in place when the protocol class is created. The capture keeps the dict alive for
  // as long as the callback exists.
  nb::object body = nb::cpp_function([members](nb::dict ns) { ns.attr("update")(members); });
  nb::object base = typing.attr("Protocol")[type_vars];
  nb::object cls = common::py::cached_module("types").attr("new_class")(name, nb::make_tuple(base), nb::none(), body);
  // Without runtime_checkable an isinstance test against the protocol raises TypeError. With it,
  // the test looks for the presence of the members and ignores their signatures.
  return typing.attr("runtime_checkable")(cls);
}

// Registers base classes ahead of derived ones, because nanobind must know a base before a class
// can name it: StateParent, then State, then the four classes that extend State. It has to run
// before bind_factory, whose params_record looks up the Python type of FunctionMapping.
void bind_state(nb::module_& m) {
  // Holds Python objects such as the call's arguments, hence the gc_slots. `function_id` passes
  // through an accessor pair, while `function_arguments` is read through arguments_set() and
  // written straight to the field, so reading does not simply return the stored member.
  nb::class_<FunctionMapping>(m, "FunctionMapping", nb::type_slots(gc_slots<FunctionMapping>),
                              "One call of the user's code that produced a state.")
      .def(nb::init<nb::kwargs>())
      .def_prop_rw(
          "function_id", [](const FunctionMapping& f) { return f.function_id(); },
          [](FunctionMapping& f, nb::object v) { f.set_function_id(std::move(v)); })
      .def_prop_rw(
          "function_arguments", [](FunctionMapping& f) { return f.arguments_set(); },
          [](FunctionMapping& f, nb::object v) { f.function_arguments = std::move(v); })
      .def_rw("function_name", &FunctionMapping::function_name)
      .def_prop_ro(
          "merge_keys",
          [](const FunctionMapping& f) -> nb::object {
            // The optional is empty unless a merge was recorded, so it is tested before being
            // dereferenced. With left_on "id", right_on "uid" and how "left", Python reads ("id",
            // "uid", "left").
            if (!f.merge_keys) return nb::none();
            return nb::make_tuple(nb::cast(f.merge_keys->left_on), nb::cast(f.merge_keys->right_on),
                                  nb::cast(f.merge_keys->how));
          },
          "The left key, the right key and how of the merge the call ran, or None.")
      .def("metadata_json", &FunctionMapping::metadata_json);
  set_public_module(m.attr("FunctionMapping"), kBase);

  // Base of State, and therefore registered first. Reading `parent` or `children` goes through
  // parent_set() and children_set(), whereas assigning replaces the whole stored attribute.
  nb::class_<StateParent> links(m, "StateParent", "The lineage part of a state: its parent and child states.");
  links
      .def_prop_rw(
          "parent", [](StateParent& s) { return s.parent_set(); }, [](StateParent& s, nb::object v) { s.parent = v; })
      .def_prop_rw(
          "children", [](StateParent& s) { return s.children_set(); },
          [](StateParent& s, nb::object v) { s.children = v; });
  set_public_module(links, kBase);

  // State and each class derived from it here share state_type_slots; the records outside that
  // hierarchy that hold Python objects use gc_slots of their own type.
  nb::class_<State, StateParent> state(
      m, "State", nb::type_slots(state_type_slots),
      "The record of one value that the user's code held while it ran under the scanner.");
  // `state_id`, `value` and `func_stack` are written through setters, so native code should use
  // those as well instead of touching the fields. `object_id` is cast to size_t, which gives
  // Python a non-negative integer.
  state.def("__init__", &init_state<State>)
      .def_prop_rw(
          "state_id", [](const State& s) { return s.state_id(); },
          [](State& s, nb::object v) { s.set_state_id(std::move(v)); })
      .def_prop_rw(
          "names", [](State& s) { return s.names_set(); }, [](State& s, nb::object v) { s.names = v; })
      .def_rw("state_name", &State::state_name)
      .def_rw("line_no", &State::line_no)
      .def_prop_rw(
          "value", [](State& s) { return s.value(); }, [](State& s, nb::object v) { s.set_value(v); })
      .def_rw("parent_func_mapping", &State::parent_func_mapping)
      .def_prop_rw(
          "func_stack", [](State& s) { return s.func_stack(); }, [](State& s, nb::object v) { s.set_func_stack(v); })
      .def_rw("node", &State::node)
      .def("metadata_json", [](State& s) { return s.field_dump(); })
      .def_prop_ro("object_id", [](State& s) { return static_cast<size_t>(s.object_id()); })
      .def_prop_ro(
          "source_file",
          [](State& s) -> nb::object {
            // A node that was never set is a null handle, and looking up an attribute on it would
            // be undefined, so validity is tested before None. The default given to getattr covers
            // a node object that has no `source_file`.
            if (!s.node.is_valid() || s.node.is_none()) return nb::none();
            return nb::getattr(s.node, "source_file", nb::none());
          },
          "The file of the user's module whose code made the value; None for the scanned script.")
      .def("_build_lineage_graph", &build_lineage_graph, "nodes"_a, "edges"_a)
      .def_prop_ro("lineage", [](nb::handle self) { return lineage_text(self); })
      .def("_to_node_str", &node_identifier)
      .def_static("_remove_nameless_parent_states", &remove_nameless_parent_states, "state"_a)
      .def("remove_nameless_parent_states", &relink_past_nameless_parents);
  set_public_module(state, kBase);

  // Common base of the data kinds. `features`, `dataframe` and `__len__` throw here and are
  // supplied per kind by bind_data_kind, while `is_lazy` answers false unless a lazy kind
  // redefines it.
  nb::class_<AbstractDataState, State> data(m, "AbstractDataState", nb::type_slots(state_type_slots),
                                            "A data value (a frame, a series, an array, a tensor, a lazy frame).");
  // `metadata_json` is bound again further down the chain, which hides the version from State;
  // ModelState does the same with its own function. `id_features` needs the native object and the
  // Python object at once, so its lambda takes the handle and derives the pointer from it.
  data.def("__init__", &init_state<AbstractDataState>)
      .def_rw("datastate_type", &AbstractDataState::datastate_type)
      .def_prop_ro("feature_mapping", &feature_mapping)
      .def("feature_present", &feature_present, "afeature"_a)
      .def_prop_ro("features", &abstract_member)
      .def_prop_ro("numerical_features", &numerical_features)
      .def_prop_ro("categorical_features", &categorical_features)
      .def_prop_ro("dataframe", &abstract_member)
      .def_prop_ro("is_lazy", [](nb::handle) { return false; })
      .def_prop_ro("id_features",
                   [](nb::handle self) { return nb::inst_ptr<AbstractDataState>(self)->id_features(self); })
      .def_prop_ro("id_features_in_lineage", &id_features_in_lineage)
      .def("__len__", [](nb::handle) -> Py_ssize_t { throw common::NotSupported("abstract operation"); })
      .def("number_of_features", &number_of_features)
      .def("feature_present_in_datastate", &feature_present_in_datastate, "afeature"_a)
      .def("_get_ancestors", &get_ancestors)
      .def("get_lowest_common_ancestor_states", &get_lowest_common_ancestor_states, "comparison_state"_a)
      .def("is_descendent", &is_descendent, "candidate_state"_a)
      .def("get_all_states_between", &get_all_states_between, "parent_state"_a)
      .def("metadata_json", &data_state_metadata);
  // Names the three members above whose bodies throw. A new abstract member needs its name added
  // to this list and an implementation in each concrete kind.
  common::py::declare_abstract(data, {"features", "dataframe", "__len__"});
  set_public_module(data, kBase);

  // A plain record outside the State hierarchy. Its four fields are Python-visible and can be
  // replaced one by one, and it is bound with its own gc_slots because it refers to other
  // Python-held objects.
  nb::class_<ModelDataset> datasets(m, "ModelDataset", nb::type_slots(gc_slots<ModelDataset>),
                                    "The datasets of a model: its training data and each validation call's data.");
  // As with the states, `self` points at storage that nanobind has allocated but not constructed,
  // so construct_model_dataset has to build the object there before anything reads it.
  datasets.def("__init__", [](ModelDataset* self, nb::kwargs fields) { construct_model_dataset(self, fields); })
      .def_rw("training_dataset", &ModelDataset::training_dataset)
      .def_rw("training_labels", &ModelDataset::training_labels)
      .def_rw("validation_dataset", &ModelDataset::validation_dataset)
      .def_rw("validation_labels", &ModelDataset::validation_labels);
  set_public_module(datasets, kBase);

  // Extends State with training and validation data and labels. The four names match those of
  // ModelDataset, but here they are properties of the state itself.
  nb::class_<ModelState, State> model(m, "ModelState", nb::type_slots(state_type_slots),
                                      "A model value: an object that offers both `fit` and `predict`.");
  model.def("__init__", &init_state<ModelState>)
      .def_prop_rw(
          "training_dataset", [](ModelState& s) { return s.training_dataset; },
          [](ModelState& s, nb::object v) { s.training_dataset = v; })
      .def_prop_rw(
          "training_labels", [](ModelState& s) { return s.training_labels; },
          [](ModelState& s, nb::object v) { s.training_labels = v; })
      .def_prop_rw(
          "validation_dataset", [](ModelState& s) { return s.validation_dataset; },
          [](ModelState& s, nb::object v) { s.validation_dataset = v; })
      .def_prop_rw(
          "validation_labels", [](ModelState& s) { return s.validation_labels; },
          [](ModelState& s, nb::object v) { s.validation_labels = v; })
      .def("metadata_json", &model_state_metadata);
  // Ties the Python class to the native function that makes its instances. ModelState is the one
  // class in bind_state that gets a maker; the concrete data and agent kinds register theirs when
  // their binder runs.
  register_state_maker(model, &make_native_state<ModelState>);
  set_public_module(model, kBase);

  // Base of the agent kinds. Its three properties all throw, and the pydantic_agent and
  // langchain_agent binders redefine each of them.
  nb::class_<AbstractAgentState, State> agent(m, "AbstractAgentState", nb::type_slots(state_type_slots),
                                              "An LLM agent value.");
  agent.def("__init__", &init_state<AbstractAgentState>)
      .def_prop_ro("system_prompt", &abstract_member)
      .def_prop_ro("tools", &abstract_member)
      .def_prop_ro("model", &abstract_member);
  // Has to list the same three names that are bound to abstract_member above.
  common::py::declare_abstract(agent, {"system_prompt", "tools", "model"});
  set_public_module(agent, kBase);

  // Adds a single field, `library_used`, to what State already offers, and otherwise inherits the
  // behaviour of State, including its `metadata_json`.
  nb::class_<UnstructuredState, State> unstructured(m, "UnstructuredState", nb::type_slots(state_type_slots),
                                                    "An input or output of an agent call.");
  unstructured.def("__init__", &init_state<UnstructuredState>).def_rw("library_used", &UnstructuredState::library_used);
  set_public_module(unstructured, kBase);

  nb::module_ enum_module = common::py::cached_module("enum");
  nb::object members = nb::make_tuple(nb::make_tuple("GENERIC", "generic"), nb::make_tuple("DATASET", "dataset"),
                                      nb::make_tuple("LABELS", "labels"));
  // Uses the functional form of Enum with (name, value) pairs. The `str` mixin makes members
  // behave as text, so DataStateType.DATASET == "dataset" holds. `module` is given explicitly
  // because the functional form would otherwise guess it from the calling Python frame.
  nb::object datastate_type =
      enum_module.attr("Enum")("DataStateType", members, "type"_a = nb::handle(&PyUnicode_Type), "module"_a = kBase);
  m.attr("DataStateType") = datastate_type;
  // Native code receives the very class that Python sees. A second call of Enum would create an
  // unrelated class whose members fail isinstance against this one.
  set_datastate_type_enum(datastate_type);

  nb::module_ typing = common::py::cached_module("typing");
  nb::object type_var = typing.attr("TypeVar");
  // The keys of this dict become the members of the protocol, so they decide what isinstance
  // accepts: an object with `fit` but no `predict` is not a classifier. Adding a key narrows the
  // set of objects that match.
  nb::dict classifier;
  classifier["__doc__"] = "What counts as a model: an object that offers both `fit` and `predict`.";
  // The body is a placeholder, since a structural check looks for the attribute and does not call
  // it. The name and argument annotations give the function a readable Python signature.
  classifier["fit"] = nb::cpp_function([](nb::handle self, nb::handle, nb::handle) { return nb::borrow(self); },
                                       nb::name("fit"), nb::arg("self"), nb::arg("x"), nb::arg("y"));
  classifier["predict"] = nb::cpp_function([](nb::handle, nb::handle) { return nb::none(); }, nb::name("predict"),
                                           nb::arg("self"), nb::arg("x"));
  m.attr("ClassifierProtocol") =
      make_protocol("ClassifierProtocol", classifier,
                    nb::make_tuple(type_var("X", "contravariant"_a = true), type_var("Y", "contravariant"_a = true)));
  // Runs after the attribute is set, so native checks and Python callers test against one and the
  // same class object.
  set_classifier_protocol(m.attr("ClassifierProtocol"));
  // This protocol requires three members. An object with `forward` and `parameters` but without
  // `__call__` does not match.
  nb::dict network;
  network["__doc__"] = "A neural-network module: `forward`, `parameters` and the call.";
  network["forward"] = nb::cpp_function([](nb::handle, nb::handle x) { return nb::borrow(x); }, nb::name("forward"),
                                        nb::arg("self"), nb::arg("x"));
  network["parameters"] =
      nb::cpp_function([](nb::handle) { return nb::list(); }, nb::name("parameters"), nb::arg("self"));
  network["__call__"] = nb::cpp_function([](nb::handle, nb::handle) { return nb::none(); }, nb::name("__call__"),
                                         nb::arg("self"), nb::arg("x"));
  m.attr("PyTorchNNProtocol") =
      make_protocol("PyTorchNNProtocol", network, nb::make_tuple(type_var("X", "contravariant"_a = true)));

  // Assigning a constant to a module attribute stores a Python copy. Rebinding the name from
  // Python leaves the native threshold as it is.
  m.attr("NUM_DATE_SAMPLES") = kNumDateSamples;
  m.attr("ID_UNIQUE_CARDINALITY_THRESHOLD") = kIdUniqueCardinalityThreshold;
  m.def("get_redundant_ancestors", &get_redundant_ancestors, "ancestors"_a,
        "The members of `ancestors` that are reachable over parent links from some member.");
}

// Builds the typed dict that describes the keyword arguments of a factory's create method.
// `total=False` makes keys optional and `Required` puts two back, so a type checker accepts
// {"line_no": 3, "value": df} but rejects {"value": df}. A typed dict checks nothing at run time.
nb::object params_record(const char* name, const char* module) {
  nb::module_ typing = common::py::cached_module("typing");
  // A borrowed handle is enough here, as the typing module keeps `Any` alive.
  nb::handle any = typing.attr("Any");
  nb::dict fields;
  fields["state_id"] = common::py::cached_module("uuid").attr("UUID");
  fields["names"] = typing.attr("Set")[nb::handle(&PyUnicode_Type)];
  fields["state_name"] = nb::handle(&PyUnicode_Type);
  fields["line_no"] = typing.attr("Required")[nb::handle(&PyLong_Type)];
  fields["value"] = typing.attr("Required")[any];
  fields["parent"] = any;
  fields["parent_func_mapping"] = nb::type<FunctionMapping>();
  // The ellipsis makes this `Tuple[str, ...]`, a tuple of strings of any length; without it the
  // annotation would mean exactly one string.
  fields["func_stack"] = typing.attr("Tuple")[nb::make_tuple(nb::handle(&PyUnicode_Type), nb::ellipsis())];
  fields["node"] = any;
  nb::object record = typing.attr("TypedDict")(name, fields, "total"_a = false);
  // Set by hand, because the functional form takes the module from the calling Python frame, which
  // is not the module this record belongs to.
  record.attr("__module__") = module;
  return record;
}

// Binds a factory as a class of static methods without a constructor. Its state sits on the Python
// class: the methods pass nb::type<Factory>() to shared native functions, so the template argument
// decides which registry is used.
template <class Factory>
void bind_factory(nb::module_& m, const char* name, const char* doc, const FactorySpec& spec, const char* create_name,
                  const char* params_name, const char* module) {
  nb::class_<Factory> factory(m, name, doc);
  // A fresh dict per instantiation keeps registrations for data apart from those for agents.
  factory.attr("registry") = nb::dict();
  factory.attr("logger") = common::py::cached_module("logging").attr("getLogger")(spec.logger_name);
  factory.def_static("registered_types", []() { return registered_types(nb::type<Factory>()); })
      .def_static(
          "register",
          [spec](nb::object atype) {
            // `register(atype)` returns a function that takes the kind, so it works as a
            // decorator: `@DataStateFactory.register(T)` above a class calls register_kind with T
            // and that class. Both closures copy the spec, and the inner one also holds a
            // reference to `atype`, because they outlive this call.
            return nb::cpp_function(
                [spec, atype](nb::object kind) { return register_kind(nb::type<Factory>(), spec, atype, kind); });
          },
          "atype"_a)
      .def_static(
          "in_registry", [](nb::handle value) { return in_registry(nb::type<Factory>(), value); }, "value"_a)
      .def_static(create_name,
                  [spec](nb::kwargs fields) { return create_state_for(nb::type<Factory>(), spec, fields); });
  set_public_module(factory, module);
  m.attr(params_name) = params_record(params_name, module);
  m.attr("logger") = factory.attr("logger");
}

// Binds one concrete data kind. The three function pointers supply the members that
// AbstractDataState leaves abstract, and the class is returned so that the caller can go on using
// it. AbstractDataState has to be registered before this runs.
template <class Kind>
nb::object bind_data_kind(nb::module_& m, const char* name, const char* doc, nb::object value_types,
                          nb::list (*features)(nb::handle), nb::object (*frame)(nb::handle),
                          Py_ssize_t (*length)(nb::handle), bool lazy) {
  nb::class_<Kind, AbstractDataState> kind(m, name, nb::type_slots(state_type_slots), doc);
  kind.def("__init__", &init_state<Kind>)
      .def_prop_ro("features", features)
      .def_prop_ro("dataframe", frame)
      .def("__len__", length);
  // Defined for lazy kinds alone; the others inherit the false answer from the base.
  if (lazy) kind.def_prop_ro("is_lazy", [](nb::handle) { return true; });
  // Stored on the class, which also keeps the value types alive for as long as the kind exists.
  kind.attr("_value_types") = value_types;
  register_state_maker(kind, &make_native_state<Kind>);
  set_public_module(kind, kDataObjects);
  return kind;
}

// Fills a table with one callable per concrete kind: seven for data, two for agents. Building the
// table binds nothing; a class comes into being when its entry is called with a module and the
// library's value types. The types come from the caller, so no entry imports its library itself.
ConcreteKindBinders concrete_kind_binders() {
  ConcreteKindBinders binders;
  binders.dataframe = [](nb::module_& m, nb::object types) {
    return bind_data_kind<DataframeState>(m, "DataframeState", "A pandas frame or series.", types, &pandas_features,
                                          &pandas_dataframe, &pandas_length, false);
  };
  binders.numpy = [](nb::module_& m, nb::object types) {
    return bind_data_kind<NumpyArrayState>(m, "NumpyArrayState", "A NumPy array.", types, &numpy_features,
                                           &numpy_dataframe, &numpy_length, false);
  };
  binders.polars = [](nb::module_& m, nb::object types) {
    return bind_data_kind<PolarsDataFrameState>(m, "PolarsDataFrameState", "A Polars frame or series.", types,
                                                &polars_features, &polars_dataframe, &polars_length, false);
  };
  // Passes true for `lazy`, as the Spark entry does, because reading the views of these kinds
  // triggers a query or a job.
  binders.polars_lazy = [](nb::module_& m, nb::object types) {
    return bind_data_kind<PolarsLazyDataFrameState>(
        m, "PolarsLazyDataFrameState", "A Polars lazy frame (its views run the query).", types, &polars_lazy_features,
        &polars_lazy_dataframe, &polars_lazy_length, true);
  };
  binders.spark = [](nb::module_& m, nb::object types) {
    return bind_data_kind<SparkDataFrameState>(m, "SparkDataFrameState", "A Spark frame (its views run jobs).", types,
                                               &spark_features, &spark_dataframe, &spark_length, true);
  };
  binders.tensorflow_dataset = [](nb::module_& m, nb::object types) {
    return bind_data_kind<TensorflowDatasetState>(m, "TensorflowDatasetState", "A TensorFlow dataset.", types,
                                                  &tensorflow_dataset_features, &tensorflow_dataset_dataframe,
                                                  &tensorflow_dataset_length, false);
  };
  binders.tensorflow_tensor = [](nb::module_& m, nb::object types) {
    return bind_data_kind<TensorflowTensorState>(m, "TensorflowTensorState", "A TensorFlow tensor.", types,
                                                 &tensorflow_tensor_features, &tensorflow_tensor_dataframe,
                                                 &tensorflow_tensor_length, false);
  };
  // Written out instead of using bind_data_kind, since agents have another base and other members.
  // The explicit return type makes the lambda yield a plain nb::object, as the data entries do,
  // and not nb::class_.
  binders.pydantic_agent = [](nb::module_& m, nb::object types) -> nb::object {
    nb::class_<PydanticAgentState, AbstractAgentState> kind(m, "PydanticAgentState", nb::type_slots(state_type_slots),
                                                            "An agent of `pydantic_ai`.");
    kind.def("__init__", &init_state<PydanticAgentState>)
        .def_prop_ro("system_prompt", &pydantic_system_prompt)
        .def_prop_ro("tools", &pydantic_tools)
        .def_prop_ro("model", &pydantic_model);
    kind.attr("_value_types") = types;
    register_state_maker(kind, &make_native_state<PydanticAgentState>);
    set_public_module(kind, kAgentObjects);
    return kind;
  };
  // Follows the same steps as the entry above: bind, set `_value_types`, register the maker, set
  // the public module. A further agent kind needs all four.
  binders.langchain_agent = [](nb::module_& m, nb::object types) -> nb::object {
    nb::class_<LangchainAgentState, AbstractAgentState> kind(m, "LangchainAgentState", nb::type_slots(state_type_slots),
                                                             "A compiled graph of `langgraph`.");
    kind.def("__init__", &init_state<LangchainAgentState>)
        .def_prop_ro("system_prompt", &langchain_system_prompt)
        .def_prop_ro("tools", &langchain_tools)
        .def_prop_ro("model", &langchain_model);
    kind.attr("_value_types") = types;
    register_state_maker(kind, &make_native_state<LangchainAgentState>);
    set_public_module(kind, kAgentObjects);
    return kind;
  };
  return binders;
}

}  // namespace

// The package `engine.entities.scanner`: scanned states and the factories that choose them.
void bind_engine_entities_scanner(nb::module_& entities) {
  nb::module_ scanner = def_submodule(entities, "scanner");
  nb::module_ base = def_submodule(scanner, "base_state_objects");
  // Comes first because everything below relies on the types it registers: the factories look up
  // FunctionMapping, and the concrete kinds derive from classes bound here.
  bind_state(base);
  nb::module_ data_factory = def_submodule(scanner, "datastate_factory");
  bind_factory<DataStateFactory>(data_factory, "DataStateFactory", "Chooses the data state kind of a user object.",
                                 kDataStateFactory, "create_datastate", "_StateParams", kDataFactory);
  nb::module_ agent_factory = def_submodule(scanner, "agentstate_factory");
  bind_factory<AgentStateFactory>(agent_factory, "AgentStateFactory", "Chooses the agent state kind of a user object.",
                                  kAgentStateFactory, "create_agentstate", "_AgentStateParams", kAgentFactory);
  nb::module_ data_objects = def_submodule(scanner, "datastate_objects");
  nb::module_ agent_objects = def_submodule(scanner, "agentstate_objects");
  // Hands over the two target modules and the table of binders, after both factories exist.
  prepare_state_model(data_objects, agent_objects, concrete_kind_binders());
  scanner.def(
      "_load_state_model", []() { ensure_state_model(); },
      "Loads the concrete states (the optional libraries found now) and fills both registries.");
}

}  // namespace pellar::bindings::engine_entities_scanner_bind
