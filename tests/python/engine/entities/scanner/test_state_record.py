"""State records: fields and defaults, identity, field dumps, kinds, validation and garbage collection."""

import copy
import gc
import pickle
import re
import uuid
import weakref

import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import (
    AbstractAgentState,
    AbstractDataState,
    ClassifierProtocol,
    DataframeState,
    DataStateType,
    FunctionMapping,
    ModelDataset,
    ModelState,
    State,
    UnstructuredState,
)

CANONICAL_UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class Model:
    def fit(self, x, y):
        return self

    def predict(self, x):
        return x


def test_a_function_mapping_built_without_fields_has_its_defaults():
    mapping = FunctionMapping()
    assert mapping.function_name == "Anonymous"
    assert isinstance(mapping.function_id, uuid.UUID) and mapping.function_id.version == 4
    assert mapping.function_arguments == set()
    record = mapping.metadata_json()
    assert list(record) == ["function_name", "function_id", "dataset_function_arguments"]
    assert record["dataset_function_arguments"] == []
    assert CANONICAL_UUID.match(record["function_id"]) and record["function_id"] == str(mapping.function_id)


@pytest.mark.parametrize("made", [
    lambda: FunctionMapping().function_id,
    lambda: DataframeState(value=pd.DataFrame({"a": [1]}), line_no=1, func_stack=[]).state_id,
])
def test_a_new_record_id_is_an_ordinary_random_uuid(made):
    ids = [made() for _ in range(200)]
    assert len(set(ids)) == len(ids)
    for made_id in ids[:20]:
        # The same as the uuid module's own object of its text, in every way it is read.
        again = uuid.UUID(str(made_id))
        assert type(made_id) is uuid.UUID and made_id == again and hash(made_id) == hash(again)
        assert made_id.int == again.int and made_id.bytes == again.bytes and made_id.hex == again.hex
        assert made_id.version == 4 and made_id.variant == uuid.RFC_4122
        assert made_id.is_safe is uuid.SafeUUID.unknown
        assert pickle.loads(pickle.dumps(made_id)) == made_id and copy.deepcopy(made_id) == made_id
        assert weakref.ref(made_id)() is made_id
        with pytest.raises(TypeError):
            made_id.int = 0
    assert CANONICAL_UUID.match(str(ids[0]))


def test_a_record_answers_one_id_however_and_whenever_it_is_read():
    # Read first through a dump or through the attribute, the id is the record's one.
    dumped = State(value=1, line_no=1)
    first = dumped.metadata_json()["state_id"]
    assert dumped.state_id is first and dumped.metadata_json()["state_id"] is first
    frame = DataframeState(value=pd.DataFrame({"a": [1]}), line_no=1, func_stack=[])
    text = frame.metadata_json()["id"]
    assert str(frame.state_id) == text and frame.state_id is frame.state_id and frame.state_id != first
    mapping = FunctionMapping()
    text = mapping.metadata_json()["function_id"]
    assert str(mapping.function_id) == text and mapping.function_id is mapping.function_id
    given = uuid.uuid4()
    assert State(value=1, line_no=1, state_id=given).state_id is given
    assert FunctionMapping(function_id=given).function_id is given
    replaced = State(value=1, line_no=1)
    replaced.state_id = given
    assert replaced.state_id is given and replaced.metadata_json()["state_id"] is given


def test_function_mapping_metadata_lists_its_arguments_as_text():
    ids = {uuid.uuid4(), uuid.uuid4()}
    record = FunctionMapping(function_arguments=ids, function_name="merge").metadata_json()
    assert record["function_name"] == "merge"
    assert sorted(record["dataset_function_arguments"]) == sorted(str(i) for i in ids)


def test_states_of_one_object_and_stack_are_one_state_whatever_their_kind_and_fields():
    frame = pd.DataFrame({"a": [1]})
    first = DataframeState(line_no=1, value=frame, names={"x"}, func_stack=("f",))
    second = UnstructuredState(line_no=9, value=frame, names={"y"}, func_stack=["f"])
    assert first == second and hash(first) == hash(second)
    assert first.state_id != second.state_id
    kept = {first, second}
    assert len(kept) == 1 and next(iter(kept)) is first


def test_another_stack_or_another_equal_object_gives_another_state():
    frame = pd.DataFrame({"a": [1]})
    assert DataframeState(line_no=1, value=frame, func_stack=("f",)) != DataframeState(
        line_no=1, value=frame, func_stack=("g",)
    )
    assert DataframeState(line_no=1, value=frame) != DataframeState(line_no=1, value=frame.copy())
    state = DataframeState(line_no=1, value=frame)
    assert state.object_id == id(frame)
    assert (state == "not a state") is False and state != 3


def test_default_sets_belong_to_one_record():
    first = State(line_no=1, value=1)
    second = State(line_no=1, value=2)
    first.children.add(second)
    first.names.add("x")
    assert second.children == set() and second.names == set()
    assert first.parent is not second.parent
    assert first.state_id != second.state_id


def test_the_lineage_links_come_from_a_base_that_is_never_built_alone():
    from pellar_navlet.engine.entities.scanner.base_state_objects import StateParent

    assert isinstance(UnstructuredState(line_no=1, value=1), StateParent) and issubclass(ModelState, StateParent)
    with pytest.raises(TypeError):
        StateParent()


def test_given_sets_are_copied_and_stay_mutable():
    parent = State(line_no=1, value=1)
    parents = {parent}
    child = State(line_no=2, value=2, parent=parents, names=["a", "b"])
    assert child.parent == {parent} and child.parent is not parents
    assert child.names == {"a", "b"}
    child.parent.discard(parent)
    assert parents == {parent}


