"""The RCA record's walks against a plain-Python reference on random small lineages."""

import random
import sys
import types
import uuid

import pandas as pd
import pytest

from pellar_navlet.engine.entities.rca_config import PellarDataset, PellarTestContext
from pellar_navlet.engine.entities.results import EntityTestResult, RCAResults
from pellar_navlet.engine.entities.results.rca_result import feature_in_result, interpret_context


def features_of(result):
    issues = result.result[1]
    if isinstance(issues, pd.DataFrame) and "feature" in issues.columns:
        return set(issues["feature"].dropna())
    return set()


def issues_of(result):
    issues = None if result.result is None else result.result[1]
    return len(issues) if isinstance(issues, pd.DataFrame) else 0


def reference_terminal(results):
    by_context = {}
    for (_, context), result in results.items():
        by_context[context] = result
    terminal = []
    for context, result in by_context.items():
        features, issues = features_of(result), issues_of(result)
        if issues == 0:
            continue
        if not context.parent_contexts:
            terminal.append((context, result, features or set(context.base_features)))
            continue
        parent_results = [by_context[p] for p in context.parent_contexts]
        upstream = set().union(*(features_of(r) for r in parent_results if issues_of(r) > 0))
        if not features:
            if max(issues_of(r) for r in parent_results) < issues:
                terminal.append((context, result, set(context.base_features)))
        elif features - upstream:
            terminal.append((context, result, features - upstream))
    return terminal


def reference_lineage_states(results):
    stack = [(c, r) for (_, c), r in results.items() if issues_of(r) > 0 and c.child_context is None]
    walked, states = [], []
    while stack:
        context, result = stack.pop()
        if issues_of(result) == 0 or context in walked:
            continue
        walked.append(context)
        states.append(context.dataset.state)
        for parent in context.parent_contexts:
            stack.append((parent, next(r for (_, c), r in results.items() if c == parent)))
    return states


def set_form(values):
    return "{" + ", ".join(repr(v) for v in sorted(set(values), key=str)) + "}" if set(values) else "set()"


def walk_up(results, start, qualifies):
    visited, current = [start], start
    while True:
        nxt = next((p for p in sorted(current.parent_contexts, key=str)
                    for (_, c), r in results.items() if c == p and qualifies(p, r)), None)
        if nxt is None or nxt in visited:
            return current
        visited.append(nxt)
        current = nxt


def issue_names(result):
    issues = result.result[1]
    return set(issues["name"]) if isinstance(issues, pd.DataFrame) and "name" in issues.columns else set()


def reference_interpretation(results):
    tabled = [(c, r) for (_, c), r in results.items() if r.result is not None]
    lines = []
    for feature in sorted(set().union(*(features_of(r) for _, r in tabled)), key=str):
        start, result = next((c, r) for c, r in tabled if feature_in_result(feature, r.result))
        root = walk_up(results, start, lambda p, r: r.result is not None and issues_of(r) > 0
                       and feature_in_result(feature, r.result))
        lines.append(f"Root cause of issue {set_form(result.result[1]['name'].unique())} for feature "
                     f"\"{feature}\" is at {interpret_context(root)}")
    sets = []
    lists = []
    for (_, c), _ in results.items():
        if c.base_features and list(c.base_features) not in lists:
            lists.append(list(c.base_features))
    for features in lists:
        found = next(((c, r) for c, r in tabled if set(c.base_features) == set(features)), None)
        if found is None:
            continue
        names = issue_names(found[1])
        root = walk_up(results, found[0], lambda p, r: r.result is not None and set(p.base_features) == set(features)
                       and issue_names(r) == names)
        sets.append(f"Root cause(s) of issues {set_form(names)} for feature set {set_form(features)} found at: "
                    f"{interpret_context(root)}")
    tested = "\n".join("Tested : " + interpret_context(c) for c, _ in tabled)
    return "\n".join(lines), "\n".join(sets), tested


def random_record(rng, fakes):
    # A lineage of up to five states, each taking one or two earlier ones as parents.
    states = []
    for i in range(rng.randint(2, 5)):
        parents = rng.sample(states, min(len(states), rng.randint(1, 2))) if states else []
        states.append(fakes.DataState(i + 1, [f"v{i}"], 10 * (i + 1), ["f", "g", "h"], parents=parents))
    contexts = {}
    for state in reversed(states):
        base = rng.sample(["f", "g", "h"], rng.randint(0, 2))
        contexts[state] = PellarTestContext(dataset=PellarDataset.from_scanned_state(state), base_features=base)
    for state, context in contexts.items():
        for parent in state.parents:
            contexts[parent].child_context = context
            context.parent_contexts.add(contexts[parent])
    results = {}
    for k, context in enumerate(contexts.values()):
        rows = [(rng.choice("NM"), rng.choice(["f", "g", "h", None])) for _ in range(rng.randint(0, 4))]
        table = pd.DataFrame(rows, columns=["name", "feature"])
        results[(f"L{k}", context)] = EntityTestResult(uuid.uuid4(), "t", {}, None, result=(None, table, None))
    return RCAResults(results=results)


@pytest.fixture
def drawn(monkeypatch):
    module = types.ModuleType("pellar_navlet.engine.utils.lineage_utils")
    module.create_lineage_graph_from_nodes = lambda states, lineage_format="dot": states
    monkeypatch.setitem(sys.modules, module.__name__, module)


@pytest.mark.parametrize("seed", range(40))
def test_walks_match_the_reference(seed, fakes, drawn):
    record = random_record(random.Random(seed), fakes)
    assert record.get_terminal_node_context() == reference_terminal(record.results)
    assert record.get_rca_data_lineage_subgraph() == set(reference_lineage_states(record.results))
    features, feature_sets, tested = reference_interpretation(record.results)
    assert record.interpret_features() == features
    assert record.interpret_base_feature_set() == feature_sets
    causes = features + ("\n" if features and feature_sets else "") + feature_sets
    assert record.interpret() == tested + " \n\n" + causes
