"""Scan-sized benchmark of the state records against the same written in plain Python.

Creates and hashes 100,000 states (as a scan creates and stores them), then answers the
ancestry queries on a lineage of 10,000 states. Both sides run the same algorithms
(breadth-first distances, one walk for the redundant common ancestors, one walk back for
the states between). Prints the time of each side and the ratio plain Python / native.
Not a test: run it by hand.

    .venv/bin/python bench/scan_states.py
"""

import random
import time
import uuid

import numpy as np

from pellar_navlet.engine.entities.scanner import State
from pellar_navlet.engine.entities.scanner.datastate_objects import NumpyArrayState


class PyState:
    """The same record in plain Python: validated named fields, fresh sets, identity by (id, stack)."""

    def __init__(self, *, line_no, value, names=(), parent=(), func_stack=(), state_name=None, node=None):
        if not isinstance(line_no, int):
            raise ValueError("line_no")
        if not all(isinstance(name, str) for name in names):
            raise ValueError("names")
        if not all(isinstance(p, PyState) for p in parent):
            raise ValueError("parent")
        self.parent = set(parent)
        self.children = set()
        self.state_id = uuid.uuid4()
        self.names = set(names)
        self.state_name = state_name
        self.line_no = line_no
        self.value = value
        self.parent_func_mapping = None
        self.func_stack = tuple(func_stack)
        self.node = node

    def __hash__(self):
        return hash((id(self.value), self.func_stack))

    def __eq__(self, other):
        return isinstance(other, PyState) and id(self.value) == id(other.value) and self.func_stack == other.func_stack

    def _get_ancestors(self):
        distance = {self: 0}
        frontier = [self]
        for current in frontier:
            depth = distance[current]
            for parent in current.parent:
                if parent not in distance:
                    distance[parent] = depth + 1
                    frontier.append(parent)
        distance.pop(self)
        return distance

    def is_descendent(self, candidate):
        if candidate == self:
            return False
        visited, stack = set(), [self]
        while stack:
            current = stack.pop()
            if current == candidate:
                return True
            for parent in current.parent:
                if parent not in visited:
                    visited.add(parent)
                    stack.append(parent)
        return False

    def get_lowest_common_ancestor_states(self, other):
        if self == other:
            return {self}
        common = set(self._get_ancestors()) & set(other._get_ancestors())
        return common - get_redundant_ancestors(common)

    def get_all_states_between(self, parent_state):
        if self == parent_state:
            return set()
        collected, stack, children = set(), [self], {}
        while stack:
            current = stack.pop()
            if current == parent_state:
                continue
            for parent in current.parent:
                children.setdefault(parent, []).append(current)
                if parent not in collected:
                    collected.add(parent)
                    stack.append(parent)
        reaches, back = set(), [parent_state]
        while back:
            for child in children.get(back.pop(), ()):
                if child not in reaches:
                    reaches.add(child)
                    back.append(child)
        return {state for state in collected if state in reaches and state != parent_state}


def get_redundant_ancestors(ancestors):
    reached, stack = set(), []
    for member in ancestors:
        stack.extend(member.parent)
    while stack:
        current = stack.pop()
        if current not in reached:
            reached.add(current)
            stack.extend(current.parent)
    return {member for member in ancestors if member in reached}


def lineage_text(state):
    nodes, edges, stack = {state}, set(), [state]
    while stack:
        current = stack.pop()
        for parent in current.parent:
            edges.add((current, parent))
            if parent not in nodes:
                nodes.add(parent)
                stack.append(parent)

    def node_id(s):
        return '"' + str(id(s.value)) + " " + repr(s.func_stack).replace("\\", "\\\\").replace('"', '\\"') + '"'

    separator = ",\n"
    body = "".join(f'{node_id(s)} [shape="circle", label="{separator.join(s.names)}", fontsize=12]\n' for s in nodes)
    body += "\n\n"
    body += "".join(f'{node_id(p)} -> {node_id(c)}[label="none"]\n' for c, p in edges)
    return "digraph G {\n" + body + "\n}"


def timed(function):
    started = time.perf_counter()
    result = function()
    return time.perf_counter() - started, result


def report(label, python_seconds, native_seconds):
    print(f"{label:<46} python {python_seconds * 1000:9.1f} ms   native {native_seconds * 1000:9.1f} ms   "
          f"ratio {python_seconds / native_seconds:6.1f}x")


def create_and_hash(kind, count, values):
    states = set()
    for i in range(count):
        states.add(kind(line_no=i, value=values[i], names={"df"}, func_stack=("main", "load")))
    return states


def lineage(kind, count, values):
    """A scan-like lineage: each state derives from the previous one and from one earlier state."""
    rng = random.Random(7)
    states = [kind(line_no=0, value=values[0], names={"s0"})]
    for i in range(1, count):
        parents = {states[-1], states[rng.randrange(max(0, i - 50), i)]}
        states.append(kind(line_no=i, value=values[i], names={f"s{i}"}, parent=parents))
    return states


def main():
    count = 100_000
    values = [object() for _ in range(count)]
    report("create and hash 100,000 states", timed(lambda: create_and_hash(PyState, count, values))[0],
           timed(lambda: create_and_hash(State, count, values))[0])

    arrays = [np.zeros(1) for _ in range(10_000)]
    py_states = lineage(PyState, 10_000, arrays)
    native_states = lineage(NumpyArrayState, 10_000, arrays)
    queries = [
        ("ancestors of the last of 10,000 states", lambda s: s[-1]._get_ancestors()),
        ("lowest common ancestors of two late states", lambda s: s[-1].get_lowest_common_ancestor_states(s[-40])),
        ("lineage text of the last state", lambda s: s[-1].lineage if hasattr(s[-1], "lineage") else lineage_text(s[-1])),
        ("descent of the last from the first", lambda s: s[-1].is_descendent(s[0])),
    ]
    for label, query in queries:
        python_seconds, python_answer = timed(lambda: query(py_states))
        native_seconds, native_answer = timed(lambda: query(native_states))
        assert len(python_answer) == len(native_answer) if hasattr(python_answer, "__len__") else python_answer == native_answer
        report(label, python_seconds, native_seconds)

    python_seconds, python_answer = timed(lambda: py_states[-1].get_all_states_between(py_states[5_000]))
    native_seconds, native_answer = timed(lambda: native_states[-1].get_all_states_between(native_states[5_000]))
    assert len(python_answer) == len(native_answer) > 0
    report("states between the last and the middle one", python_seconds, native_seconds)


if __name__ == "__main__":
    main()
