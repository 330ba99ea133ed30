"""Both designs of bias trees on a large credit table with planted problems, as a new user runs them."""

import numpy as np
import pandas as pd
import pytest
from fairlearn.metrics import demographic_parity_difference
from scipy import stats

from pellar_navlet.core.algorithms import (
    PellarCorrelationDecisionTree,
    PellarProxyDecisionTree,
    PellarSkewDecisionTree,
)
from pellar_navlet.core.algorithms.decisiontree import (
    CorrelationIssueDecisionTree,
    ProxyIssueDecisionTree,
    SkewIssueDecisionTree,
)
from pellar_navlet.core.biasparams import BiasParams

ROWS = 100_000
FEATURES = ["income", "age", "debt", "city", "sex"]
CATEGORICAL = ["city", "sex"]
CONTINUOUS = ["income", "age", "debt"]
BIAS = BiasParams(protected="sex", privileged=[1], unprivileged=[0], positive_outcome_label=1, negative_outcome_label=0)


def credit_frame(rows, seed, planted):
    """A credit table (sex 1 privileged, 0 unprivileged); with `planted`: debt tracks sex in Nice,
    approval follows income for men only from age 65, and women under 65 in Lyon need a higher score."""
    rng = np.random.default_rng(seed)
    sex = rng.integers(0, 2, rows)
    frame = pd.DataFrame({
        "income": rng.normal(50.0, 15.0, rows),
        "age": rng.integers(18, 80, rows),
        "debt": rng.gamma(2.0, 5.0, rows),
        "city": rng.choice(["Lyon", "Paris", "Nice"], rows),
        "sex": sex,
    })
    score = (frame.income + rng.normal(0.0, 10.0, rows)).to_numpy()
    approved = (score > 50.0).astype(int)
    if planted:
        nice = (frame.city == "Nice").to_numpy()
        frame.loc[nice, "debt"] += 15.0 * (1 - sex[nice]) * (rng.random(nice.sum()) < 0.8)
        old = (frame.age >= 65).to_numpy()
        women = old & (sex == 0)
        approved[women] = (rng.random(women.sum()) < approved[old & (sex == 1)].mean()).astype(int)
        lyon_women = (frame.city == "Lyon").to_numpy() & (sex == 0) & ~old
        approved[lyon_women] = (score[lyon_women] > 80.0).astype(int)
    frame["approved"] = approved
    return frame


@pytest.fixture(scope="module")
def planted():
    return credit_frame(ROWS, 11, True)


@pytest.fixture(scope="module")
def clean():
    return credit_frame(ROWS, 12, False)


SETTINGS = dict(categorical=CATEGORICAL, continuous=CONTINUOUS, protected="sex", min_samples=1000)


def recursive_trees(frame):
    x = frame[FEATURES]
    proxy = ProxyIssueDecisionTree(x, frame.sex.to_numpy(), max_depth=5, score_feature="debt", threshold=0.5, **SETTINGS)
    correlation = CorrelationIssueDecisionTree(x, frame.approved.to_numpy(), max_depth=5, score_feature="income", threshold=0.5,
                                               privileged=1, unprivileged=0, **SETTINGS)
    skew = SkewIssueDecisionTree(x, frame.approved.to_numpy(), max_depth=2, threshold=0.3, privileged=1, unprivileged=0,
                                 positive_class=[1], negative_class=0, **SETTINGS)
    return proxy, correlation, skew


def engine_trees(frame):
    x = frame[FEATURES]
    y = frame[["approved"]]
    # The correlation and skew trees may split on the protected column; a user keeps it out.
    common = dict(bias_params=BIAS, categorical=CATEGORICAL, continuous=CONTINUOUS, min_samples=1000, max_depth=5,
                  split_on_features=["income", "age", "debt", "city"])
    trees = (
        PellarProxyDecisionTree(x, frame[["sex"]], score_feature="debt", threshold=0.5, **common),
        PellarCorrelationDecisionTree(x, y, score_feature="income", threshold=0.5, **common),
        PellarSkewDecisionTree(x, y, score_feature="approved", threshold=0.3, **common),
    )
    for tree in trees:
        tree.build_decision_tree()
    return trees


def rows_of(frame, mask):
    return frame[np.asarray(mask, dtype=bool)]


def proxy_reference(part):
    return abs(stats.pointbiserialr(part.sex, part.debt)[0])


def correlation_reference(part):
    men, women = part[part.sex == 1], part[part.sex == 0]
    return abs(stats.pearsonr(men.approved, men.income)[0] - stats.pearsonr(women.approved, women.income)[0])


def skew_reference(part):
    return demographic_parity_difference(part.approved, part.approved, sensitive_features=part.sex)


PLANTS = ("Nice", "age", "Lyon")
REFERENCES = (proxy_reference, correlation_reference, skew_reference)


class TestRecursiveTrees:
    def test_each_tree_names_its_plant_and_scores_like_the_references(self, planted):
        trees = recursive_trees(planted)
        for tree, plant, reference in zip(trees, PLANTS, REFERENCES):
            segments = tree.get_segments()
            assert segments and all(plant in name for name in segments), (plant, list(segments))
            nodes, stack = {}, [tree]
            while stack:
                node = stack.pop()
                nodes[node.segment_name] = node
                stack.extend(node.children)
            for name, mask in segments.items():
                assert nodes[name].score == pytest.approx(reference(rows_of(planted, mask)), abs=1e-9)
                assert nodes[name].number_of_samples >= 1000
        age_segments = trees[1].get_segments()
        assert all(rows_of(planted, mask).age.min() >= 60 for mask in age_segments.values())

    def test_a_clean_table_has_no_segment(self, clean):
        for tree in recursive_trees(clean):
            assert tree.get_segments() == {}


class TestEngineTrees:
    def test_each_tree_names_its_plant_and_scores_like_the_references(self, planted):
        for tree, plant, reference in zip(engine_trees(planted), PLANTS, REFERENCES):
            assert tree._native_path
            valid = [node for node in tree.nodes if tree.exceeds_threshold(node)]
            assert valid, plant
            for node in valid:
                assert plant in node.segment_name
                assert node.score == pytest.approx(reference(rows_of(planted, node.x_mask)), abs=1e-9)
            assert tree.get_segments()

    def test_a_clean_table_has_no_segment(self, clean):
        for tree in engine_trees(clean):
            assert tree.get_segments() == {}
