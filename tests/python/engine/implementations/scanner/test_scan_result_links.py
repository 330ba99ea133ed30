"""The scan result's pruning over states it does not store, and its keys of unusual stacks."""

import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import DataframeState
from pellar_navlet.engine.implementations.scanner import CodeScannerResult

MAIN = "main"


def data(*names, stack=(MAIN,), parents=(), value=None):
    state = DataframeState(line_no=1, value=pd.DataFrame({"a": [1]}) if value is None else value,
                           names=set(names), func_stack=stack, parent=set(parents))
    for parent in parents:
        parent.children.add(state)
    return state


def store(*states):
    result = CodeScannerResult()
    for state in states:
        result.add_result(state)
    return result


class TestPruningLinkedStates:
    def test_a_state_linked_but_not_stored_is_relinked_past_a_nameless_state(self):
        root = data("root")
        nameless = data(parents=[root])
        outside = data("outside", parents=[nameless])  # a child the store never got
        result = store(root, nameless)
        result.remove_nameless_states()
        assert result.values == [root]
        assert outside.parent == {root}
        assert root.children == {outside}

    def test_a_chain_of_nameless_states_hands_every_child_the_named_ancestors(self):
        a, b = data("a"), data("b")
        n1 = data(parents=[a])
        n2 = data(parents=[n1, b])
        child = data("child", parents=[n2])
        result = store(a, b, n1, n2, child)
        result.remove_nameless_states()
        assert result.values == [a, b, child]
        assert child.parent == {a, b}
        assert a.children == {child} and b.children == {child}

    def test_a_link_that_is_no_state_refuses_the_pruning_and_changes_nothing(self):
        root = data("root")
        nameless = data(parents=[root])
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
        state = data("x", stack=stack)
        result = store(state)
        rebuilt = tuple("".join(list(entry)) for entry in stack)
        assert result.get_state_by_id_and_func_stack(id(state.value), rebuilt) is state
        assert result.get_best_state_by_id_and_func_stack(id(state.value), rebuilt + ("deeper,99",)) is state
        assert result.get_state_by_id_and_func_stack(id(state.value), stack[:-1]) is None

    def test_entries_that_are_no_text_match_only_entries_alike(self):
        state = data("x")
        result = store(state)
        assert result.get_state_by_id_and_func_stack(id(state.value), (MAIN, 1)) is None
        assert result.get_best_state_by_id_and_func_stack(id(state.value), (MAIN, 1)) is state
        assert result.get_state_by_id_and_func_stack(id(state.value), [MAIN]) is state
