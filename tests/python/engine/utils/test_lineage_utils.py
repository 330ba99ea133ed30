"""The lineage graph of scan states, as DOT text (read back by pydot) and as its JSON document."""

import ast
import json
import uuid

import pandas as pd
import pydot
import pytest

from pellar_navlet.engine.entities.scanner import DataframeState, FunctionMapping, UnstructuredState
from pellar_navlet.engine.implementations.scanner import CodeScannerResult
from pellar_navlet.engine.utils import create_lineage_graph_from_nodes
from pellar_navlet.engine.utils.lineage_utils import format_func_name, state_get_name

MAIN = "main"


def uid(n):
    return uuid.UUID(int=n)


def hex_of(n):
    return f"node_{n:032x}"


def state(n, *names, stack=(MAIN,), parents=(), mapping=None, state_name=None, node=None, kind=DataframeState):
    value = pd.DataFrame({"a": [n]}) if kind is DataframeState else f"text {n}"
    made = kind(
        state_id=uid(n), line_no=n, value=value, names=set(names), func_stack=stack, parent=set(parents),
        parent_func_mapping=mapping, state_name=state_name, node=node,
    )
    for parent in parents:
        parent.children.add(made)
    return made


def circle(n, label, gvid):
    return {"style": "filled", "fillcolor": "#FFE18E", "shape": "circle", "fontsize": 12, "label": label,
            "_gvid": gvid, "name": hex_of(n)}


def diamond(name, label, gvid):
    return {"style": "filled", "fillcolor": "#46A0FF", "shape": "diamond", "label": label, "fontsize": 12,
            "_gvid": gvid, "name": name}


def scan(*states):
    result = CodeScannerResult()
    for s in states:
        result.add_result(s)
    return result


def test_a_call_between_two_states_in_both_forms():
    raw = state(1, "raw", state_name="raw")
    call = FunctionMapping(function_id=uid(99), function_name="dropna")
    clean = state(2, "clean", state_name="clean", parents=[raw], mapping=call)
    result = scan(raw, clean)
    text = result.create_full_lineage_graph("json")
    assert "\n" not in text
    call_name = f"dropna,{uid(99)}"
    assert json.loads(text) == {
        "objects": [circle(1, "raw", 1), circle(2, "clean", 2), diamond(call_name, "dropna", 3)],
        "edges": [{"_gvid": 0, "tail": 1, "head": 3}, {"_gvid": 1, "tail": 3, "head": 2}],
    }
    assert text.startswith('{"objects": [{"style": "filled", "fillcolor": "#FFE18E", "shape": "circle", "fontsize": 12')

    (graph,) = pydot.graph_from_dot_data(result.create_full_lineage_graph())
    assert graph.get_name().strip('"') == "full-lineage" and graph.get("compound").strip('"') == "true"
    assert {n.get_name().strip('"') for n in graph.get_node_list()} == {hex_of(1), hex_of(2), call_name}
    edges = {(e.get_source().strip('"'), e.get_destination().strip('"')) for e in graph.get_edge_list()}
    assert edges == {(hex_of(1), call_name), (call_name, hex_of(2))}


def test_an_empty_lineage():
    assert CodeScannerResult().create_full_lineage_graph("json") == '{"objects": [], "edges": []}'
    (graph,) = pydot.graph_from_dot_data(create_lineage_graph_from_nodes(set()))
    assert graph.get_node_list() == [] and graph.get_edge_list() == []


def test_clusters_nest_like_the_stack_and_main_makes_none():
    inner = state(1, "row", stack=(MAIN, "load_data,9f3c2a1b", "for row in rows:,#14"))
    outer = state(2, "df", stack=(MAIN, "load_data,9f3c2a1b"))
    plain = state(3, "x", stack=("lonely,1",))
    no_comma = state(4, "y", stack=(MAIN, "block"))
    document = json.loads(create_lineage_graph_from_nodes([inner, outer, plain, no_comma], "json"))
    objects = document["objects"]
    assert [o["name"] for o in objects] == [
        "cluster_load_data,9f3c2a1b", "cluster_for row in rows:,#14", hex_of(1), hex_of(2), "cluster_block",
        hex_of(4), hex_of(3),
    ]
    assert objects[0] == {"label": "load_data", "bgcolor": "#50E6FF", "_gvid": 1, "name": "cluster_load_data,9f3c2a1b",
                          "nodes": [2, 4]}
    assert objects[1]["label"] == "for row in rows:" and objects[1]["nodes"] == [3]
    assert objects[4]["label"] == "block"


