"""Public names of the engine utilities and their neighbours: each imports from its module path, the
export lists hold them in order, and each does what its documented examples show, on the lineage of
the packaged churn example where a lineage is needed."""

import asyncio
import functools
import importlib
import json
import socket
import types
import typing

import pytest

from pellar_navlet.agent.agent_utils import SingleCodeFixWithOrigin
from pellar_navlet.agent.code_reconciliation_base_agent import ReconciledSingleCodeFix
from pellar_navlet.authenticate import AuthenticationThread, PellarAuthRequestHandler
from pellar_navlet.core import algorithms
from pellar_navlet.core.db.events import Events, add_global_handler, remove_global_handler
from pellar_navlet.core.db.handlers import assign_final_pipeline
from pellar_navlet.engine.daemons.request_handlers import chat_handler
from pellar_navlet.engine.entities.test_config.entity_test import Category, EntityTest
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner
from pellar_navlet.engine.test_pool.config_test_pool import CategoryTestLookup, ConfigTestPool
from pellar_navlet.engine.utils.dot_to_json import (
    Edge,
    generate_json_lineage,
    get_node_name,
    graph_from_dot_data,
    set_edge_gvids,
    set_node_gvids,
    unquote,
    unquoted_attrs,
)
from pellar_navlet.engine.utils.feature_types_identifiers import (
    check_all_elements_unique,
    check_collection_not_null,
    is_integer_id,
)
from pellar_navlet.engine.utils.get_sample_data_path import _get_sample_data_path
from pellar_navlet.engine.utils.lineage_utils import (
    add_edge_to_lineage,
    add_func_cluster,
    find_subgraph,
    state_get_parent_func_nodes,
    state_to_node,
)

SCANS = [
    "AbstractSnapshotScan", "AccuracyMetricScan", "BiasMetricScan", "CategoricalDataMetricsScan",
    "ConceptDriftMetricScan", "DatasetDuplicateRowScan", "DemographicLeakageScan", "DriftMetricScan",
    "MissingDataScan", "MissingUnknownFeatureCategoryScan", "OutlierScan", "TargetDriftMetricScan",
    "TargetLeakageScan", "SparsityScan", "DistributionChangeMetricScan", "MixedDatatypesMetricScan",
]
LINEAGE = [
    "create_lineage_graph_from_nodes", "state_get_name", "state_to_node", "state_get_parent_func_nodes",
    "add_edge_to_lineage", "add_func_cluster", "find_subgraph", "format_func_name",
]

# (module, names a caller imports from it, whether its export list is exactly these names in this order)
EXPORTS = [
    ("pellar_navlet.engine.utils.lineage_utils", LINEAGE, True),
    ("pellar_navlet.engine.utils",
     ["PellarSemanticVersion", "create_lineage_graph_from_nodes", "LRUCache", "apply_code_fix", "verify_code"], True),
    ("pellar_navlet.engine.utils.dot_to_json",
     ["set_node_gvids", "set_edge_gvids", "unquoted_attrs", "unquote", "get_node_name", "NodeDict", "EdgeDict",
      "NodeName"], False),
    ("pellar_navlet.engine.utils.feature_types_identifiers",
     ["check_collection_not_null", "check_all_elements_unique"], False),
    ("pellar_navlet.engine.test_pool.config_test_pool", ["CategoryTestLookup", "ConfigTestPool"], True),
    ("pellar_navlet.engine.test_pool", ["ConfigTestPool"], True),
    ("pellar_navlet.core.db.handlers", ["assign_final_pipeline"], False),
    ("pellar_navlet.authenticate",
     ["PellarAuthRequestHandler", "PellarAuthRequestHandler.do_GET", "PellarAuthRequestHandler.do_POST"], False),
    ("pellar_navlet.engine.daemons.request_handlers.chat_handler",
     ["Fixes", "ReconciledFixes", "assess_quality_tool", "generate_code_documentation_tool", "get_source_code"],
     False),
    ("pellar_navlet.core.snapshots.snapshot_scans", SCANS, True),
    ("pellar_navlet.core.algorithms",
     ["PellarDriftDecisionTreeDataset", "PellarDriftDecisionTreePandas", "PellarMetricDecisionTreeDataset",
      "PellarMetricDecisionTreePandas", "PellarConceptDriftDecisionTree", "PellarCorrelationDecisionTree",
      "PellarProxyDecisionTree", "PellarSkewDecisionTree"], True),
]


