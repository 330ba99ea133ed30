"""Benchmark of the scan result store and the lineage JSON against plain Python.

1. Lookups per second on a store of 100,000 states (the generic stack lookup that the
   tracer runs for every captured variable on every line, at a query stack that is not
   stored, so the answer comes from an enclosing context), against the linear walks of a
   plain-Python store (an insertion-ordered dict keyed by (id, stack), as the store would be
   written without indexes).
2. Lineage JSON of a scan of 5,000 states (chains of calls inside function and loop
   clusters); at 500 states also against pydot + json.dumps doing the same numbering.
Prints the times and the ratios plain Python / native. Not a test: run it by hand.

    .venv/bin/python bench/scan_results.py
"""

import json
import time
import uuid

import numpy as np
import pydot

from pellar_navlet.engine.entities.scanner import FunctionMapping
from pellar_navlet.engine.entities.scanner.datastate_objects import NumpyArrayState
from pellar_navlet.engine.implementations.scanner import CodeScannerResult

STATES = 100_000
LOOKUPS = 2_000
STACKS = [("main",), ("main", "f,0123456789abcdef"), ("main", "f,0123456789abcdef", "for x in xs:,#4")]


class PlainStore:
    """The store written plainly: one ordered dict, lookups walk it."""

    def __init__(self):
        self.all = {}

    def add(self, object_id, stack, state):
        self.all.setdefault((object_id, stack), state)

    def best(self, object_id, stack):
        if (object_id, stack) in self.all:
            return self.all[(object_id, stack)]
        best = None
        for (oid, own), state in self.all.items():
            if oid == object_id and own == stack[: len(own)] and (best is None or len(own) > len(best[0])):
                best = (own, state)
        if best:
            return best[1]
        for (oid, own), state in self.all.items():
            if oid == object_id:
                return state
        return None


def bench_lookups():
    values = [np.zeros(1) for _ in range(STATES)]
    store, plain = CodeScannerResult(), PlainStore()
    for i, value in enumerate(values):
        stack = STACKS[i % 3]
        state = NumpyArrayState(line_no=i, value=value, names={f"v{i}"}, func_stack=stack)
        store.add_result(state)
        plain.add(id(value), stack, state)
    query = ("main", "f,0123456789abcdef", "for x in xs:,#4", "g,fedcba9876543210")
    ids = [id(values[i]) for i in range(0, STATES, STATES // LOOKUPS)]

    start = time.perf_counter()
    for object_id in ids:
        store.get_best_state_by_id_and_func_stack(object_id, query)
    native = time.perf_counter() - start
    sample = ids[:20]
    start = time.perf_counter()
    for object_id in sample:
        plain.best(object_id, query)
    python = (time.perf_counter() - start) * len(ids) / len(sample)
    for object_id in sample:
        assert store.get_best_state_by_id_and_func_stack(object_id, query) is plain.best(object_id, query)
    print(f"lookups on {STATES:,} states: native {len(ids) / native:,.0f}/s, "
          f"plain Python {len(ids) / python:,.1f}/s, ratio {python / native:,.0f}x")


def scan_of(count):
    states, previous = [], None
    for i in range(count):
        stack = ("main", f"step,{i // 50:016x}") if i % 5 else ("main",)
        if i % 7 == 0:
            stack = stack + (f"for row in rows:,#{i % 13}",)
        state = NumpyArrayState(
            state_id=uuid.UUID(int=i + 1), line_no=i, value=np.zeros(1), names={f"df{i}"}, state_name=f"df{i % 40}",
            func_stack=stack, parent={previous} if previous is not None else set(),
            parent_func_mapping=FunctionMapping(function_name="transform") if previous is not None else None,
        )
        if previous is not None:
            previous.children.add(state)
        states.append(state)
        previous = state
    return states


def pydot_json(dot_text):
    """The same document through pydot and json.dumps: number, index names, write records."""
    (graph,) = pydot.graph_from_dot_data(dot_text)
    counter = [0]

    def number(g):
        g.set("_gvid", counter[0]) if counter[0] == 0 else None
        counter[0] += 1 if counter[0] == 0 else 0
        for sub in g.get_subgraph_list():
            sub.set("_gvid", counter[0])
            counter[0] += 1
            number(sub)
        for node in g.get_node_list():
            node.set("_gvid", counter[0])
            counter[0] += 1

    number(graph)
    names = {}

    def index(g):
        for node in g.get_node_list():
            names[node.get_name()] = node
        for sub in g.get_subgraph_list():
            index(sub)

    index(graph)
    edge_counter = [0]

    def records(g):
        objects, edges, members = [], [], []
        for sub in g.get_subgraph_list():
            record = {k.strip('"'): v.strip('"') if isinstance(v, str) else v for k, v in sub.get_attributes().items()}
            record["name"] = sub.get_name().strip('"')
            objects.append(record)
            members.append(sub.get("_gvid"))
            inner_objects, inner_edges, inner_members = records(sub)
            record["nodes"] = inner_members
            objects += inner_objects
            edges += inner_edges
        for node in g.get_node_list():
            record = {k: v.strip('"') if isinstance(v, str) else v for k, v in node.get_attributes().items()}
            record["name"] = node.get_name().strip('"')
            objects.append(record)
            members.append(node.get("_gvid"))
        for edge in g.get_edge_list():
            record = dict(edge.get_attributes())
            record["_gvid"] = edge_counter[0]
            edge_counter[0] += 1
            record["tail"] = names[edge.get_source()].get("_gvid")
            record["head"] = names[edge.get_destination()].get("_gvid")
            edges.append(record)
        return objects, edges, members

    objects, edges, _ = records(graph)
    return json.dumps({"objects": objects, "edges": edges})


def lineage_seconds(count):
    store = CodeScannerResult()
    for state in scan_of(count):
        store.add_result(state)
    start = time.perf_counter()
    text = store.create_full_lineage_graph("json")
    return time.perf_counter() - start, json.loads(text), store


def bench_lineage():
    native, document, _ = lineage_seconds(5_000)
    print(f"lineage JSON of 5,000 states ({len(document['objects']):,} objects, {len(document['edges']):,} edges): "
          f"native {native * 1000:.1f} ms")
    # pydot reads and walks DOT text too slowly for 5,000 states; compare at 500.
    native, _, store = lineage_seconds(500)
    dot = store.create_full_lineage_graph("dot")
    start = time.perf_counter()
    pydot_json(dot)
    python = time.perf_counter() - start
    print(f"lineage JSON of 500 states: native {native * 1000:.1f} ms, pydot + json (from the DOT text) "
          f"{python * 1000:.1f} ms, ratio {python / native:.0f}x")


if __name__ == "__main__":
    bench_lookups()
    bench_lineage()
