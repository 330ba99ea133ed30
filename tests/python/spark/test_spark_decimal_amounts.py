"""Amounts kept as Spark decimals (`DecimalType`, what a database or a CSV read with a schema
gives for money): the drift search splits them at their quantiles as numbers, so its segments
select the rows pandas selects with the same rules on the same amounts, and a drift of one city
among the large amounts is found while a clean pair reports nothing."""

import decimal
import re

import numpy as np
import pandas as pd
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



ORDINARY = T.StructType([T.StructField("city", T.StringType()), T.StructField("amount", T.DecimalType(10, 2)),
                         T.StructField("member", T.BooleanType()), T.StructField("visits", T.LongType()),
                         T.StructField("label", T.LongType())])


def ordinary_table(spark, rows, seed, drifted):
    """A user's table: a text with gaps and empty texts, decimal amounts, a boolean and a whole number with
    gaps; `drifted` makes the members' amounts 30 higher. The Spark
    frame and the same rows in pandas (the amounts and counts as floats)."""
    rng = np.random.default_rng(seed)
    city = rng.choice(["Paris", "Lyon", "Nice", ""], rows).astype(object)
    city[rng.random(rows) < 0.05] = None
    member = rng.random(rows) < 0.4
    amount = rng.gamma(4.0, 12.5, rows).round(2)
    if drifted:
        amount[member] += 30
    visits = rng.poisson(3, rows).astype(float)
    visits[rng.random(rows) < 0.1] = np.nan
    labels = rng.integers(0, 2, rows)
    records = [(c, decimal.Decimal(f"{a:.2f}"), bool(m), None if np.isnan(v) else int(v), int(y))
               for c, a, m, v, y in zip(city, amount, member, visits, labels)]
    frame = pd.DataFrame({"city": city, "amount": amount, "member": member, "visits": visits, "label": labels})
    return spark.createDataFrame(records, ORDINARY), frame


@pytest.mark.parametrize("drifted", [True, False], ids=["planted", "clean"])
def test_a_tree_over_decimal_amounts_and_a_boolean_is_the_tree_over_the_amounts_as_doubles(spark, project, drifted):
    """A drift tree over decimal amounts, a boolean, a text with gaps and a whole number with gaps grows
    the segments and issues it grows over the same amounts as doubles, each rule selecting the rows pandas
    selects with it, and asks a level's sides together: each node's sides on their own were jobs of their
    own, a few a node."""
    from spark_jobs import jobs_run

    kinds = dict(features=["amount", "visits"], drift_measures=["psi"])
    (base, base_rows), (comparison, _) = ordinary_table(spark, 600, 3, False), ordinary_table(spark, 600, 4, drifted)

    def search(base, comparison, name):
        snapshot = project.snapshots.create(
            name=name, dataset=SimpleSparkDatasetBuilder.dataset(features=base, label="label"),
            comparison_dataset=SimpleSparkDatasetBuilder.dataset(features=comparison, label="label"), model=None)
        (segments, issues, _), jobs = jobs_run(spark, lambda: snapshot.scan_drift_metrics_rca(**kinds))
        # A decimal threshold is written with its scale's digits ("91.30"), a double's as it reads.
        rules = {name: re.sub(r"\d+\.\d+", lambda number: repr(float(number.group())), rule)
                 for name, rule in zip(segments.name, segments.raw_business_rule)}
        found = (sorted(zip(map(rules.get, segments.name), segments.number_of_samples)),
                 sorted((rules[i.segment], round(float(i.measure_value), 9)) for i in issues.itertuples()))
        return found, jobs

    decimals, jobs = search(base, comparison, "decimals")
    doubles, _ = search(*(frame.withColumn("amount", frame.amount.cast("double")) for frame in (base, comparison)),
                        "doubles")
    assert decimals == doubles
    for rule, rows in decimals[0]:
        if rule:
            assert len(base_rows.query(rule)) == rows, rule
    assert (len(decimals[1]) > 0) is drifted
    if drifted:
        assert any("amount" in rule for rule, _ in decimals[0])
    assert jobs <= 26, jobs