@pytest.mark.parametrize(("module_name", "names", "exact"), EXPORTS, ids=[case[0] for case in EXPORTS])
def test_names_import_from_their_module_and_stand_in_its_export_list(module_name, names, exact):
    module = importlib.import_module(module_name)
    for name in names:
        assert functools.reduce(getattr, name.split("."), module) is not None
    exported = [name for name in names if "." not in name]
    if exact:
        assert module.__all__ == exported
    else:
        assert set(exported) <= set(module.__all__)


@pytest.fixture(scope="module")
def churn():
    """The scan of the packaged churn example, run in its own folder as the command does."""
    folder = _get_sample_data_path("data/examples/churn")
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(folder)
        script = folder / "train.py"
        return DebuggerCodeScanner().scan_code(script.read_text(), {"__file__": str(script)})


def lineage_examples(result):
    """(what, answer, expected) for the lineage builder's pieces on the churn scan."""
    y_test = result.get_dataframe_state("y_test")
    x, y = (result.get_dataframe_state(name) for name in ("X", "y"))
    pairs = state_get_parent_func_nodes(y_test)
    (call,) = {node for node, _ in pairs}
    mapping = y_test.parent_func_mapping
    graph = graph_from_dot_data(result.create_full_lineage_graph())[0]
    clean = next(s for s in graph.get_subgraph_list() if get_node_name(s).startswith("cluster_clean,"))
    edge = graph.get_edge_list()[0]
    add_edge_to_lineage(graph, Edge(edge.get_source(), edge.get_destination()))
    add_edge_to_lineage(clean, Edge(edge.get_source(), edge.get_destination()))
    for entry in ("load_data,9f3c2a1b", "for a, b in pairs:,#12"):
        add_func_cluster(clean, entry)
    return [
        ("state node", state_to_node(x).get_attributes() | {"name": state_to_node(x).get_name()},
         {"style": "filled", "fillcolor": "#FFE18E", "shape": "circle", "fontsize": 12,
          "name": f"node_{x.state_id.hex}"}),
        ("state node has no label", state_to_node(x).get("label"), None),
        ("one pair per parent", sorted(e.get_source() for _, e in pairs),
         sorted(f"node_{s.state_id.hex}" for s in (x, y))),
        ("the pairs share one call node", (call.get_name(), call.get_attributes()),
         (f"{mapping.function_name},{mapping.function_id}",
          {"style": "filled", "fillcolor": "#46A0FF", "shape": "diamond", "label": "train_test_split",
           "fontsize": 12})),
        ("restricted parents", [e.get_source() for _, e in state_get_parent_func_nodes(y_test, {y})],
         [f"node_{y.state_id.hex}"]),
        ("an equal edge is added once per graph", (len(graph.get_edge_list()), clean.get_edge_list()[-1]),
         (len(graph_from_dot_data(result.create_full_lineage_graph())[0].get_edge_list()), edge)),
        ("cluster labels", [find_subgraph(graph, f"cluster_{e}").get("label")
                            for e in ("load_data,9f3c2a1b", "for a, b in pairs:,#12")],
         ["load_data", "for a, b in pairs:"]),
        ("found in pre-order below the root", find_subgraph(graph, clean.get_name()).get_name(), clean.get_name()),
        ("no such subgraph", find_subgraph(graph, "cluster_missing"), None),
    ]


def test_lineage_pieces_on_the_churn_example(churn):
    for what, answer, expected in lineage_examples(churn):
        assert answer == expected, what


