"""The automatic bias-source scan over the ordinary table of the date tests (a text and an Int64
with gaps, a categorical, floats, dates; `sex` protected). Its trees grow each segment by picking,
node after node, the candidate side where a feature is most associated with `sex` (or where the
groups' outcomes differ most), so a segment's association is the largest of many by construction:
on a clean table a segment of 40-90 rows reaches a Cramer's V of 0.5-0.65 and a chi-square p-value
near 2e-4 by chance alone. The segment's tests count the candidate sides compared on the way to it:
clean tables report nothing, a copy of `sex` with 10 % noise and a categorical copy of `sex` on a
quarter of the rows are still found, and the same seed gives the same answer."""

import logging

import pandas as pd
import pytest

import test_bias_sources_dates as table


@pytest.fixture
def project(library_file):
    return table.open_project("tree segments")


def scan(project, seed, plant=None):
    return table.scanned(project, seed, plant, "datetime64", True)


@pytest.mark.parametrize("seed", [2, 4, 5, 7, 8, 10, 11, 22])
def test_a_clean_table_reports_no_segment_the_trees_chose(project, seed):
    _, issues, _ = scan(project, seed)
    assert issues.empty, issues[["name", "feature", "segment", "measure_value"]].to_string()


@pytest.mark.parametrize("plant", ["mirror", "tier"])
@pytest.mark.parametrize("seed", [7, 11])
def test_a_planted_proxy_is_still_found(project, seed, plant):
    _, issues, _ = scan(project, seed, plant)
    proxies = issues[issues.name == "proxy_issue"]
    assert plant in set(proxies.feature), issues[["name", "feature", "segment", "measure_value"]].to_string()
    # The copy is found where it copies `sex`: nearly every such segment's association is complete.
    assert proxies[proxies.feature == plant].measure_value.abs().max() > 0.85


def test_the_same_seed_gives_the_same_answer(project):
    first, second = (scan(project, 7, "tier") for _ in range(2))
    for a, b in zip(first[:2], second[:2]):
        pd.testing.assert_frame_equal(a.drop(columns=["mask"], errors="ignore"),
                                      b.drop(columns=["mask"], errors="ignore"))


@pytest.mark.parametrize("plant", [None, "tier"])
def test_trees_grown_through_their_operations_count_the_same_sides(project, plant):
    """With debug records wanted the trees grow through their operations, not natively."""
    root = logging.getLogger()
    previous = root.level
    answers = []
    for level in (logging.WARNING, logging.DEBUG):
        root.setLevel(level)
        try:
            answers.append(scan(project, 7, plant)[1][["name", "feature", "segment", "measure_value"]])
        finally:
            root.setLevel(previous)
    pd.testing.assert_frame_equal(answers[0], answers[1])
    assert answers[1].empty == (plant is None)
