"""The drift scan of two Spark datasets computes all features' aggregates together, in a few jobs: the
measures come out as the feature-by-feature computation gives them (which a dataset class that replaces
one of the statistics still gets), and the log lines are the same."""

import logging
import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.measures import DRIFT_MEASURES
from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as module
from pellar_navlet.spark.datasets import SimpleSparkDataset

from local_spark import GENERATED
from session_settings import under_settings
from spark_jobs import jobs_run

pytestmark = pytest.mark.spark

NUMERIC = ["income", "age", "flat"]
CATEGORICAL = ["region", "grade"]
# A select's texts reach the JVM as one text of them joined by this separator, split there by this call.
SEPARATOR, SPLIT = "\x1f", "splitByWholeSeparatorPreserveAllTokens"


class FeatureByFeature(SimpleSparkDataset):
    """Replaces a statistic with itself: the scan measures such datasets one feature at a time."""

    def feature_min(self, *arguments, **options):
        return SimpleSparkDataset.feature_min(self, *arguments, **options)


def frame(rows, seed, shift):
    rng = np.random.default_rng(seed)
    income = rng.normal(50.0 + shift, 10.0, rows)
    income[::17] = np.nan
    table = pd.DataFrame({
        "income": income,
        "age": rng.integers(18, 30 + int(shift), rows),  # integers: many ties
        "flat": np.full(rows, 2.5),  # one value: degenerate breakpoints
        "region": rng.choice(["north", "south", "east"] if shift else ["north", "south"], rows).astype(object),
        "grade": rng.integers(1, 4, rows),
        "y": rng.integers(0, 2, rows),
    })
    table.loc[::11, "region"] = None
    return table


class Snapshot:
    significant_features = []

    def __init__(self, base, comparison):
        self.dataset, self.comparison_dataset = base, comparison


def snapshot_of(spark, dataset_class):
    kinds = dict(feature_names=NUMERIC + CATEGORICAL, categorical_features=CATEGORICAL, continuous_features=NUMERIC,
                 target_name="y")
    sides = [spark.createDataFrame(frame(rows, seed, shift)).repartition(3)
             for rows, seed, shift in ((400, 1, 0.0), (300, 2, 6.0))]
    return Snapshot(*(dataset_class(training_data=side, name=name, **kinds)
                      for side, name in zip(sides, ("base", "comparison"))))


def same(first, second):
    if isinstance(first, float) and isinstance(second, float):
        return first == second or (math.isnan(first) and math.isnan(second))
    return first == second


class Lines(logging.Handler):
    """The messages of one logger's records."""

    def __init__(self, name):
        super().__init__(logging.DEBUG)
        self.name, self.lines = name, []

    def emit(self, record):
        # Only the scan's own lines: Py4J's connection lines may reach the same logger's parents.
        if record.name == self.name:
            self.lines.append(record.getMessage())


def measured(spark, dataset_class):
    log = logging.getLogger("spark-drift-batch")
    lines, level = Lines(log.name), log.level
    log.addHandler(lines)
    log.setLevel(logging.DEBUG)
    snapshot = snapshot_of(spark, dataset_class)
    values, jobs = {}, 0
    # As the scan calls it: the Kolmogorov-Smirnov test on numeric features only.
    tracker = spark.sparkContext.statusTracker()
    try:
        for features, measures in ((NUMERIC, DRIFT_MEASURES), (CATEGORICAL, DRIFT_MEASURES[:2])):
            ungrouped = set(tracker.getJobIdsForGroup(None))
            computed, run = jobs_run(spark, lambda: module.calculate_drift_measures(
                snapshot=snapshot, features=features, drift_functions=measures, log=log))
            # Jobs run side by side keep the caller's job group: no job without one started (the
            # tracker forgets the oldest jobs, so only new ones are compared).
            assert not set(tracker.getJobIdsForGroup(None)) - ungrouped
            jobs += run
            values.update({(feature, measure): record.value for feature, records in computed.items()
                           for measure, record in records.items()})
    finally:
        log.removeHandler(lines)
        log.setLevel(level)
    return values, lines.lines, jobs


@pytest.fixture(scope="module")
def feature_by_feature(spark):
    """The values, log lines and jobs of the measures over datasets measured one feature at a time, under
    the session's own ANSI mode: the reference the batch is held to in either mode."""
    return measured(spark, FeatureByFeature)


def test_all_features_at_once_give_the_feature_by_feature_values(spark, ansi, feature_by_feature):
    together, together_log, together_jobs = measured(spark, SimpleSparkDataset)
    apart, apart_log, apart_jobs = feature_by_feature
    assert together_log
    assert together.keys() == apart.keys() and len(together) == 13
    for key in together:
        assert same(together[key], apart[key]), (key, together[key], apart[key])
    assert together_log == apart_log
    # The drift shows: psi of income and region, KS of income and age.
    assert together[("income", "psi")] > 0.1 and together[("region", "psi")] > 0.1
    assert together[("income", "kolmogorov_smirnov")] < 0.01 and together[("age", "kolmogorov_smirnov")] < 0.01
    assert together_jobs * 2 < apart_jobs, (together_jobs, apart_jobs)