def test_the_json_form_read_back_from_the_churn_dot_text(churn):
    # Read back from DOT text, names keep their quotes and the font size is the number it was
    # written as; the JSON form unquotes the names, so it equals the scan's own JSON form.
    graph = graph_from_dot_data(churn.create_full_lineage_graph())[0]
    document = json.loads(generate_json_lineage(graph))
    expected = json.loads(churn.create_full_lineage_graph("json"))
    assert document == expected
    assert {o["fontsize"] for o in document["objects"] if "fontsize" in o} == {12}
    node = graph.get_node_list()[0]
    record = next(o for o in document["objects"] if o["name"] == get_node_name(node))
    assert node.get_name() == f'"{record["name"]}"'
    assert unquoted_attrs(node.get_attributes()) | {"name": get_node_name(node)} == record


def worked_graph():
    """A root R holding a cluster C, which holds a node A, and a node B stored with quotes; one edge from B to A."""
    return graph_from_dot_data('digraph R { subgraph C { A; } "B"; "B" -> A; }')[0]


def numbers(graph):
    sub = graph.get_subgraph_list()[0]
    return [graph.get("_gvid"), sub.get("_gvid"), sub.get_node_list()[0].get("_gvid"),
            graph.get_node_list()[0].get("_gvid"), graph.get_edge_list()[0].get("_gvid")]


def numbered(graph, first=None):
    set_node_gvids(graph, first)
    set_edge_gvids(graph)
    return numbers(graph)


def guarded_calls(guard, values):
    seen = []
    answer = guard(lambda iterable: seen.append(list(iterable)) or "called")(values)
    return answer, seen


def handled(method, path, headers="", body=b""):
    server, client = socket.socketpair()
    with server, client:
        client.sendall(f"{method} {path} HTTP/1.0\r\nHost: 127.0.0.1:6060\r\n{headers}\r\n".encode() + body)
        handler = PellarAuthRequestHandler(server, AuthenticationThread().httpd)
        assert handler.parse_request() and (handler.command, handler.path) == (method, path)
        getattr(handler, f"do_{method}")()
        server.shutdown(socket.SHUT_WR)
        answer = b"".join(iter(lambda: client.recv(65536), b""))
    return answer.split(b"\r\n", 1)[0].decode()


def tool(name, deps):
    answer = getattr(chat_handler, name)(types.SimpleNamespace(deps=deps))
    return asyncio.run(answer) if asyncio.iscoroutine(answer) else answer


