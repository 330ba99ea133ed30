"""A state's lineage text, the removal of nameless parents and the ancestry queries."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import DataframeState, FunctionMapping, State, UnstructuredState
from pellar_navlet.engine.entities.scanner.base_state_objects import get_redundant_ancestors
from pellar_navlet.engine.entities.scanner.datastate_objects import NumpyArrayState


def make(*names, parents=(), mapping=None, kind=DataframeState):
    state = kind(line_no=1, value=pd.DataFrame(), names=set(names), parent=set(parents), parent_func_mapping=mapping)
    for parent in parents:
        parent.children.add(state)
    return state


def node_line(state, label):
    return f'{state._to_node_str()} [shape="circle", label="{label}", fontsize=12]'


def test_a_named_state_without_parents():
    state = make("df")
    assert state.lineage.split("\n") == ["digraph G {", node_line(state, "df"), "", "", "", "}"]


def test_a_state_with_one_named_parent():
    parent = make("raw")
    child = make("df", parents=[parent], mapping=FunctionMapping(function_name="dropna"))
    lines = child.lineage.split("\n")
    assert lines[0] == "digraph G {" and lines[-1] == "}" and not child.lineage.endswith("\n")
    assert sorted(lines[1:3]) == sorted([node_line(child, "df"), node_line(parent, "raw")])
    assert lines[3:5] == ["", ""]
    assert lines[5] == f'{parent._to_node_str()} -> {child._to_node_str()}[label="dropna"]'
    assert lines[6:] == ["", "}"]


@pytest.mark.parametrize(
    ("mapping", "label"), [(None, "none"), (FunctionMapping(), "Anonymous"), (FunctionMapping(function_name="Assign"), "Assign")]
)
def test_edges_carry_the_name_of_the_childs_call(mapping, label):
    child = make("b", parents=[make("a")], mapping=mapping)
    assert f'[label="{label}"]' in child.lineage


def test_labels_join_several_names_and_leave_nameless_states_empty():
    assert 'label=""' in make().lineage
    text = make("a", "b").lineage
    assert ('label="a,\nb"' in text) or ('label="b,\na"' in text)


def test_a_diamond_draws_each_state_once():
    d = make("d")
    b, c = make("b", parents=[d]), make("c", parents=[d])
    a = make("a", parents=[b, c])
    body = a.lineage.split("\n")
    assert sum("shape=" in line for line in body) == 4
    assert sum(" -> " in line for line in body) == 4
    nodes, edges = set(), set()
    a._build_lineage_graph(nodes, edges)
    assert nodes == {a, b, c, d} and edges == {(a, b), (a, c), (b, d), (c, d)}


def test_equal_records_are_one_node_and_a_loop_still_ends():
    frame = pd.DataFrame()
    first = DataframeState(line_no=1, value=frame, names={"x"})
    twin = UnstructuredState(line_no=2, value=frame, names={"y"})
    first.parent.add(twin)
    assert first._to_node_str() == twin._to_node_str()
    text = first.lineage
    assert sum("shape=" in line for line in text.split("\n")) == 1
    assert f"{first._to_node_str()} -> {first._to_node_str()}" in text


def test_a_nameless_parent_is_replaced_by_its_named_parent():
    n = make("n")
    x = make(parents=[n])
    s = make("s", parents=[x])
    assert s.remove_nameless_parent_states() is None
    assert s.parent == {n}
    assert s not in x.children
    assert x in n.children and s not in n.children


def test_two_nameless_levels_are_resolved_on_every_level():
    n = make("n")
    y = make(parents=[n])
    x = make(parents=[y])
    s = make("s", parents=[x])
    s.remove_nameless_parent_states()
    assert s.parent == {n} and x.parent == {n} and y.parent == {n}
    assert x not in y.children and s not in x.children and y in n.children


def test_named_and_nameless_parents_together():
    n1, n2 = make("n1"), make("n2")
    s = make("s", parents=[n1, make(parents=[n2])])
    assert State._remove_nameless_parent_states(s) == {n1, n2} == s.parent


def test_a_nameless_parent_without_parents_is_dropped_and_state_names_do_not_count():
    lonely = make()
    labelled = make(parents=[make("named")])
    labelled.state_name = "shown"
    s = make("s", parents=[lonely, labelled])
    s.remove_nameless_parent_states()
    assert {next(iter(p.names)) for p in s.parent} == {"named"}
    s.remove_nameless_parent_states()
    assert len(s.parent) == 1


def test_a_loop_of_nameless_parents_ends():
    n = make("n")
    x = make(parents=[n])
    y = make(parents=[x])
    x.parent.add(y)
    s = make("s", parents=[y])
    s.remove_nameless_parent_states()
    assert s.parent == {n}
    assert x.parent == {n} and y.parent == {n}


def test_a_parent_that_lost_its_child_link_does_not_stop_the_rewrite():
    n = make("n")
    x = make(parents=[n])
    other = make("o")
    x.children.clear()
    x.children.add(other)
    s = make("s", parents=[x])
    x.children.discard(s)
    s.remove_nameless_parent_states()
    assert s.parent == {n} and x.children == {other}


def test_ancestor_distances_take_the_shortest_path():
    a = make("a")
    b = make("b", parents=[a])
    d = make("d", parents=[b, a])
    assert d._get_ancestors() == {b: 1, a: 1}
    c = make("c", parents=[a])
    diamond = make("diamond", parents=[b, c])
    assert diamond._get_ancestors() == {b: 1, c: 1, a: 2}
    assert diamond.is_descendent(a) and not a.is_descendent(diamond)
    assert diamond.get_all_states_between(a) == {b, c}


def test_equal_states_and_states_without_parents():
    a = make("a")
    assert a.get_lowest_common_ancestor_states(a) == {a}
    assert not a.is_descendent(a) and a.get_all_states_between(a) == set()
    assert a._get_ancestors() == {} and a.get_lowest_common_ancestor_states(make("b")) == set()


def test_lowest_common_ancestors():
    p = make("p")
    a = make("a", parents=[p])
    b = make("b", parents=[a])
    assert a.get_lowest_common_ancestor_states(b) == {p}
    r = make("r")
    m = make("m", parents=[r])
    x, y = make("x", parents=[m]), make("y", parents=[m])
    assert x.get_lowest_common_ancestor_states(y) == {m}
    assert get_redundant_ancestors({m, r}) == {r}
    r1, r2 = make("r1"), make("r2")
    u, v = make("u", parents=[r1, r2]), make("v", parents=[r1, r2])
    assert u.get_lowest_common_ancestor_states(v) == {r1, r2}


def test_states_between_a_state_and_a_direct_parent():
    p = make("p")
    assert make("s", parents=[p]).get_all_states_between(p) == set()
    x = make("x", parents=[p])
    assert make("s", parents=[p, x]).get_all_states_between(p) == {x}
    assert make("s", parents=[p]).get_all_states_between(make("elsewhere")) == set()


def test_a_cycle_of_parent_links_ends_every_query():
    a, b = make("a"), make("b")
    a.parent.add(b)
    b.parent.add(a)
    assert a._get_ancestors() == {b: 1}
    assert a.is_descendent(b) and a.get_all_states_between(b) == set()
    assert a.get_lowest_common_ancestor_states(b) == set()
    assert a.id_features_in_lineage == set()


def test_long_lineages_do_not_exhaust_the_stack():
    states = [NumpyArrayState(line_no=0, value=np.zeros(1), names={"s0"})]
    for i in range(1, 20000):
        states.append(NumpyArrayState(line_no=i, value=np.zeros(1), names={f"s{i}"}, parent={states[-1]}))
    last = states[-1]
    assert len(last._get_ancestors()) == 19999 and last.is_descendent(states[0])
    assert last.lineage.count(" -> ") == 19999


def test_collecting_into_given_sets_does_not_walk_on_from_states_already_in_them():
    root = make("root")
    known = make("known", parents=[root])
    child = make("child", parents=[known])
    nodes, edges = {known}, set()
    child._build_lineage_graph(nodes, edges)
    assert nodes == {known, child} and edges == {(child, known)}