@pytest.mark.parametrize("comparison_grade, jobs", [("bigint", 2), ("int", 3)])
def test_the_categories_of_a_type_both_datasets_hold_are_counted_in_one_job(spark, comparison_grade, jobs):
    # region holds texts and grade integers: a job a type over both datasets' frames; grade typed
    # otherwise in the comparison dataset is counted in a job of each dataset. The values are the
    # feature-by-feature ones either way.
    kinds = dict(feature_names=NUMERIC + CATEGORICAL, categorical_features=CATEGORICAL, continuous_features=NUMERIC,
                 target_name="y")
    sides = [spark.createDataFrame(frame(rows, seed, shift)).repartition(3)
             for rows, seed, shift in ((400, 1, 0.0), (300, 2, 6.0))]
    sides[1] = sides[1].withColumn("grade", sides[1]["grade"].cast(comparison_grade))
    measures, log = DRIFT_MEASURES[:2], logging.getLogger("spark-drift-batch")
    values = []
    for dataset_class in (SimpleSparkDataset, FeatureByFeature):
        snapshot = Snapshot(*(dataset_class(training_data=side, name=name, **kinds)
                              for side, name in zip(sides, ("base", "comparison"))))
        computed, run = jobs_run(spark, lambda: module.calculate_drift_measures(
            snapshot=snapshot, features=CATEGORICAL, drift_functions=measures, log=log))
        values.append({(feature, measure): record.value for feature, records in computed.items()
                       for measure, record in records.items()})
        if dataset_class is SimpleSparkDataset:
            assert run == jobs, (run, jobs)
    together, apart = values
    assert together.keys() == apart.keys() and len(together) == 4
    for key in together:
        assert same(together[key], apart[key]), (key, together[key], apart[key])
    assert together[("region", "psi")] > 0.1


@pytest.fixture(scope="module")
def numeric_together(spark):
    """The numeric features' measures computed together, once for the module."""
    return module.calculate_drift_measures(snapshot=snapshot_of(spark, SimpleSparkDataset), features=NUMERIC,
                                           drift_functions=DRIFT_MEASURES, log=logging.getLogger("spark-drift-batch"))


@pytest.mark.parametrize("alone", ["income", "age"])
def test_a_feature_measured_alone_or_with_others_has_the_same_values(spark, numeric_together, alone):
    # On two cores, one numeric feature's counts are split over the cores and shuffled; three
    # features' counts are each one task of their own: both give the same values.
    snapshot = snapshot_of(spark, SimpleSparkDataset)
    log = logging.getLogger("spark-drift-batch")
    together = numeric_together
    apart = module.calculate_drift_measures(snapshot=snapshot, features=[alone], drift_functions=DRIFT_MEASURES,
                                            log=log)
    assert 1 < spark.sparkContext.defaultParallelism <= len(NUMERIC)
    assert set(apart[alone]) == set(together[alone]) and len(apart[alone]) == len(DRIFT_MEASURES)
    for measure, record in apart[alone].items():
        assert same(record.value, together[alone][measure].value), (measure, record.value)


def test_a_further_option_or_a_replaced_handler_measures_feature_by_feature(spark, caplog):
    from pellar_navlet.core.calculation_handlers import register_histogram_handler
    from pellar_navlet.spark.calculation_handlers import SparkClassicDataFrame, SparkDataFrame, spark_histogram_handler

    snapshot = snapshot_of(spark, SimpleSparkDataset)
    log = logging.getLogger("spark-drift-batch")
    calls = []

    def counting(*arguments, **options):
        calls.append(1)
        return spark_histogram_handler(*arguments, **options)

    for frame_class in (SparkClassicDataFrame, SparkDataFrame):
        register_histogram_handler(frame_class, counting)
    try:
        computed = module.calculate_drift_measures(snapshot=snapshot, features=["income", "region"],
                                                   drift_functions=DRIFT_MEASURES[:2], log=log)
    finally:
        for frame_class in (SparkClassicDataFrame, SparkDataFrame):
            register_histogram_handler(frame_class, spark_histogram_handler)
    # psi and Jensen-Shannon of two features, each through the user's handler.
    assert len(calls) == 4 and set(computed) == {"income", "region"}


ADAPTIVE, PARTITIONS = "spark.sql.adaptive.enabled", "spark.sql.shuffle.partitions"


def every_value(snapshot):
    """Every feature's values, as the scan calls the measures: the Kolmogorov-Smirnov test on numeric
    features only."""
    log = logging.getLogger("spark-drift-batch")
    values = {}
    for features, measures in ((NUMERIC, DRIFT_MEASURES), (CATEGORICAL, DRIFT_MEASURES[:2])):
        computed = module.calculate_drift_measures(snapshot=snapshot, features=features, drift_functions=measures,
                                                   log=log)
        values.update({(feature, measure): record.value for feature, records in computed.items()
                       for measure, record in records.items()})
    return values


