"""The result store of one scan: keys and merging, lookups, pruning, candidates and paths."""

import threading

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import DataframeState, ModelState, UnstructuredState
from pellar_navlet.engine.implementations.scanner import CodeScannerResult

MAIN = "main"
F = "load,0123456789abcdef"
G = "other,fedcba9876543210"
LOOP1 = "for x in xs:,#1"
LOOP12 = "for x in xs:,#12"


class Model:
    def fit(self, x, y):
        return self

    def predict(self, x):
        return x


def frame(rows=2, cols=1):
    return pd.DataFrame({f"c{i}": range(rows) for i in range(cols)})


def data(value=None, *names, stack=(MAIN,), line=1, parents=(), state_name=None):
    state = DataframeState(
        line_no=line, value=frame() if value is None else value, names=set(names), func_stack=stack,
        state_name=state_name, parent=set(parents),
    )
    for parent in parents:
        parent.children.add(state)
    return state


def store(*states):
    result = CodeScannerResult()
    for state in states:
        result.add_result(state)
    return result


def test_a_new_store_is_empty_everywhere():
    result = CodeScannerResult()
    assert result.values == [] and result.scan_errors is None and result.imports == ""
    assert result.get_state_by_object_id(1) is None and result.get_states_by_object_id(1) == []
    assert result.get_best_state_by_id_and_func_stack(1, (MAIN,)) is None
    assert result.candidate_test_states == [] and result.debug_candidate_test_states == []
    assert result.list_dataframes() == [] and result.get_model_state("m") is None


def test_adding_the_same_key_merges_names_into_the_first_state_in_place():
    value = frame()
    first, other = data(value, "a"), data(value, "b")
    later = data(None, "c")
    result = store(first, later, other)
    assert result.values == [first, later]
    assert first.names == {"a", "b"}
    assert result.get_last_state_from_func_name("load") is None


def test_states_of_one_object_under_two_stacks_are_two_entries():
    value = frame()
    top, inner = data(value, "a"), data(value, "a", stack=(MAIN, F))
    result = store(top, inner)
    assert result.get_state_by_object_id(id(value)) is top
    assert result.get_states_by_object_id(id(value)) == [top, inner]
    assert result.get_state_by_id_and_func_stack(id(value), [MAIN, F]) is inner
    assert result.get_state_by_id_and_func_stack(id(value), (MAIN, F, LOOP1)) is None