def test_repeated_names_in_one_stack_get_backticks():
    a, b, c = (state(n, "df", state_name="df") for n in (1, 2, 3))
    d = state(4, "df", state_name="df", stack=(MAIN, "f,1"))
    labels = [o["label"] for o in json.loads(create_lineage_graph_from_nodes([a, b, c, d], "json"))["objects"]]
    assert labels == ["f", "df", "df", "df`", "df``"]


@pytest.mark.parametrize(
    ("parent_name", "own_names", "expected"),
    [(None, set(), "AnonymousDFState"), ("x", {"x"}, "x"), ("p", {"x"}, "x"), ("p", set(), "p")],
)
def test_display_names(parent_name, own_names, expected):
    parents = [] if parent_name is None else [state(9, parent_name, state_name=parent_name)]
    assert state_get_name(state(1, *own_names, parents=parents)) == expected


def test_a_state_without_parents_is_named_by_its_kind():
    assert state_get_name(state(1, "x")) == "AnonymousDFState"
    assert state_get_name(state(1, "x", kind=UnstructuredState)) == "AnonymousUnstructuredState"
    assert state_get_name(state(1, "x", state_name="named")) == "named"


def test_a_state_whose_parents_are_not_drawn_gets_its_source_call():
    node = ast.parse("df = pd.read_csv('data.csv')").body[0]
    assert format_func_name(node.value) == "pd.read_csv" and format_func_name(ast.parse("x").body[0]) == "x"
    hidden = state(1, "raw")
    df = state(2, "df", state_name="df", parents=[hidden], mapping=FunctionMapping(function_name="read"), node=node)
    document = json.loads(create_lineage_graph_from_nodes([df], "json"))
    source = f"pd.read_csv,{uid(2)}"
    assert document["objects"][1] == diamond(source, "pd.read_csv", 2)
    assert document["edges"] == [{"_gvid": 0, "tail": 2, "head": 1}]
    assert json.loads(create_lineage_graph_from_nodes([state(3, "bare")], "json"))["edges"] == []


def test_a_traced_call_is_drawn_from_its_latest_cluster():
    arg = state(1, "arg", state_name="arg")
    first_call = state(2, "inside", state_name="inside", stack=(MAIN, "f,1111"))
    second_call = state(3, "inside", state_name="inside", stack=(MAIN, "f,2222"))
    result = state(4, "out", state_name="out", parents=[arg], mapping=FunctionMapping(function_name="f"))
    document = json.loads(create_lineage_graph_from_nodes([arg, first_call, second_call, result], "json"))
    by_name = {o["name"]: o["_gvid"] for o in document["objects"]}
    assert document["edges"] == [{"ltail": "cluster_f,2222", "_gvid": 0, "tail": by_name[hex_of(3)],
                                  "head": by_name[hex_of(4)]}]


def test_unknown_formats_are_refused():
    with pytest.raises(ValueError, match="^Invalid format: svg$"):
        scan(state(1, "a")).create_full_lineage_graph("svg")


def all_nodes(graph):
    nodes = [n.get_name() for n in graph.get_node_list()]
    for sub in graph.get_subgraph_list():
        nodes += all_nodes(sub)
    return nodes


def test_source_text_cannot_break_the_dot_text():
    nasty = 'x"] ; evil [shape=box]\n# \\'
    a = state(1, nasty, state_name=nasty, stack=(MAIN, f"{nasty},#3", "z"))
    call = FunctionMapping(function_id=uid(7), function_name="g" + nasty)
    b = state(2, "b", state_name="b", parents=[a], mapping=call)
    (graph,) = pydot.graph_from_dot_data(create_lineage_graph_from_nodes([a, b]))
    escaped = nasty.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    assert sorted(all_nodes(graph)) == sorted([f'"{hex_of(1)}"', f'"{hex_of(2)}"', f'"g{escaped},{uid(7)}"'])
    assert len(graph.get_edge_list()) == 2
    (cluster,) = graph.get_subgraph_list()
    assert cluster.get_name() == f'"cluster_{escaped},#3"'
    document = json.loads(create_lineage_graph_from_nodes([a, b], "json"))
    assert document["objects"][0]["label"] == nasty