@pytest.fixture(scope="module")
def scanned_as_the_session_has_it(spark):
    """The values under the session's own settings, scanned once for the cases below."""
    return every_value(snapshot_of(spark, SimpleSparkDataset))


@pytest.mark.parametrize("settings", [
    {},  # as the session has them: adaptive execution not set, more partitions than cores
    {ADAPTIVE: "true", PARTITIONS: None},  # set by the user, and not set
    {ADAPTIVE: None, PARTITIONS: "1"},  # fewer partitions than cores stay
])
def test_the_scan_leaves_the_sessions_settings_as_it_found_them(spark, scanned_as_the_session_has_it, settings):
    snapshot = snapshot_of(spark, SimpleSparkDataset)
    conf = spark.conf
    kept = {key: conf.get(key, None) for key in (ADAPTIVE, PARTITIONS)}
    expected = scanned_as_the_session_has_it
    try:
        for key, value in settings.items():
            conf.unset(key) if value is None else conf.set(key, value)
        before = {key: conf.get(key, None) for key in (ADAPTIVE, PARTITIONS)}
        values = every_value(snapshot)
        assert {key: conf.get(key, None) for key in (ADAPTIVE, PARTITIONS)} == before
    finally:
        for key, value in kept.items():
            conf.unset(key) if value is None else conf.set(key, value)
    assert values.keys() == expected.keys() and len(values) == 13
    for key in expected:
        assert same(values[key], expected[key]), (key, values[key], expected[key])


def test_the_scan_gives_the_values_of_generated_code(spark, scanned_as_the_session_has_it):
    """The test session evaluates expressions as interpreted; a user's session compiles them. The scan's
    plans give the same values both ways, to the bit."""
    values, _ = under_settings(spark, GENERATED, lambda: every_value(snapshot_of(spark, SimpleSparkDataset)),
                               keys=tuple(GENERATED))
    expected = scanned_as_the_session_has_it
    assert values.keys() == expected.keys() and len(values) == 13
    for key in expected:
        assert same(values[key], expected[key]), (key, values[key], expected[key])


def issues_of(result):
    return sorted((issue.measure.__name__, issue.feature, issue.value) for issue in result.issues)


@pytest.fixture(scope="module")
def issues_feature_by_feature(spark):
    """The whole scan's issues over datasets measured one feature at a time, scanned once for the module."""
    from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan

    return issues_of(DriftMetricScan.execute(snapshot=snapshot_of(spark, FeatureByFeature)))


def test_the_scan_counts_the_categories_once_while_it_measures_the_numeric_features(spark,
                                                                                   issues_feature_by_feature):
    # The scan measures the numeric features, then the categorical ones in a loop of their own;
    # the categories' counts start with the numeric features' jobs, and the later loop reads
    # them instead of counting them again.
    from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan

    snapshot = snapshot_of(spark, SimpleSparkDataset)
    log = logging.getLogger("spark-drift-batch")
    # As the scan splits them: grade holds integers and is tested as numbers too.
    _, numeric_jobs = jobs_run(spark, lambda: module.calculate_drift_measures(
        snapshot=snapshot, features=NUMERIC + ["grade"], drift_functions=DRIFT_MEASURES, log=log))
    _, categorical_jobs = jobs_run(spark, lambda: module.calculate_drift_measures(
        snapshot=snapshot, features=["region"], drift_functions=DRIFT_MEASURES[:2], log=log))
    scanned, scan_jobs = jobs_run(spark, lambda: DriftMetricScan.execute(snapshot=snapshot))
    assert scan_jobs == numeric_jobs + categorical_jobs, (scan_jobs, numeric_jobs, categorical_jobs)
    assert issues_of(scanned) == issues_feature_by_feature
    assert {feature for _, feature, _ in issues_of(scanned)} >= {"income", "region"}


def test_the_scan_leaves_the_callers_persisted_frames_cached_and_no_view_behind(spark, issues_feature_by_feature):
    # Frames the caller persisted are read where they lie and stay the caller's: the scan neither
    # uncaches them (as dropping a view through spark.catalog would) nor leaves a view behind.
    from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan

    kinds = dict(feature_names=NUMERIC + CATEGORICAL, categorical_features=CATEGORICAL, continuous_features=NUMERIC,
                 target_name="y")
    sides = [spark.createDataFrame(frame(rows, seed, shift)).repartition(3).persist()
             for rows, seed, shift in ((400, 1, 0.0), (300, 2, 6.0))]
    try:
        for side in sides:
            side.count()
        views_before = {table.name for table in spark.catalog.listTables()}
        snapshot = Snapshot(*(SimpleSparkDataset(training_data=side, name=name, **kinds)
                              for side, name in zip(sides, ("base", "comparison"))))
        persisted = DriftMetricScan.execute(snapshot=snapshot)
        assert all(side.storageLevel.useMemory for side in sides)
        assert {table.name for table in spark.catalog.listTables()} == views_before
        assert issues_of(persisted) == issues_feature_by_feature
    finally:
        for side in sides:
            side.unpersist()


