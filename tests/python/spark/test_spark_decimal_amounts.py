"""Amounts kept as Spark decimals (`DecimalType`, what a database or a CSV read with a schema
gives for money): the drift search splits them at their quantiles as numbers, so its segments
select the rows pandas selects with the same rules on the same amounts, and a drift of one city
among the large amounts is found while a clean pair reports nothing."""

import decimal

import numpy as np
import pytest
from pyspark.sql import types as T

from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDatasetBuilder

pytestmark = pytest.mark.spark

SCHEMA = T.StructType([T.StructField("city", T.StringType()), T.StructField("amount", T.DecimalType(10, 2)),
                       T.StructField("label", T.LongType())])


def payments(spark, rows, seed, drifted):
    """Cities and amounts; `drifted` makes Lyon the city of nearly every amount above 60."""
    rng = np.random.default_rng(seed)
    amounts = rng.normal(50.0, 10.0, rows).round(2)
    cities = rng.choice(["Paris", "Lyon", "Nice"], rows)
    if drifted:
        cities = np.where((amounts > 60) & (rng.random(rows) < 0.9), "Lyon", cities)
    labels = rng.integers(0, 2, rows)
    return spark.createDataFrame([(str(c), decimal.Decimal(f"{a:.2f}"), int(y))
                                  for c, a, y in zip(cities, amounts, labels)], SCHEMA)


@pytest.fixture
def project(library_file):
    return open_project("decimal amounts")


@pytest.mark.parametrize("drifted, found", [(True, True), (False, False)], ids=["planted", "clean"])
def test_decimal_amounts_split_as_numbers_and_find_the_drift_they_hold(spark, project, drifted, found):
    base = payments(spark, 800, 1, drifted=False)
    comparison = payments(spark, 800, 2, drifted=drifted)
    snapshot = project.snapshots.create(
        name="payments", dataset=SimpleSparkDatasetBuilder.dataset(features=base, label="label"),
        comparison_dataset=SimpleSparkDatasetBuilder.dataset(features=comparison, label="label"), model=None)
    segments, issues, _ = snapshot.scan_drift_metrics_rca(features=["city"], drift_measures=["psi"])

    # Each rule on the amounts is a comparison with a number, selecting what pandas selects.
    rows = base.toPandas().astype({"amount": float})
    split = segments[segments.business_rule != "all"]
    assert len(split) > 0 and not split.business_rule.str.contains("'").any()
    for rule, rows_selected in zip(split.raw_business_rule, split.number_of_samples):
        assert len(rows.query(rule)) == rows_selected, rule
    assert (len(issues) > 0) is found
    if found:
        reported = set(issues.segment)
        assert all("amount" in rule for rule in segments[segments.name.isin(reported)].business_rule)