def test_the_field_dump_leaves_out_links_and_node_and_never_walks_the_graph():
    mapping = FunctionMapping(function_name="Assign")
    parent = State(line_no=1, value=[1])
    child = State(line_no=2, value=[2], parent={parent}, parent_func_mapping=mapping, node=object(), func_stack=("m",))
    parent.children.add(child)
    record = child.metadata_json()
    assert list(record) == ["state_id", "names", "state_name", "line_no", "value", "parent_func_mapping", "func_stack"]
    assert isinstance(record["state_id"], uuid.UUID) and record["names"] == set()
    assert record["parent_func_mapping"] == {
        "function_id": mapping.function_id,
        "function_arguments": set(),
        "function_name": "Assign",
    }
    assert record["value"] is child.value and record["func_stack"] == ("m",)


def test_an_unstructured_state_dumps_library_used_last():
    record = UnstructuredState(line_no=1, value="prompt").metadata_json()
    assert list(record)[-1] == "library_used" and record["library_used"] is None


@pytest.mark.parametrize(
    ("kind", "fields", "offending"),
    [
        (State, {"value": 1}, ["line_no"]),
        (State, {"line_no": 1}, ["value"]),
        (State, {}, ["line_no", "value"]),
        (State, {"line_no": "one", "value": 1}, ["line_no"]),
        (State, {"line_no": 1, "value": 1, "parent": {3}}, ["parent"]),
        (State, {"line_no": 1, "value": 1, "state_id": "abc"}, ["state_id"]),
        (State, {"line_no": 1, "value": 1, "parent_func_mapping": {}}, ["parent_func_mapping"]),
        (ModelState, {"line_no": 1, "value": object()}, ["value"]),
        (ModelState, {"line_no": 1, "value": Model(), "validation_dataset": [1]}, ["validation_dataset"]),
        (DataframeState, {"line_no": 1, "value": [1, 2]}, ["value"]),
    ],
)
def test_a_record_with_wrong_fields_is_refused_naming_each_field(kind, fields, offending):
    with pytest.raises(ValueError) as raised:
        kind(**fields)
    message = str(raised.value)
    for field in offending:
        assert f"\n{field}\n" in message + "\n"


def test_fields_may_be_reassigned_without_a_new_check():
    state = State(line_no=1, value=1)
    state.state_name = 5
    state.names = {"n"}
    assert state.state_name == 5 and state.names == {"n"}


def test_abstract_kinds_cannot_be_built():
    with pytest.raises(TypeError, match="Can't instantiate abstract class AbstractDataState"):
        AbstractDataState(line_no=1, value=1)
    with pytest.raises(TypeError, match="abstract methods model, system_prompt, tools"):
        AbstractAgentState(line_no=1, value=1)

    class Partial(AbstractDataState):
        @property
        def features(self):
            return ["a"]

    with pytest.raises(TypeError, match="abstract methods __len__, dataframe"):
        Partial(line_no=1, value=1)


def test_a_python_data_kind_that_supplies_every_operation_works():
    class Listed(AbstractDataState):
        @property
        def features(self):
            return ["v"]

        @property
        def dataframe(self):
            return pd.DataFrame({"v": self.value})

        def __len__(self):
            return len(self.value)

    state = Listed(line_no=3, value=[1, 2, 2], names={"listed"})
    assert state.numerical_features == ["v"] and len(state) == 3 and not state.is_lazy
    assert state.metadata_json()["table"] == {"number_of_rows": 3, "number_of_columns": 1}


def test_model_states_accept_any_object_with_fit_and_predict():
    class FitOnly:
        def fit(self, x, y):
            return self

    assert isinstance(Model(), ClassifierProtocol) and not isinstance(FitOnly(), ClassifierProtocol)
    with pytest.raises(ValueError, match="value"):
        ModelState(line_no=1, value=FitOnly())
    first, second = ModelState(line_no=1, value=Model()), ModelState(line_no=1, value=Model())
    first.validation_dataset.append(DataframeState(line_no=1, value=pd.DataFrame()))
    assert second.validation_dataset == [] and second.validation_labels == []
    assert bool(first) and bool(UnstructuredState(line_no=1, value=""))


def test_model_dataset_is_a_record_of_its_own():
    frame_state = DataframeState(line_no=1, value=pd.DataFrame({"a": [1]}))
    datasets = ModelDataset(training_dataset=frame_state)
    assert datasets.training_dataset is frame_state and datasets.validation_dataset == []


def test_data_roles_equal_their_text_and_print_their_qualified_name():
    assert DataStateType.DATASET == "dataset"
    assert [member.value for member in DataStateType] == ["generic", "dataset", "labels"]
    assert str(DataStateType.GENERIC) == "DataStateType.GENERIC"
    state = DataframeState(line_no=1, value=pd.DataFrame())
    assert state.datastate_type is DataStateType.GENERIC and not state
    state.datastate_type = DataStateType.DATASET
    state.datastate_type = DataStateType.LABELS
    assert state.datastate_type is DataStateType.LABELS
    assert DataframeState(line_no=1, value=pd.DataFrame(), datastate_type="labels").datastate_type is DataStateType.LABELS


def test_cycles_of_parent_and_child_links_are_collected_with_the_users_frames():
    class Frame(pd.DataFrame):
        pass

    frame = Frame({"a": [1, 2]})
    watch = weakref.ref(frame)
    parent = DataframeState(line_no=1, value=frame)
    child = DataframeState(line_no=2, value=frame, func_stack=("f",), parent={parent})
    parent.children.add(child)
    parent.parent.add(child)
    del frame, parent, child
    gc.collect()
    assert watch() is None