def numeric_measures_alike(spark, record, restore):
    """Measures the numeric features twice, the second time between `record()` and `restore()`,
    and checks that both times give the same values."""
    snapshot = snapshot_of(spark, SimpleSparkDataset)
    log = logging.getLogger("spark-drift-batch")

    def measures():
        return module.calculate_drift_measures(snapshot=snapshot, features=NUMERIC, drift_functions=DRIFT_MEASURES,
                                               log=log)

    expected = measures()
    record()
    try:
        computed = measures()
    finally:
        restore()
    assert {(f, m) for f, rs in computed.items() for m in rs} == {(f, m) for f, rs in expected.items() for m in rs}
    for feature, records in expected.items():
        for measure, one in records.items():
            assert same(computed[feature][measure].value, one.value), (feature, measure)


def test_the_measures_read_the_kept_counts_without_building_a_frame_of_a_sample(spark, monkeypatch):
    # Once the scan has counted every feature ahead, psi and Jensen-Shannon read those counts: a
    # projection of a one-column sample would be an analysis by the JVM for nothing.
    from pyspark.sql.classic.dataframe import DataFrame

    projected = []
    select = DataFrame.select

    def recorded(self, *columns):
        # A sample is a frame of its feature's column alone.
        if self.columns in ([name] for name in NUMERIC):
            projected.append(self.columns[0])
        return select(self, *columns)

    numeric_measures_alike(spark, lambda: monkeypatch.setattr(DataFrame, "select", recorded), monkeypatch.undo)
    assert projected == []


def test_the_numeric_features_plans_reach_the_jvm_as_text(spark):
    # Each projection, filter and aliased Column of the scan's numeric plans is handed to the JVM as
    # one SQL text: none of their Columns is built one function call at a time.
    from py4j.clientserver import ClientServerConnection

    called = []
    send = ClientServerConnection.send_command

    def recorded(self, command, *arguments, **options):
        parts = command.split("\n")
        if parts[0] == "c" and parts[1] == "z:org.apache.spark.sql.functions":
            called.append(parts[2])
        return send(self, command, *arguments, **options)

    def record():
        ClientServerConnection.send_command = recorded

    def restore():
        ClientServerConnection.send_command = send

    numeric_measures_alike(spark, record, restore)
    assert set(called) <= {"expr", "col"}, sorted(set(called))


def halved_snapshot_of(spark):
    """The datasets of `snapshot_of`, each given as two splits: their builds hash the splits apart and
    measure no feature, so that the scan runs the statistics' aggregates itself."""
    kinds = dict(feature_names=NUMERIC + CATEGORICAL, categorical_features=CATEGORICAL, continuous_features=NUMERIC,
                 target_name="y")
    tables = [frame(rows, seed, shift) for rows, seed, shift in ((400, 1, 0.0), (300, 2, 6.0))]
    return Snapshot(*(SimpleSparkDataset(training_data=spark.createDataFrame(table[:150]),
                                         validation_data=spark.createDataFrame(table[150:]), name=name, **kinds)
                      for table, name in zip(tables, ("base", "comparison"))))


@pytest.mark.parametrize("splits, ahead", [(1, 1), (2, 2)])
def test_the_plans_planned_ahead_while_jobs_run_start_no_job(spark, splits, ahead):
    # While the statistics' jobs run (datasets whose builds did not measure the features), and
    # while the first passes' jobs run, the scan has the JVM plan the next passes' kind of plan
    # once (a fresh JVM plans each kind slowly the first time). Those plans are planned and
    # compiled, never run: every job of the measures is an action's. Without a statistics' job
    # the first passes start at once, with nothing to plan beside. The session generates code
    # here as a user's does, so that the plans planned are compiled.
    from py4j.clientserver import ClientServerConnection

    actions, planned = [], []
    send = ClientServerConnection.send_command

    def recorded(self, command, *arguments, **options):
        parts = command.split("\n")
        if parts[0] == "c" and len(parts) > 2:
            if parts[2] in ("collectToPython", "collectAsArrowToPython"):
                actions.append(parts[2])
            elif parts[2] == "codegenToSeq":
                planned.append(parts[1])
        return send(self, command, *arguments, **options)

    snapshot = snapshot_of(spark, SimpleSparkDataset) if splits == 1 else halved_snapshot_of(spark)
    log = logging.getLogger("spark-drift-batch")

    def measures():
        return module.calculate_drift_measures(snapshot=snapshot, features=NUMERIC, drift_functions=DRIFT_MEASURES,
                                               log=log)

    def run():
        ClientServerConnection.send_command = recorded
        try:
            return jobs_run(spark, measures)
        finally:
            ClientServerConnection.send_command = send

    (computed, jobs), _ = under_settings(spark, GENERATED, run, keys=tuple(GENERATED))
    assert len(planned) == ahead, planned
    assert jobs == len(actions), (jobs, actions)
    assert computed["income"]["kolmogorov_smirnov"].value < 0.01