EXAMPLES = [
    # Graphviz JSON form: R 0, C 1, A 2, B 3 and the edge 0; B's name is written without its quotes.
    ("worked example numbers", lambda: numbered(worked_graph()), [0, 1, 2, 3, 0]),
    ("worked example document", lambda: json.loads(generate_json_lineage(worked_graph())), {
        "objects": [{"_gvid": 1, "name": "C", "nodes": [2]}, {"_gvid": 2, "name": "A"}, {"_gvid": 3, "name": "B"}],
        "edges": [{"_gvid": 0, "tail": 3, "head": 2}]}),
    ("a counter given starts the numbers", lambda: numbered(worked_graph(), 5)[:4], [5, 6, 7, 8]),
    ("a stored name without its quotes", lambda: get_node_name(worked_graph().get_node_list()[0]), "B"),
    ("unquote", lambda: [unquote(t) for t in ('"a"', '"', '""', 'a"', '"a\\"b"', 7, None)],
     ["a", "", "", 'a"', 'a\\"b', 7, None]),
    ("the later of two equal keys wins at the first place", lambda: list(unquoted_attrs(
        {'"k"': '"1"', "n": 2, "k": "3"}).items()), [("k", "3"), ("n", 2)]),
    # Detector guards: an empty collection, or one with a repeated value (1 and 1.0 are one), answers
    # False before the detector looks at it.
    ("not null guard on an empty list", lambda: guarded_calls(check_collection_not_null, []), (False, [])),
    ("unique guard on 1 and 1.0", lambda: guarded_calls(check_all_elements_unique, [1, 1.0]), (False, [])),
    ("guards pass the detector's answer", lambda: guarded_calls(check_all_elements_unique, [3, 1, 2]),
     ("called", [[3, 1, 2]])),
    ("guarded detector", lambda: [check_collection_not_null(check_all_elements_unique(is_integer_id))(v)
                                  for v in ([], [1, 2, 2], [3, 1, 2], [1.0, 2.0])], [False, False, True, False]),
    ("test pool lookup alias", lambda: typing.get_args(CategoryTestLookup), (Category, typing.List[EntityTest])),
    ("test pool lookup", lambda: {(type(k), type(t)) for k, v in ConfigTestPool().lookup_dict.items() for t in v},
     {(Category, EntityTest)}),
    ("fix aliases", lambda: (typing.get_args(chat_handler.Fixes), typing.get_args(chat_handler.ReconciledFixes)),
     ((int, typing.List[SingleCodeFixWithOrigin]), (int, ReconciledSingleCodeFix))),
    # Login server: the page at "/" only; posts refused by size or body.
    ("page at the root", lambda: handled("GET", "/"), "HTTP/1.0 200 OK"),
    ("no other page", lambda: handled("GET", "/index.html"), "HTTP/1.0 404 Not Found"),
    ("empty post", lambda: handled("POST", "/auth", "Content-Length: 0\r\n"), "HTTP/1.0 400 Empty Payload"),
    ("post over the limit", lambda: handled("POST", "/auth", "Content-Length: 10001\r\n"),
     "HTTP/1.0 413 Payload Too Large"),
    ("post that is not JSON", lambda: handled("POST", "/auth", "Content-Length: 3\r\n", b"{x}"),
     "HTTP/1.0 400 Invalid JSON"),
    # Chat tools: a missing scan is answered with a fixed message.
    ("quality tool without a scan", lambda: tool("assess_quality_tool", {"scan_results": None, "filename": "x.py"}),
     "Scan file first!"),
    # Algorithms package: each of two trees exists on two engines under one class name.
    ("trees of one name", lambda: [(a.__name__ == b.__name__, a is b) for a, b in (
        (algorithms.PellarDriftDecisionTreePandas, algorithms.PellarDriftDecisionTreeDataset),
        (algorithms.PellarMetricDecisionTreePandas, algorithms.PellarMetricDecisionTreeDataset))],
     [(True, False), (True, False)]),
]


@pytest.mark.parametrize(("example", "expected"), [case[1:] for case in EXAMPLES],
                         ids=[case[0] for case in EXAMPLES])
def test_documented_examples(example, expected):
    assert example() == expected


def test_source_tool_reads_the_script(tmp_path):
    script = tmp_path / "train.py"
    script.write_text("x = 1\n")
    assert tool("get_source_code", {"filename": str(script)}) == "x = 1\n"


@pytest.fixture
def library(tmp_path):
    from pellar_navlet.core.db.models import session as module

    previous = module.get_dsn()
    module._use_dsn(f"sqlite:///{tmp_path / 'library.db'}")
    factory = module.get_session()
    yield
    factory.close()
    module._use_dsn(previous)


def test_assigning_a_final_pipeline_announces_the_project_row(library):
    from pellar_navlet.core.projects import Project

    project = Project("churn")
    announced = []

    def record(event, *args):
        announced.append((event, args))

    add_global_handler(record)
    try:
        assign_final_pipeline(types.SimpleNamespace(project_id=project.id, id="final"))
        with pytest.raises(KeyError):
            assign_final_pipeline(types.SimpleNamespace(project_id="missing", id="final"))
    finally:
        remove_global_handler(record)
    assert [(event, [row.id for row in rows]) for event, rows in announced] == [
        (Events.DB_RECORD_CREATED, [project.id])]
