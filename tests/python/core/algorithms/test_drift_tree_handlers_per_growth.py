"""The frame drift tree asks the handler registries once per growth whether a handler of the
user's takes the place of its native test or binning, and every node of that growth reads
the answer."""

import numpy as np
import pandas as pd
import pytest
import scipy.stats as st

from pellar_navlet.core import calculation_handlers as handlers
from pellar_navlet.core.algorithms import PellarDriftDecisionTreePandas
from pellar_navlet.core.measures.drift_measures import kolmogorov_smirnov, psi


class GenericDriftTree(PellarDriftDecisionTreePandas):
    """The same tree with its split hook replaced by itself: the generic path."""

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        return super().score_split(anode, split_feature, split_function, split_value, split_symbol)


def frames(seed=3, rows=600):
    rng = np.random.default_rng(seed)

    def frame(shift):
        return pd.DataFrame({"score": rng.normal(shift, 1.0, rows), "wide": rng.normal(0, 1, rows),
                             "cat": rng.choice(["a", "b", "c"], rows)})

    base, comparison = frame(0.0), frame(0.0)
    drifted = (comparison["cat"] == "a").to_numpy() & (comparison["wide"] > 0).to_numpy()
    comparison.loc[drifted, "score"] += 1.5
    return base, comparison


SETTINGS = {
    "ks": dict(measure=kolmogorov_smirnov, maximize=False, threshold=1e-300, min_samples=40, max_depth=3,
               find_most_granular=True),
    "binned": dict(measure=psi, breakpoints=np.linspace(-3, 4, 12), is_categorical=False, maximize=True,
                   threshold=50.0, min_samples=40, max_depth=3, find_most_granular=True),
}


def grown(cls, case):
    base, comparison = frames()
    tree = cls(x=base, y=comparison, score_feature="score", categorical=["cat"], continuous=["score", "wide"],
               **SETTINGS[case])
    tree.build_decision_tree()
    return tree


def summary(tree):
    nodes = [(n.segment_name, n.number_of_samples, repr(n.score), list(n.child_indices)) for n in tree.nodes]
    return nodes, list(tree.get_segments())


@pytest.fixture
def registries():
    saved_generic = {name: dict(per_type) for name, per_type in handlers.GENERIC_CALCULATION_HANDLERS.items()}
    saved_histograms = dict(handlers.HISTOGRAM_CALCULATION_HANDLERS)
    yield
    handlers.GENERIC_CALCULATION_HANDLERS.clear()
    handlers.GENERIC_CALCULATION_HANDLERS.update(saved_generic)
    handlers.HISTOGRAM_CALCULATION_HANDLERS.clear()
    handlers.HISTOGRAM_CALCULATION_HANDLERS.update(saved_histograms)


def register(case, calls):
    """A handler that answers differently from the built-in one, and records the sizes it saw."""
    if case == "ks":
        def ks(a, b):
            calls.append((len(a), len(b)))
            return tuple(st.ks_2samp(a, b, method="asymp"))

        handlers.proxy_calculation_for_type("ks_2samp", np.ndarray)(ks)
    else:
        def halves(expected, new, **kwargs):
            calls.append((len(expected), len(new)))
            shares = handlers.default_histogram_handler(expected, new, **kwargs)
            return tuple(np.asarray(s, dtype=float) * 0.5 + 0.5 / len(s) for s in shares)

        handlers.register_histogram_handler(np.ndarray, halves)


@pytest.mark.parametrize("case", ["ks", "binned"])
def test_a_handler_registered_before_the_growth_scores_every_node(case, registries):
    native_alone = grown(PellarDriftDecisionTreePandas, case)
    assert native_alone._native_path
    calls = []
    register(case, calls)
    tree = grown(PellarDriftDecisionTreePandas, case)
    assert not tree._native_path
    generic_calls = []
    handlers.GENERIC_CALCULATION_HANDLERS.clear()
    handlers.HISTOGRAM_CALCULATION_HANDLERS.clear()
    register(case, generic_calls)
    generic = grown(GenericDriftTree, case)
    # Every node and every candidate side went through the handler, as on the generic path.
    assert summary(tree) == summary(generic) != summary(native_alone)
    assert calls == generic_calls
    assert len(tree.nodes) > 3 and len(calls) > len(tree.nodes)


def test_a_histogram_handler_registered_while_the_tree_grows_is_first_seen_by_the_next_growth(registries):
    # The growth asked the registry when it began: the node scores after the registration
    # are still counted natively, as the growth began; the next growth takes the handler.
    calls = []

    class Registering(PellarDriftDecisionTreePandas):
        def find_best_split(self, anode):
            best = super().find_best_split(anode)
            if not anode.segment_name:
                register("binned", calls)
            return best

    native = grown(PellarDriftDecisionTreePandas, "binned")
    tree = grown(Registering, "binned")
    assert summary(tree) == summary(native) and calls == []
    tree.build_decision_tree()
    assert calls and summary(tree) != summary(native)
    assert not tree._native_path