def calls_by_thread(spark, features):
    """(the drift measures of `features`, the (thread's name, method) of every call the scan sends
    the JVM, in order)."""
    import threading

    from py4j.clientserver import ClientServerConnection

    sent = []
    send = ClientServerConnection.send_command

    def recorded(self, command, *arguments, **options):
        parts = command.split("\n")
        if parts[0] == "c" and len(parts) > 2:
            sent.append((threading.current_thread().name, parts[2]))
        return send(self, command, *arguments, **options)

    snapshot = snapshot_of(spark, SimpleSparkDataset)
    log = logging.getLogger("spark-drift-batch")
    ClientServerConnection.send_command = recorded
    try:
        computed, _ = jobs_run(spark, lambda: module.calculate_drift_measures(
            snapshot=snapshot, features=features, drift_functions=DRIFT_MEASURES, log=log))
    finally:
        ClientServerConnection.send_command = send
    return computed, sent


def test_the_jobs_run_side_by_side_are_planned_on_the_threads_that_run_them(spark):
    # The statistics, the category counts and the first passes run side by side on a pool's threads;
    # each of those threads also builds its own job's plan (the JVM analyses a plan as it is built),
    # so that the plans are analysed side by side instead of one after another on the caller's.
    import threading

    # As the scan calls it: grade holds integers, categorical and tested as numbers too.
    computed, sent = calls_by_thread(spark, NUMERIC + ["grade"])
    caller = threading.current_thread().name
    actions = ("collectToPython", "collectAsArrowToPython")
    pool = {thread for thread, name in sent if name in actions and thread != caller}
    # The statistics of both datasets and their deviations, a category count per dataset, a first
    # pass per numeric feature.
    assert len(pool) >= 3, sent
    for thread in pool:
        names = [name for t, name in sent if t == thread]
        assert "selectExpr" in names[:names.index(next(n for n in names if n in actions))], names
    assert computed["income"]["kolmogorov_smirnov"].value < 0.01


def test_the_first_passes_plans_are_built_once_the_first_one_is(spark):
    # The first passes' plans are of one shape, whose texts a fresh JVM's parser reads slowly the
    # first time: one pass's plan is built alone (its last step the aggregate), and the other
    # passes' threads send nothing before that, then build theirs side by side, each on its own.
    import threading

    computed, sent = calls_by_thread(spark, NUMERIC)
    action, caller = "collectAsArrowToPython", threading.current_thread().name
    passes = list(dict.fromkeys(thread for thread, name in sent if name == action and thread != caller))
    assert len(passes) == len(NUMERIC), sent
    first_command = {thread: next(i for i, (t, _) in enumerate(sent) if t == thread) for thread in passes}
    first = min(passes, key=first_command.get)
    acted = next(i for i, (t, name) in enumerate(sent) if t == first and name == action)
    built = max(i for i, (t, name) in enumerate(sent[:acted]) if t == first and name == "agg")
    for thread in passes:
        names = [name for t, name in sent if t == thread]
        assert "selectExpr" in names[:names.index(action)], (thread, names)
        if thread != first:
            assert first_command[thread] > built, "\n".join(f"{i} {t} {n}" for i, (t, n) in enumerate(sent))
    assert computed["income"]["kolmogorov_smirnov"].value < 0.01


def test_the_plans_texts_compute_a_values_bucket_guess_once(spark):
    # A value's bucket among its feature's shared breakpoints starts from an arithmetic guess
    # that the bucket reads several times. The guess is computed once, in a projection of its
    # own, so that no text the JVM parses, analyses and optimizes spells it out again and again.
    from py4j.clientserver import ClientServerConnection

    texts = []
    send = ClientServerConnection.send_command

    def recorded(self, command, *arguments, **options):
        # A select's texts go joined into one, split into its items in the JVM.
        parts = command.split("\n")
        if parts[0] == "c" and len(parts) > 3 and parts[2] in ("add", "expr", "filter", SPLIT):
            texts.extend(item for part in parts[3:] if part.startswith("s") for item in part[1:].split(SEPARATOR))
        return send(self, command, *arguments, **options)

    def record():
        ClientServerConnection.send_command = recorded

    def restore():
        ClientServerConnection.send_command = send

    numeric_measures_alike(spark, record, restore)
    # Each bucket, the guess and the test's own, is clamped into its range with one `greatest`.
    guesses = [text for text in texts if "greatest(" in text]
    assert guesses, "no bucket computed in the numeric plans"
    repeated = [text for text in guesses if text.count("greatest(") > 1]
    assert not repeated, repeated[0]


