"""A text column's missing cell, where only the base holds it, is named as None by the category
scans on pandas as on Spark: in an object column, in a categorical column of texts, and in the
stored issues a second reader sees. The comparison side holds no gap (the plant); a pair where both
sides hold gaps names nothing (the control)."""

import sqlite3

import numpy as np
import pandas as pd
import pytest

pytestmark = pytest.mark.spark


def plans(rows, seed, gaps):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "plan": pd.Categorical(rng.choice(["basic", "plus", "pro"], rows)),
        "city": rng.choice(["lyon", "nice"], rows).astype(object),
        "spend": rng.normal(50.0, 10.0, rows).round(2),
        "churned": rng.integers(0, 2, rows),
    })
    if gaps:
        frame.loc[rng.random(rows) < 0.2, "plan"] = np.nan
        frame.loc[rng.random(rows) < 0.2, "city"] = None
    return frame


def stored_values(path, snapshot):
    rows = sqlite3.connect(path).execute(
        "SELECT i.issue, i.feature, i.value FROM issue i JOIN scan s ON i.scan_id = s.id "
        "JOIN snapshot p ON s.snapshot_id = p.id WHERE p.name = ?", (snapshot,))
    return sorted(rows)


@pytest.mark.parametrize("operation, name", [("unknown_missing_categories_scan", "Missing Category"),
                                             ("scan_data_issues", "missing_category")])
@pytest.mark.parametrize("comparison_gaps", [False, True], ids=["planted", "clean"])
def test_a_missing_text_category_is_named_alike_on_both_backends(spark, library_file, operation, name,
                                                                 comparison_gaps):
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
    from pellar_navlet.core.projects import open as open_project
    from pellar_navlet.spark.datasets import SimpleSparkDatasetBuilder

    base, comparison = plans(1500, 1, True), plans(1500, 2, comparison_gaps)
    project = open_project("missing text categories")
    found, stored = {}, {}
    for kind, builder, rows in (("pandas", SimpleDatasetBuilder, lambda f: f),
                                ("spark", SimpleSparkDatasetBuilder, spark.createDataFrame)):
        snapshot = project.snapshots.create(
            name=f"{operation} {comparison_gaps} {kind}", dataset=builder.dataset(features=rows(base), label="churned"),
            comparison_dataset=builder.dataset(features=rows(comparison), label="churned"), model=None)
        _, issues, _ = getattr(snapshot, operation)()
        found[kind] = sorted((issue, feature, value) for issue, feature, value in
                             zip(issues.name, issues.feature, issues.value.astype(object)) if issue == name)
        stored[kind] = [row for row in stored_values(library_file, snapshot.name) if row[0] == name]
    expected = [] if comparison_gaps else [(name, "city", None), (name, "plan", None)]
    assert found["pandas"] == found["spark"] == expected
    assert stored["pandas"] == stored["spark"] and len(stored["spark"]) == len(expected)