class FrameModel(pd.DataFrame):
    """A frame that also offers fit and predict: a model and a dataset at once."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        return x


def test_lookups_by_object_id_and_kind_skip_other_kinds():
    model = FrameModel({"a": [1]})
    model_state = ModelState(line_no=1, value=model, names={"m"}, func_stack=(MAIN,))
    data_state = DataframeState(line_no=2, value=model, names={"m"}, func_stack=(MAIN, F))
    result = store(model_state, data_state)
    assert result.get_dataframe_state_by_object_id(id(model)) is data_state
    assert result.get_model_state_by_object_id(id(model)) is model_state


def test_clear_keeps_the_scan_error_and_imports_and_the_error_record_is_shared():
    result = store(data(None, "a"))
    result.imports = "import pandas as pd"
    result.scan_errors = {"type": "E", "message": "m", "filename": None, "line_number": 1, "traceback": None}
    result.scan_errors["filename"] = "x.py"
    result.clear()
    assert result.values == [] and result.imports == "import pandas as pd"
    assert result.scan_errors["filename"] == "x.py"
    fresh = data(None, "b")
    result.add_result(fresh)
    assert result.values == [fresh]


def test_the_values_list_is_a_copy():
    state = data(None, "a")
    result = store(state)
    result.values.clear()
    assert result.values == [state]


@pytest.mark.parametrize(
    ("stored", "query", "expected"),
    [
        ([(MAIN,), (MAIN, F)], (MAIN, F, LOOP1), 1),
        ([(MAIN,), (MAIN, F)], (MAIN, G), 0),
        ([(MAIN,), (MAIN, F)], (MAIN,), 0),
        ([(MAIN, F)], (MAIN,), 0),
        ([(MAIN, F, LOOP1), (MAIN, G)], (MAIN, "h,1"), 1),
        ([(), (MAIN, F)], (MAIN, G), 0),
        # Whole entries: a loop on line 1 does not enclose a loop on line 12.
        ([(MAIN, LOOP12, F), (MAIN, LOOP1)], (MAIN, LOOP12), 1),
        ([(MAIN, LOOP1), (MAIN, G)], (MAIN, LOOP12, "x"), 0),
    ],
)
def test_the_best_state_is_the_exact_then_deepest_enclosing_then_shallowest(stored, query, expected):
    value = frame()
    states = [data(value, "v", stack=stack) for stack in stored]
    result = store(*states)
    assert result.get_best_state_by_id_and_func_stack(id(value), query) is states[expected]


def test_restricted_lookups_pass_over_other_kinds():
    model = FrameModel({"a": [1]})
    model_state = ModelState(line_no=1, value=model, func_stack=(MAIN, F))
    result = store(model_state)
    assert result.get_dataframe_by_id_and_func_stack(id(model), (MAIN, F)) is None
    assert result.get_best_state_by_id_and_func_stack(id(model), (MAIN, F)) is model_state
    data_state = DataframeState(line_no=1, value=model, func_stack=(MAIN,))
    result.add_result(data_state)
    assert result.get_dataframe_by_id_and_func_stack(id(model), (MAIN, F)) is data_state
    assert result.get_agent_by_id_and_func_stack(id(model), (MAIN, F)) is None


def test_the_function_name_lookup_compares_whole_function_names():
    a = data(None, "a", stack=(MAIN, "f,1111111111111111"))
    b = data(None, "b", stack=(MAIN, "f,2222222222222222", "for f in fs:,#3"))
    c = data(None, "c", stack=(MAIN, "foo,3333333333333333"))
    d = data(None, "d", stack=(MAIN, "for f in fs:,#9"))
    result = store(a, b, c, d)
    assert result.get_last_state_from_func_name("f") is b
    assert result.get_last_state_from_func_name("foo") is c
    assert result.get_last_state_from_func_name("fo") is None
    assert result.get_last_state_from_func_name("for f in fs:") is None


@pytest.mark.parametrize(
    ("query", "expected"), [(("A", "B", "C"), 1), (("A", "B"), 1), (("A", "D"), 0), ((), None), (("AB",), None)]
)
def test_parent_or_existing_state_is_the_innermost_enclosing_context(query, expected):
    value = frame()
    states = [data(value, "v", stack=("A",)), data(value, "v", stack=("A", "B"))]
    result = store(*states)
    found = result.get_parent_or_existing_state(value, query)
    assert found is (None if expected is None else states[expected])


def test_name_lookups_take_the_earliest_and_compare_lines_exactly():
    first = ModelState(line_no=10, value=Model(), names={"m"}, func_stack=(MAIN,))
    second = ModelState(line_no=20, value=Model(), names={"m"}, func_stack=(MAIN,))
    frame_state = data(None, "m")
    result = store(first, second, frame_state)
    assert result.get_model_state("m") is first and result.get_model_state("m", 0) is first
    assert result.get_model_state("m", 20) is second
    assert result.get_model_state("m", 15) is None and result.get_model_state("m", "20") is None
    assert result.get_dataframe_state("m") is frame_state and result.get_agent_state("m") is None
    assert result.list_models() == ["m"] and result.get_models() == [first, second]
    frame_state.names.add("late")
    assert result.get_dataframe_state("late") is frame_state


def test_unstructured_states_are_only_listed_by_their_own_list():
    text = UnstructuredState(line_no=1, value="prompt", names={"p"}, func_stack=(MAIN,))
    result = store(text)
    assert result.get_unstructured_states() == [text]
    assert result.get_dataframes() == [] and result.list_dataframes() == [] and result.get_agent_state("p") is None


def test_a_models_input_gets_one_stored_state():
    result = CodeScannerResult()
    with pytest.raises(ValueError, match="^Dataset on line number: 7 is of unsupported data type: <class 'int'>$"):
        result.get_or_add_state_from_dataframe(5, 7)
    value = frame()
    made = result.get_or_add_state_from_dataframe(value, 3)
    assert result.get_or_add_state_from_dataframe(value, 4) is made
    assert made.names == set() and made.func_stack == () and made.line_no == 3 and result.values == [made]
    named = data(None, "x", stack=(MAIN, F))
    result.add_result(named)
    assert result.get_or_add_state_from_dataframe(named.value, 9) is named


def test_validation_labels_prefer_a_named_single_column_state():
    model = ModelState(line_no=1, value=Model(), func_stack=(MAIN,))
    validation = data(frame(100, 2), "xv")
    model.validation_dataset = [validation]
    a = data(frame(100, 2), "a")
    b = data(frame(100, 1).rename(columns={"c0": "label"}))
    c = data(frame(100, 1).rename(columns={"c0": "label"}), "c")
    assert store(a, b, c).get_validation_dfstate(model) is c
    assert store(a, b).get_validation_dfstate(model) is b and b.names == {"validation_labels"}
    assert store(a).get_validation_dfstate(model) is None
    model.validation_dataset = []
    assert store(a, b, c).get_validation_dfstate(model) is None


def test_validation_labels_are_no_column_the_model_reads():
    # A named column of the scored table (a filter's mask read it) is passed over, as is the
    # scored table itself when it has one column; the column the model was fitted to predict
    # is a label even when the scored table holds it too.
    model = ModelState(line_no=1, value=Model(), func_stack=(MAIN,))
    model.validation_dataset = [data(frame(100, 2), "xv")]
    read = data(frame(100, 1), "mask")
    label = data(frame(100, 1).rename(columns={"c0": "label"}))
    assert store(read, label).get_validation_dfstate(model) is label and label.names == {"validation_labels"}
    assert store(read).get_validation_dfstate(model) is None
    model.training_labels = data(frame(80, 1), "y_train")
    assert store(read, label).get_validation_dfstate(model) is read
    alone = ModelState(line_no=1, value=Model(), func_stack=(MAIN,))
    one = data(frame(100, 1), "xv")
    alone.validation_dataset = [one]
    assert store(one).get_validation_dfstate(alone) is None


def test_removing_nameless_states_relinks_through_them():
    parent = data(None, "p")
    nameless = data(None, parents=[parent])
    prompt = UnstructuredState(line_no=2, value="x", func_stack=(MAIN,), parent={nameless})
    nameless.children.add(prompt)
    model = ModelState(line_no=3, value=Model(), func_stack=(MAIN,))
    result = store(parent, nameless, prompt, model)
    result.remove_nameless_states()
    assert result.values == [parent, prompt, model]
    assert nameless not in parent.children and prompt in parent.children
    assert prompt.parent == {parent}


def test_model_states_need_a_bound_predict():
    model_class = ModelState(line_no=1, value=Model, names={"cls"}, func_stack=(MAIN,))
    model = ModelState(line_no=2, value=Model(), names={"m"}, func_stack=(MAIN,))
    features = data(None, "x", parents=[model_class])
    result = store(model_class, features, model)
    result.remove_invalid_modelstates()
    assert result.values == [features, model]
    assert features.parent == set()


def test_loop_variables_collapse_into_their_first_state():
    x = data(None, "x")
    s1, s2, s3 = (data(None, "row", line=5, state_name="row", parents=[x]) for _ in range(3))
    a = data(None, "a", parents=[s2, x])
    b = data(None, "b", parents=[s1, s3])
    other_line = data(None, "row", line=6, state_name="row")
    result = store(s1, x, s2, a, s3, b, other_line)
    result.clean_up_loop_vars({("row", 5), ("nothing", 1)})
    assert result.values == [x, a, b, other_line, s1]
    assert a.parent == {x, s1} and b.parent == {s1}
    assert s1.children == {a, b} and x.children == {s1, a}


def test_loop_clean_up_without_variables_changes_nothing():
    s = data(None, "row", line=5, state_name="row")
    t = data(None, "t")
    result = store(s, t)
    result.clean_up_loop_vars(set())
    assert result.values == [s, t]
    result.clean_up_loop_vars({("row", 5)})
    assert result.values == [t, s]


def test_candidates_keep_models_roots_leaves_model_data_and_common_ancestors():
    root = data(None, "root")
    middle = data(None, "middle", parents=[root])
    train = data(None, "train", parents=[middle])
    valid = data(None, "valid", parents=[middle])
    labels = data(None, "labels", parents=[middle])
    leaf = data(None, "leaf", parents=[labels])
    model = ModelState(line_no=9, value=Model(), func_stack=(MAIN,), parent={train})
    model.training_dataset = train
    model.validation_dataset = [valid]
    model.validation_labels = [labels]
    result = store(root, middle, train, valid, labels, leaf, model)
    assert result.candidate_test_states == [root, middle, train, valid, labels, leaf, model]
    assert result.debug_candidate_test_states == [middle, train, valid, labels, leaf, model]
    lone = data(None, "lone")
    # A root with children that no model uses is a candidate but no debug candidate.
    assert store(root, middle, lone).candidate_test_states == [root, lone]
    assert store(root, middle, lone).debug_candidate_test_states == [lone]


def test_shortest_paths_follow_parent_links_of_data_states():
    p = data(None, "p")
    m = data(None, "m", parents=[p])
    c = data(None, "c", parents=[m])
    result = store(p, m, c)
    assert result.get_shortest_path(p, c) == [c, m, p]
    assert result.get_shortest_path(c, p) == []
    c.parent.add(p)
    assert result.get_shortest_path(p, c) == [c, p]
    outside = data(None, "o")
    assert result.get_shortest_path(outside, outside) == [outside]
    assert CodeScannerResult().get_shortest_path(p, c) == []
    model = ModelState(line_no=1, value=Model(), func_stack=(MAIN,), parent={p})
    through = data(None, "t", parents=[model])
    assert store(p, model, through).get_shortest_path(p, through) == []


def test_threads_add_and_read_at_once():
    result = CodeScannerResult()
    values = [np.zeros(1) for _ in range(4000)]

    def add(chunk):
        for value in chunk:
            state = DataframeState(line_no=1, value=pd.DataFrame({"a": value}), names={"v"}, func_stack=(MAIN,))
            result.add_result(state)
            result.get_best_state_by_id_and_func_stack(id(state.value), (MAIN, F))
            result.list_dataframes()

    threads = [threading.Thread(target=add, args=(values[i::4],)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(result.values) == 4000


class TestPruningLinkedStates:
    def test_a_state_linked_but_not_stored_is_relinked_past_a_nameless_state(self):
        root = data(None, "root")
        nameless = data(None, parents=[root])
        outside = data(None, "outside", parents=[nameless])  # a child the store never got
        result = store(root, nameless)
        result.remove_nameless_states()
        assert result.values == [root]
        assert outside.parent == {root}
        assert root.children == {outside}

    def test_a_chain_of_nameless_states_hands_every_child_the_named_ancestors(self):
        a, b = data(None, "a"), data(None, "b")
        n1 = data(None, parents=[a])
        n2 = data(None, parents=[n1, b])
        child = data(None, "child", parents=[n2])
        result = store(a, b, n1, n2, child)
        result.remove_nameless_states()
        assert result.values == [a, b, child]
        assert child.parent == {a, b}
        assert a.children == {child} and b.children == {child}

    def test_a_link_that_is_no_state_refuses_the_pruning_and_changes_nothing(self):
        root = data(None, "root")
        nameless = data(None, parents=[root])
        nameless.children.add("not a state")
        result = store(root, nameless)
        with pytest.raises(TypeError, match="expected a state"):
            result.remove_nameless_states()
        assert result.values == [root, nameless]
        assert root.children == {nameless}


class TestStackKeys:
    @pytest.mark.parametrize("stack", [
        (MAIN, "f,0123456789abcdef"),
        (MAIN, "caf\u00e9,00", "\u6f22\u5b57,#3"),
        (MAIN, "lone \udc80 surrogate,01"),
    ])
    def test_a_state_is_found_under_an_equal_stack_built_anew(self, stack):
        state = data(None, "x", stack=stack)
        result = store(state)
        rebuilt = tuple("".join(list(entry)) for entry in stack)
        assert result.get_state_by_id_and_func_stack(id(state.value), rebuilt) is state
        assert result.get_best_state_by_id_and_func_stack(id(state.value), rebuilt + ("deeper,99",)) is state
        assert result.get_state_by_id_and_func_stack(id(state.value), stack[:-1]) is None

    def test_entries_that_are_no_text_match_only_entries_alike(self):
        state = data(None, "x")
        result = store(state)
        assert result.get_state_by_id_and_func_stack(id(state.value), (MAIN, 1)) is None
        assert result.get_best_state_by_id_and_func_stack(id(state.value), (MAIN, 1)) is state
        assert result.get_state_by_id_and_func_stack(id(state.value), [MAIN]) is state