def test_a_one_split_build_measures_the_numeric_features_so_that_the_scan_reads_each_dataset_once_less(spark):
    # Given one split, a build hashes the dataset's rows in one read that also takes its numeric
    # features' extremes and present values: the scan runs no aggregate of either dataset for them,
    # two jobs fewer than over the same rows given as two splits each (hashed split by split), with
    # the same values and the same checksums as the rows' own.
    kinds = dict(feature_names=NUMERIC + CATEGORICAL, categorical_features=CATEGORICAL, continuous_features=NUMERIC,
                 target_name="y")
    tables = [frame(rows, seed, shift) for rows, seed, shift in ((400, 1, 0.0), (300, 2, 6.0))]
    whole = [SimpleSparkDataset(training_data=spark.createDataFrame(table).repartition(3), name=name, **kinds)
             for table, name in zip(tables, ("base", "comparison"))]
    halves = [SimpleSparkDataset(training_data=spark.createDataFrame(table[:150]),
                                 validation_data=spark.createDataFrame(table[150:]), name=name, **kinds)
              for table, name in zip(tables, ("base", "comparison"))]
    log = logging.getLogger("spark-drift-batch")
    runs = []
    for datasets in (whole, halves):
        runs.append(jobs_run(spark, lambda: module.calculate_drift_measures(
            snapshot=Snapshot(*datasets), features=NUMERIC, drift_functions=DRIFT_MEASURES, log=log)))
    (one, one_jobs), (two, two_jobs) = runs
    assert one_jobs + 2 == two_jobs, (one_jobs, two_jobs)
    for feature in NUMERIC:
        for measure, record in one[feature].items():
            other = two[feature][measure].value
            assert math.isclose(record.value, other, rel_tol=1e-12) or same(record.value, other), (feature, measure)
    for dataset, table in zip(whole, tables):
        # An empty second split has its splits hashed apart, without the features' statistics.
        rows = dataset._training_data
        apart = SimpleSparkDataset(training_data=rows, validation_data=rows.limit(0), name="apart", **kinds)
        assert dataset.checksum["training_data"] == apart.checksum["training_data"]
        assert dataset.number_of_samples == apart.number_of_samples == len(table)


@pytest.mark.parametrize("max_fields", [None, "20"])
def test_the_combined_deviations_follow_from_the_builds_moments_without_an_aggregate(spark, max_fields):
    # A one-split build measures each numeric feature's mean and variance with its extremes: the
    # scan merges both datasets' moments into the features' combined deviations, and sends Spark no
    # deviation's aggregate. Asked while the scan runs, each deviation answers without a job, equal
    # to Spark's deviation over both datasets' values to rounding. Where the build's aggregate would
    # grow past the fields Spark generates a stage's code for (few here), the build leaves the
    # moments out and the scan's deviations are one aggregate of Spark's over both.
    from py4j.clientserver import ClientServerConnection

    from session_settings import settings_set

    texts = []
    send = ClientServerConnection.send_command

    def recorded(self, command, *arguments, **options):
        texts.extend(item for part in command.split("\n") if part.startswith("s")
                     for item in part[1:].split(SEPARATOR))
        return send(self, command, *arguments, **options)

    asked = {}

    class Asks(logging.Handler):
        """Asks the deviations at the scan's first log line, while its kept aggregates are open."""

        def emit(self, record):
            if not asked:
                for name in NUMERIC:
                    asked[name] = jobs_run(spark, lambda: base.feature_combined_std(comparison, name=name))

    log = logging.getLogger("spark-drift-batch-deviations")
    handler, level = Asks(logging.DEBUG), log.level
    log.addHandler(handler)
    log.setLevel(logging.DEBUG)
    try:
        with settings_set(spark, {"spark.sql.codegen.maxFields": max_fields}):
            snapshot = snapshot_of(spark, SimpleSparkDataset)
            base, comparison = snapshot.dataset, snapshot.comparison_dataset
            ClientServerConnection.send_command = recorded
            try:
                module.calculate_drift_measures(snapshot=snapshot, features=NUMERIC, drift_functions=DRIFT_MEASURES,
                                                log=log)
            finally:
                ClientServerConnection.send_command = send
    finally:
        log.removeHandler(handler)
        log.setLevel(level)
    deviations = [text for text in texts if "stddev(" in text]
    assert len(deviations) == (0 if max_fields is None else len(NUMERIC)), deviations
    assert asked.keys() == set(NUMERIC)
    for name in NUMERIC:
        kept, jobs = asked[name]
        assert jobs == 0, name
        # Outside the scan the dataset asks Spark.
        spark_own = base.feature_combined_std(comparison, name=name)
        assert math.isclose(kept, spark_own, rel_tol=1e-12, abs_tol=1e-300), (name, kept, spark_own)
    assert asked["flat"][0] == 0.0


def clustered(offset, seed, clusters=70, size=140):
    """`size` values a cluster in [i + offset, i + offset + 0.1] for each of `clusters` clusters."""
    rng = np.random.default_rng(seed)
    return np.repeat(np.arange(clusters), size) + rng.uniform(offset, offset + 0.1, clusters * size)


@pytest.mark.parametrize("scattered", [False, True], ids=["runs", "scattered"])
def test_the_second_pass_finds_scipys_statistic_over_few_or_many_runs_of_cells(spark, scattered):
    # Two samples a half apart differ most in every one of 70 clusters: the cells read value by value
    # lie in more runs than are written out as ranges, and their keys are looked up. A normal pair's
    # lie in a few runs.
    from py4j.clientserver import ClientServerConnection
    from scipy import stats

    rng = np.random.default_rng(12)
    if scattered:
        a, b = clustered(0.2, 8), clustered(0.7, 9)
    else:
        a, b = rng.normal(0.0, 1.0, 9800), rng.normal(0.03, 1.0, 9800)
    kinds = dict(feature_names=["x"], categorical_features=[], continuous_features=["x"], target_name="y")
    snapshot = Snapshot(*(SimpleSparkDataset(training_data=spark.createDataFrame(pd.DataFrame(
        {"x": values, "y": rng.integers(0, 2, len(values))})).repartition(3), name=name, **kinds)
        for values, name in ((a, "base"), (b, "comparison"))))
    texts = []
    send = ClientServerConnection.send_command

    def recorded(self, command, *arguments, **options):
        if "cell0" in command:
            texts.append(command)
        return send(self, command, *arguments, **options)

    ks = [measure for measure in DRIFT_MEASURES if measure.__name__ == "kolmogorov_smirnov"]
    ClientServerConnection.send_command = recorded
    try:
        computed = module.calculate_drift_measures(snapshot=snapshot, features=["x"], drift_functions=ks,
                                                   log=logging.getLogger("spark-drift-batch-runs"))
    finally:
        ClientServerConnection.send_command = send
    expected = stats.ks_2samp(a, b).pvalue
    assert 0.01 < expected < 0.99
    assert computed["x"]["kolmogorov_smirnov"].value == pytest.approx(expected, rel=1e-12)
    # The keys' array is a literal of the plan only where the runs are many.
    keyed = [text for text in texts if "`k0`" in text]
    assert keyed and any("element_at" in text for text in keyed) == scattered, keyed


def ks_generated_while_recording(spark, monkeypatch, snapshot, names, record):
    """The Kolmogorov-Smirnov measures of `names` with the generated code on, `record(frame)` called
    with each frame the scan brings back as Arrow before it does."""
    from pyspark.sql.classic.dataframe import DataFrame

    to_arrow = DataFrame.toArrow

    def recorded(self):
        record(self)
        return to_arrow(self)

    ks = [measure for measure in DRIFT_MEASURES if measure.__name__ == "kolmogorov_smirnov"]

    def measures():
        monkeypatch.setattr(DataFrame, "toArrow", recorded)
        try:
            return module.calculate_drift_measures(snapshot=snapshot, features=names, drift_functions=ks,
                                                   log=logging.getLogger("spark-drift-batch-code"))
        finally:
            monkeypatch.undo()

    computed, _ = under_settings(spark, GENERATED, measures, keys=tuple(GENERATED))
    return computed


def assert_scipys_ks(computed, samples, names):
    """Each feature's p-value is scipy's, as the in-memory test gives it."""
    from scipy import stats

    for name in names:
        first, second = (sample[name] for sample in samples)
        expected = stats.ks_2samp(first, second).pvalue
        assert computed[name]["kolmogorov_smirnov"].value == pytest.approx(expected, rel=1e-12), name


def test_the_first_passes_of_features_of_one_type_generate_the_same_code(spark, monkeypatch):
    # Each numeric feature's first pass is a job of its own over the same steps, with its own
    # buckets and breakpoints. Their numbers are held by the plans rather than written into the
    # generated code, so that the passes of features of one type run one generated class, which a
    # fresh JVM compiles and warms once instead of once a feature; scipy's statistic stays.
    import re

    rng = np.random.default_rng(21)
    names = ["narrow", "wide", "skewed"]
    samples = [{"narrow": rng.normal(shift, 1.0, 3000), "wide": rng.normal(500.0, 80.0 + 40 * shift, 3000),
                "skewed": rng.exponential(2.0 + shift, 3000), "y": rng.integers(0, 2, 3000)} for shift in (0.0, 0.4)]
    kinds = dict(feature_names=names, categorical_features=[], continuous_features=names, target_name="y")
    sides = [spark.createDataFrame(pd.DataFrame(sample)).repartition(3) for sample in samples]
    snapshot = Snapshot(*(SimpleSparkDataset(training_data=side, name=name, **kinds)
                          for side, name in zip(sides, ("base", "comparison"))))
    sources = []

    def recorded(frame):
        # A first pass brings back each bucket pair's counts of both samples.
        if frame.columns == ["f", "k", "s1", "s2"]:
            stages = frame._jdf.queryExecution().debug().codegenToSeq()
            # The code without its comments, which name the plan's columns and numbers.
            sources.append(tuple(re.sub(r"/\*.*?\*/|//[^\n]*", "", stages.apply(i)._2(), flags=re.S)
                                 for i in range(stages.size())))

    computed = ks_generated_while_recording(spark, monkeypatch, snapshot, names, recorded)
    assert len(sources) == len(names) and all(sources), [len(stages) for stages in sources]
    assert len(set(sources)) == 1
    # Each pass is one task that groups its rows where they lie: its partial aggregate stays apart
    # from the final one, so that it fills Spark's generated fast hash map before the general one.
    assert any("FastHashMap" in stage for stage in sources[0]), [len(stage) for stage in sources[0]]
    assert_scipys_ks(computed, samples, names)


def test_the_second_pass_of_many_features_runs_code_the_jit_compiles(spark, monkeypatch):
    # Every feature's keys of the second pass are one generated method a frame. Ten normal pairs,
    # each with its listed cells in about ten runs: written out as range tests, the method grew past
    # the 8,000 bytes of bytecode the JVM compiles (12,365), and every row of the pass ran interpreted.
    rng = np.random.default_rng(12)
    names = [f"x{i}" for i in range(10)]
    samples = [{**{name: rng.normal(shift, 1.0, 9800) for name in names}, "y": rng.integers(0, 2, 9800)}
               for shift in (0.0, 0.03)]
    kinds = dict(feature_names=names, categorical_features=[], continuous_features=names, target_name="y")
    snapshot = Snapshot(*(SimpleSparkDataset(training_data=spark.createDataFrame(pd.DataFrame(sample)).repartition(3),
                                             name=name, **kinds)
                          for sample, name in zip(samples, ("base", "comparison"))))
    debug = getattr(getattr(spark._jvm.org.apache.spark.sql.execution.debug, "package$"), "MODULE$")
    largest = []

    def recorded(frame):
        # The second pass brings back the listed cells' values of both samples.
        if frame.columns == ["f", "key", "v", "c1", "c2"]:
            stages = debug.codegenStringSeq(frame._jdf.queryExecution().executedPlan())
            largest.append(max(stages.apply(i)._3().maxMethodCodeSize() for i in range(stages.size())))

    computed = ks_generated_while_recording(spark, monkeypatch, snapshot, names, recorded)
    assert len(largest) == 1 and 0 < largest[0] <= 8000, largest
    assert_scipys_ks(computed, samples, names)


def test_the_second_pass_leaves_out_a_feature_whose_bucket_edges_give_its_p_value(spark, monkeypatch):
    # Two samples three deviations apart: the running counts at the first pass's bucket edges
    # already put the statistic where the p-value is exactly 0, which a larger one keeps, so the
    # second pass reads only the near pair's listed values. Both p-values stay scipy's, and the
    # test's handler asked inside the scan (by a measure of the user's) still answers the far pair's
    # statistic in full.
    from pyspark.sql.classic.dataframe import DataFrame
    from scipy import stats

    from pellar_navlet.core.calculation_handlers import get_calculation_handler

    rng = np.random.default_rng(33)
    names = ["far", "near"]
    samples = [{"far": rng.normal(3.0 * shift, 1.0, 3000), "near": rng.normal(0.05 * shift, 1.0, 3000),
                "y": rng.integers(0, 2, 3000)} for shift in (0.0, 1.0)]
    kinds = dict(feature_names=names, categorical_features=[], continuous_features=names, target_name="y")
    snapshot = Snapshot(*(SimpleSparkDataset(training_data=spark.createDataFrame(pd.DataFrame(sample)).repartition(3),
                                             name=name, **kinds)
                          for sample, name in zip(samples, ("base", "comparison"))))
    statistics, features_read = {}, []

    def asked_statistic(expected_dist, new_dist, **options):
        statistic = get_calculation_handler("ks_2samp", type(expected_dist))(expected_dist, new_dist)[0]
        statistics[expected_dist.columns[0]] = statistic
        return statistic

    to_arrow = DataFrame.toArrow

    def recorded(self):
        table = to_arrow(self)
        # The second pass brings back the listed cells' values of both samples, by feature.
        if self.columns == ["f", "key", "v", "c1", "c2"]:
            features_read.append(set(table.column("f").to_pylist()))
        return table

    ks = [measure for measure in DRIFT_MEASURES if measure.__name__ == "kolmogorov_smirnov"]
    monkeypatch.setattr(DataFrame, "toArrow", recorded)
    try:
        computed = module.calculate_drift_measures(snapshot=snapshot, features=names,
                                                   drift_functions=ks + [asked_statistic],
                                                   log=logging.getLogger("spark-drift-batch-decided"))
    finally:
        monkeypatch.undo()
    assert features_read == [{1}], features_read
    assert computed["far"]["kolmogorov_smirnov"].value == 0.0
    assert_scipys_ks(computed, samples, names)
    for name in names:
        first, second = (sample[name] for sample in samples)
        assert statistics[name] == pytest.approx(stats.ks_2samp(first, second).statistic, rel=1e-12), name
