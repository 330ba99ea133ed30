"""The missing-data, sparsity and outlier scans on real frames, their native counts against
pandas, and their exact log lines, refusals and results."""

import logging
import math
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core import calculation_handlers as handlers
from pellar_navlet.core.config import load_config
from pellar_navlet.core.datasets.backend import DataBackend
from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import MissingDataScan, OutlierScan, SparsityScan
from pellar_navlet.core.snapshots.snapshot_scans.abstract_scan import AbstractSnapshotScan
from pellar_navlet.core.snapshots.snapshot_scans.outlier_scans import calculate_outliers_per_feature
from pellar_navlet.core.snapshots.types import SnapshotScanType


def dataset_of(frame, target, continuous=None, categorical=None, target_categorical=False, splits=1):
    """A dataset whose rows are split into `splits` consecutive parts (training, validation, testing)."""
    parts = np.array_split(np.arange(len(frame)), splits) if len(frame) else [np.arange(0)] * splits
    names = ["train", "valid", "test"][:splits]
    continuous = list(continuous if continuous is not None else frame.columns)
    categorical = [c for c in frame.columns if c not in continuous] if categorical is None else categorical
    kwargs = {}
    for name, rows in zip(names, parts):
        kwargs[f"x_{name}"] = frame.iloc[rows]
        kwargs[f"y_{name}"] = target.iloc[rows]
    return SimplePandasDataset(
        **kwargs, feature_names=list(frame.columns),
        categorical_features=list(categorical), continuous_features=continuous,
        target_name=target.name, target_categorical=target_categorical, name="quality")


@pytest.fixture
def mixed():
    """A table with NaN, None, booleans, Decimal, texts, categories and nullable integers."""
    frame = pd.DataFrame({
        "floats": [0.0, np.nan, 1.5, -0.0, 2.0, np.nan, 0.0, 3.0],
        "ints": [0, 1, 2, 0, 0, 5, 6, 7],
        "flags": [False, True, False, True, True, False, True, True],
        "decimals": [Decimal(0), Decimal("1.5"), None, Decimal(0), Decimal(2), Decimal(3), Decimal(0), Decimal(1)],
        "texts": ["0", "a", None, "b", 0, np.nan, "c", False],
        "kinds": pd.Categorical(["x", "y", None, "x", "y", "x", None, "y"]),
        "counts": pd.array([0, 1, None, 3, 0, None, 2, 0], dtype="Int64"),
        "others": pd.Series([np.float64(0.0), np.float64("nan"), Decimal("NaN"), pd.NaT, pd.NA, 10**30, -0.0,
                             np.int64(0)], dtype=object),
    })
    target = pd.Series([0.0, 1.0, 0.0, np.nan, 1.0, 1.0, 0.0, 1.0], name="label")
    return frame, target


class TestKernelsAgainstPandas:
    @pytest.mark.parametrize("splits", [1, 3])
    def test_missing_fractions_are_pandas_isna_means(self, make_snapshot, mixed, splits):
        frame, target = mixed
        snapshot = make_snapshot(dataset=dataset_of(frame, target, continuous=[], splits=splits))
        fractions = MissingDataScan.calculate_missing_data_statistics(snapshot)
        reference = pd.concat([frame, target], axis=1).isna().mean()
        assert list(fractions) == list(reference.index)
        assert fractions == pytest.approx(reference.to_dict())

    def test_sparsity_is_the_share_of_zero_or_empty_cells_of_the_whole_table(self, make_snapshot, mixed):
        frame, target = mixed
        snapshot = make_snapshot(dataset=dataset_of(frame, target, continuous=[]))
        cells = pd.concat([frame, target], axis=1).to_numpy()
        reference = sum(bool(pd.isna(v) or v == 0) for v in cells.ravel()) / cells.size
        density = SparsityScan.calculate_sparsity_density(snapshot=snapshot)
        assert type(density) is float and density == pytest.approx(reference)

    def test_zero_like_values_count_as_pandas_compares_them(self, make_snapshot):
        # False and Decimal(0) equal 0, the text "0" does not, None is empty.
        frame = pd.DataFrame({"o": pd.Series([False, Decimal(0), "0", None], dtype=object)})
        snapshot = make_snapshot(dataset=dataset_of(frame, pd.Series([1.0, 2.0, 3.0, 4.0], name="t"), continuous=[]))
        assert SparsityScan.calculate_sparsity_density(snapshot=snapshot) == 3 / 8
        assert MissingDataScan.calculate_missing_data_statistics(snapshot) == {"o": 0.25, "t": 0.0}

    def test_date_time_columns_count_as_pandas_counts_them(self, make_snapshot):
        # NaT is empty; no instant (the epoch included) equals 0, whatever its unit or zone.
        rng = np.random.default_rng(5)
        n = 300
        stamps = pd.Series(pd.Timestamp("1970-01-01") + pd.to_timedelta(rng.integers(0, 3, n), unit="D"))
        stamps[rng.random(n) < 0.2] = pd.NaT
        frame = pd.DataFrame({
            "naive": stamps,
            "zoned": stamps.dt.tz_localize("Europe/Paris"),
            "seconds": stamps.astype("datetime64[s]"),
            "x": np.where(rng.random(n) < 0.1, np.nan, rng.integers(0, 2, n).astype(float)),
        })
        target = pd.Series(rng.integers(0, 2, n).astype(float), name="y")
        snapshot = make_snapshot(dataset=dataset_of(frame, target, continuous=["x"], splits=3))
        whole = pd.concat([frame, target], axis=1)
        marked = sum(int((values.isna() | values.eq(0)).sum()) for _, values in whole.items())
        assert SparsityScan.calculate_sparsity_density(snapshot=snapshot) == pytest.approx(marked / whole.size)
        assert MissingDataScan.calculate_missing_data_statistics(snapshot) == pytest.approx(whole.isna().mean().to_dict())

    @pytest.mark.parametrize("seed", [0, 1])
    def test_outlier_counts_match_pandas_zscores(self, seed):
        rng = np.random.default_rng(seed)
        n = 5000
        frame = pd.DataFrame({
            "normal": rng.normal(size=n),
            "heavy": rng.standard_cauchy(size=n),
            "holes": np.where(rng.random(n) < 0.3, np.nan, rng.normal(size=n)),
            "ints": rng.integers(-50, 50, n),
            "f32": rng.normal(size=n).astype("float32"),
            "decimals": pd.Series([Decimal(int(v)) for v in rng.integers(0, 100, n)], dtype=object),
        })
        target = pd.Series(rng.exponential(size=n), name="y")
        dataset = dataset_of(frame, target, splits=3)
        counts = calculate_outliers_per_feature(dataset, 2.0)
        for name, values in list(frame.items()) + [("y", target)]:
            values = values.astype("float64")
            z = (values - values.mean()) / values.std(ddof=0)
            assert counts[name] == int((z.abs() > 2.0).sum()), name
        assert list(counts) == list(frame.columns) + ["y"]

    def test_outlier_counts_of_a_built_dataset_match_pandas_on_its_stacked_rows(self):
        # The builder's splits reorder the rows; the counts read the frame in place.
        rng = np.random.default_rng(4)
        n = 6000
        frame = pd.DataFrame({"heavy": rng.standard_cauchy(size=n), "ints": rng.integers(-50, 50, n),
                              "holes": np.where(rng.random(n) < 0.3, np.nan, rng.normal(size=n)),
                              "y": rng.exponential(size=n)})
        dataset = SimpleDatasetBuilder.dataset(features=frame, label="y", cont_col=["heavy", "ints", "holes"])
        counts = calculate_outliers_per_feature(dataset, 2.0)
        assert sorted(counts) == ["heavy", "holes", "ints", "y"]
        stacked = dataset.all_features.assign(y=dataset.target.to_numpy())
        assert stacked["heavy"].tolist() != frame["heavy"].tolist()
        for name, count in counts.items():
            values = stacked[name].astype("float64")
            z = (values - values.mean()) / values.std(ddof=0)
            assert count == int((z.abs() > 2.0).sum()), name

    def test_every_numpy_storage_counts_as_pandas_counts_it(self, make_snapshot):
        # Narrow, unsigned (beyond the signed range), float32 and boolean columns.
        n = 400
        rng = np.random.default_rng(3)
        big = np.uint64(2**63)
        frame = pd.DataFrame({
            "i8": rng.integers(-3, 3, n).astype("int8"),
            "u8": rng.integers(0, 3, n).astype("uint8"),
            "u64": np.where(rng.random(n) < 0.05, big + np.uint64(2**40), big).astype("uint64"),
            "f32": np.where(rng.random(n) < 0.2, np.nan, rng.integers(0, 3, n)).astype("float32"),
            "flags": rng.random(n) < 0.3,
        })
        target = pd.Series(rng.normal(size=n), name="y")
        snapshot = make_snapshot(dataset=dataset_of(frame, target, categorical=[], continuous=list(frame.columns)))
        whole = pd.concat([frame, target], axis=1)
        cells = whole.to_numpy(dtype=object).ravel()
        assert SparsityScan.calculate_sparsity_density(snapshot=snapshot) == pytest.approx(
            sum(bool(pd.isna(v) or v == 0) for v in cells) / cells.size)
        assert MissingDataScan.calculate_missing_data_statistics(snapshot) == pytest.approx(whole.isna().mean().to_dict())
        counts = calculate_outliers_per_feature(snapshot.dataset, 1.5)
        for name, values in whole.items():
            values = values.astype("float64")
            z = (values - values.mean()) / values.std(ddof=0)
            assert counts[name] == int((z.abs() > 1.5).sum()), name
        assert counts["u64"] > 0


class TestMissingDataScan:
    def test_a_column_above_the_threshold_is_an_issue_with_the_exact_lines(self, bus, make_snapshot, caplog):
        frame = pd.DataFrame({"a": [np.nan, np.nan, 1.0, np.nan], "b": [0.0, 0.0, 0.0, 0.0]})
        snapshot = make_snapshot(dataset=dataset_of(frame, pd.Series([1.0, 0.0, 1.0, 0.0], name="t")))
        snapshot.name = "s1"
        caplog.set_level(logging.INFO, logger="scan_missing_data")
        segments, issues, aggregates = MissingDataScan.scan(snapshot=snapshot)
        assert [r.getMessage() for r in caplog.records if r.name == "scan_missing_data"] == [
            "Calculating missing data statistics for  the base dataset of snapshot s1.",
            "Missing data fraction map = {'a': 0.75, 'b': 0.0, 't': 0.0}",
            'Found 1 issues of type "missing data above threshold" where threshold = 0.6.',
        ]
        # A column of zeros is not missing data: zeros belong to the sparsity scan.
        assert list(issues["feature"]) == ["a"] and list(issues["measure_value"]) == [0.75]
        assert issues.loc[0, "threshold"] == (0, 0.6) and type(issues.loc[0, "threshold"][0]) is int
        assert list(segments["tags"]) == [{"missing_data"}] and list(segments["is_global"]) == [True]
        assert list(segments["number_of_samples"]) == [snapshot.dataset.number_of_samples]
        assert aggregates.loc[0, "total_issues_tested"] == 3 and aggregates.loc[0, "issues_found"] == 1
        assert bus.records[0].scan_type == SnapshotScanType.MISSING_DATA

    @pytest.mark.parametrize(
        "features, keys",
        [(None, ["a", "b", "t"]), (["b", "t"], ["b", "t"]), (["b"], ["b"]), ([], [])],
    )
    def test_the_target_is_tested_only_when_no_list_or_a_list_naming_it_is_given(self, make_snapshot, features, keys):
        frame = pd.DataFrame({"a": [1.0, 2.0], "b": [np.nan, 1.0]})
        snapshot = make_snapshot(dataset=dataset_of(frame, pd.Series([1.0, 2.0], name="t")))
        snapshot.name = "s"
        result = MissingDataScan.execute(snapshot=snapshot, features=features)
        assert list(MissingDataScan.calculate_missing_data_statistics(snapshot, features)) == keys
        assert result.aggregate_issues[0].total_issues_tested == len(keys) and result.metrics == {}

    @pytest.mark.parametrize("threshold, found", [(0.5, 0), (0.49, 1), (-1.0, 2), (1.0, 0)])
    def test_only_fractions_strictly_above_the_threshold_are_issues(self, make_snapshot, threshold, found):
        frame = pd.DataFrame({"a": [np.nan, 1.0]})
        snapshot = make_snapshot(dataset=dataset_of(frame, pd.Series([1.0, 2.0], name="t")))
        snapshot.name = "s"
        result = MissingDataScan.execute(snapshot=snapshot, threshold=threshold)
        assert len(result.issues) == found and result.aggregate_issues[0].threshold == (0, threshold)

    def test_a_dataset_without_rows_gives_nan_fractions_and_no_issue(self, make_snapshot):
        frame = pd.DataFrame({"a": pd.Series([], dtype=float)})
        snapshot = make_snapshot(dataset=dataset_of(frame, pd.Series([], dtype=float, name="t")))
        snapshot.name = "s"
        result = MissingDataScan.execute(snapshot=snapshot)
        assert result.issues == [] and result.aggregate_issues[0].total_issues_tested == 2

    def test_the_configuration_section_fills_a_left_out_threshold(self, make_snapshot, write_config):
        load_config(write_config("c.json", {"scan_missing_data": {"threshold": 0.2}}))
        frame = pd.DataFrame({"a": [np.nan, 1.0, 2.0, 3.0]})
        snapshot = make_snapshot(dataset=dataset_of(frame, pd.Series([1.0, 2.0, 3.0, 4.0], name="t")))
        snapshot.name = "s"
        assert [i.feature for i in MissingDataScan.execute(snapshot=snapshot).issues] == ["a"]
        assert MissingDataScan.execute(snapshot=snapshot, threshold=0.6).issues == []

    def test_descriptive_operations(self):
        assert issubclass(MissingDataScan, AbstractSnapshotScan) and MissingDataScan.__abstractmethods__ == frozenset()
        assert MissingDataScan.get_scan_name() == "scan_missing_data" == MissingDataScan.log.name
        assert MissingDataScan.get_scan_type().value == "MISSING DATA"
        assert MissingDataScan.get_scan_parameters() == {"threshold": 0.6, "features": None}
        assert MissingDataScan.get_description().endswith("above the specified threshold. ")


class TestSparsityScan:
    def test_a_dense_enough_dataset_passes_and_a_sparse_one_is_one_issue(self, bus, make_snapshot, caplog):
        frame = pd.DataFrame({"a": [0.0, 0.0, np.nan, 1.0], "b": [0, 0, 0, 0]})
        snapshot = make_snapshot(dataset=dataset_of(frame, pd.Series([0.0, 0.0, 0.0, 0.0], name="t")))
        snapshot.name = "s2"
        caplog.set_level(logging.INFO, logger="scan_sparsity")
        _, issues, aggregates = SparsityScan.scan(snapshot=snapshot, threshold=0.9)
        assert [r.getMessage() for r in caplog.records if r.name == "scan_sparsity"] == [
            "Calculating sparsity density for base dataset of snapshot s2.",
            "Sparsity density = 0.9166666666666666",
            'Found 1 issues of type "sparsity density above threshold" where threshold = 0.9.',
        ]
        assert issues.loc[0, "feature"] is None and issues.loc[0, "name"] == "sparsity_density_above_threshold"
        assert aggregates.loc[0, "features"] == set() and aggregates.loc[0, "segments"] == {"all"}
        assert bus.records[0].scan_type == SnapshotScanType.SPARSITY

    def test_a_density_equal_to_the_threshold_passes(self, make_snapshot):
        frame = pd.DataFrame({"a": [0.0, 1.0]})
        snapshot = make_snapshot(dataset=dataset_of(frame, pd.Series([0.0, 1.0], name="t")))
        snapshot.name = "s"
        result = SparsityScan.execute(snapshot=snapshot, threshold=0.5, features=["ignored"])
        assert result.issues == [] and result.aggregate_issues[0].total_issues_tested == 1

    def test_descriptive_operations(self):
        assert SparsityScan.get_scan_parameters() == {"threshold": 0.9}
        assert SparsityScan.get_scan_type().value == "SPARSITY" and SparsityScan.get_scan_name() == "scan_sparsity"


class TestOutlierScan:
    def test_the_population_deviation_decides(self, bus, make_snapshot, caplog):
        frame = pd.DataFrame({"a": [0.0, 0.0, 0.0, 10.0], "c": [5.0, 5.0, 5.0, 5.0], "n": [np.nan] * 4})
        snapshot = make_snapshot(dataset=dataset_of(frame, pd.Series([1.0, 1.0, 1.0, 1.0], name="t")))
        snapshot.name = "s3"
        caplog.set_level(logging.INFO, logger="outlier_scan")
        _, issues, aggregates = OutlierScan.scan(snapshot=snapshot, threshold=1.6, features=None)
        assert [r.getMessage() for r in caplog.records if r.name == "outlier_scan"] == [
            "Calculating number of outliers (using zscore) for the base dataset of snapshot s3.",
            "Number of outliers per feature =  {'a': 1, 'c': 0, 'n': 0, 't': 0}",
            "Found 1 features with outliers using zscore with threshold 1.6.",
        ]
        assert list(issues["feature"]) == ["a"] and list(issues["measure_value"]) == [1]
        assert aggregates.loc[0, "total_issues_tested"] == 4 and issues.loc[0, "threshold"] == (0, 1.6)
        assert bus.records[0].scan_type == SnapshotScanType.OUTLIER

    @pytest.mark.parametrize("seed", range(6))
    def test_the_tails_of_moderately_skewed_amounts_are_no_outliers_and_a_plant_is(self, make_snapshot, seed):
        # Gamma and chi-square amounts of octile skewness 0.13 to 0.24 reach past the normal
        # bound by their nature on about two runs in three; twenty values of a normal column
        # put a thousand times too large are the outliers.
        rng = np.random.default_rng(seed)
        rows = 3000
        frame = pd.DataFrame({"spend": rng.gamma(4.0, 20.0, rows), "duration": rng.gamma(8.0, 10.0, rows),
                              "score": rng.chisquare(5, rows), "income": rng.normal(3000.0, 300.0, rows)})
        frame.loc[frame.index[::150], "income"] *= 1000.0
        snapshot = make_snapshot(dataset=dataset_of(frame, pd.Series(rng.integers(0, 2, rows), name="t")))
        snapshot.name = "amounts"
        _, issues, _ = OutlierScan.scan(snapshot=snapshot, threshold=3.0, features=None)
        assert list(issues["feature"]) == ["income"] and list(issues["measure_value"]) == [20]

    @pytest.mark.parametrize("seed", range(4))
    def test_clean_per_account_means_are_no_outliers_and_a_plant_among_them_is(self, make_snapshot, seed):
        # Means of a clean amount per account (groupby().transform("mean")) for accounts of
        # Poisson, geometric and twenty-or-one order counts: the one-order accounts' means spread
        # as the amounts and pass the normal bound of the narrower column. Three means written
        # ten times too large are the outliers.
        rng = np.random.default_rng(seed)
        rows = 3000
        accounts = {"poisson": rng.integers(0, rows // 4, rows),
                    "geometric": np.repeat(np.arange(rows), rng.geometric(0.3, rows))[:rows],
                    "twenty or one": np.r_[np.arange(rows * 95 // 100) // 20, -1 - np.arange(rows // 20)]}
        amount = pd.Series(rng.normal(50.0, 10.0, rows).round(2))
        frame = pd.DataFrame({name: amount.groupby(account).transform("mean") for name, account in accounts.items()})
        frame["planted"] = frame["poisson"]
        frame.loc[[5, 900, 2000], "planted"] *= 10.0
        snapshot = make_snapshot(dataset=dataset_of(frame, pd.Series(rng.integers(0, 2, rows), name="t")))
        snapshot.name = "means"
        _, issues, _ = OutlierScan.scan(snapshot=snapshot, threshold=3.0, features=None)
        assert list(issues["feature"]) == ["planted"] and list(issues["measure_value"]) == [3]

    def test_a_value_exactly_at_the_threshold_is_not_an_outlier(self):
        frame = pd.DataFrame({"a": [-1.0, 1.0]})
        dataset = dataset_of(frame, pd.Series([1.0, 2.0], name="t"))
        assert calculate_outliers_per_feature(dataset, 1.0, ["a"]) == {"a": 0}
        assert calculate_outliers_per_feature(dataset, 0.0, ["a"]) == {"a": 2}

    def test_given_features_filter_the_candidates_in_their_own_order(self):
        frame = pd.DataFrame({"a": [1.0, 2.0], "b": [1.0, 2.0], "c": ["x", "y"]})
        dataset = dataset_of(frame, pd.Series(["p", "q"], name="t"), continuous=["a", "b"], categorical=["c"],
                             target_categorical=True)
        assert list(calculate_outliers_per_feature(dataset, 3.0)) == ["a", "b"]
        assert list(calculate_outliers_per_feature(dataset, 3.0, ["t", "c", "b", "a", "b"])) == ["a", "b"]
        assert calculate_outliers_per_feature(dataset, 3.0, []) == {}

    def test_descriptive_operations(self, monkeypatch):
        assert OutlierScan.get_scan_parameters() == {"threshold": 3.0, "features": None}
        monkeypatch.setattr(OutlierScan, "DEFAULT_OUTLIER_THRESHOLD", 2.5)
        assert OutlierScan.get_scan_parameters()["threshold"] == 2.5
        assert OutlierScan.get_description().startswith("Scan for outliers using zscore. This scans the base")


@pytest.mark.parametrize(
    "scan, operation, measured, issue",
    [(MissingDataScan, "calculate_missing_data_statistics", {"a": 0.7}, "missing_data_above_threshold"),
     (SparsityScan, "calculate_sparsity_density", 0.95, "sparsity_density_above_threshold")],
    ids=["missing data", "sparsity"],
)
def test_a_subclass_that_replaces_the_measure_is_answered_by_it(make_snapshot, scan, operation, measured, issue):
    snapshot = make_snapshot(dataset=dataset_of(pd.DataFrame({"a": [1.0, 2.0]}), pd.Series([1.0, 2.0], name="t")))
    snapshot.name = "s"

    class Replaced(scan):
        pass

    setattr(Replaced, operation, staticmethod(lambda **kwargs: measured))
    result = Replaced.execute(snapshot=snapshot)
    assert [i.name for i in result.issues] == [issue] and result.issues[0].measure_value == (
        measured["a"] if isinstance(measured, dict) else measured)
    assert scan.execute(snapshot=snapshot).issues == []
    assert Replaced.get_scan_name() == scan.get_scan_name() and isinstance(Replaced(), AbstractSnapshotScan)


class SparkLike:
    """A dataset of another backend."""

    data_backend = DataBackend.SPARK
    all_feature_names = ("a",)
    continuous_features = ("a",)
    target_name = "t"

    def is_target_continuous(self):
        return False


class TestHandlersAndBackends:
    @pytest.fixture
    def registry(self):
        saved = {name: dict(per_type) for name, per_type in handlers.GENERIC_CALCULATION_HANDLERS.items()}
        yield handlers
        handlers.GENERIC_CALCULATION_HANDLERS.clear()
        handlers.GENERIC_CALCULATION_HANDLERS.update(saved)

    def test_another_backend_without_a_handler_is_refused(self, make_snapshot):
        snapshot = make_snapshot(dataset=SparkLike())
        with pytest.raises(TypeError, match=r"^No missing calculation handler for DataBackend\.SPARK\.$"):
            MissingDataScan.calculate_missing_data_statistics(snapshot)
        with pytest.raises(TypeError, match=r"^No sparsity calculation handler for DataBackend\.SPARK\.$"):
            SparsityScan.calculate_sparsity_density(snapshot=snapshot)
        with pytest.raises(TypeError, match=r"^No feature outlier handler for DataBackend\.SPARK\.$"):
            calculate_outliers_per_feature(snapshot.dataset, 3.0)

    def test_a_registered_handler_alone_computes(self, registry, make_snapshot):
        def fractions(dataset):
            return {"z": 0.9, "a": 0.1}

        def density(dataset):
            return 1

        def outliers(dataset, threshold, features):
            return (threshold, features)

        registry.proxy_calculation_for_type("missing_data", SparkLike)(fractions)
        registry.proxy_calculation_for_type("sparsity", SparkLike)(density)
        registry.proxy_calculation_for_type("get_outliers_by_zscore", SparkLike)(outliers)
        snapshot = make_snapshot(dataset=SparkLike())
        snapshot.name = "s"
        result = MissingDataScan.execute(snapshot=snapshot, features=["ignored"])
        assert [i.feature for i in result.issues] == ["z"]
        with pytest.raises(ValueError, match=r"^Sparsity density calculation must be a float\. "
                                             r"Handler density returned a int\.$"):
            SparsityScan.execute(snapshot=snapshot)
        with pytest.raises(ValueError, match=r"^Outlier calculation must return a dictionary\. "
                                             r"Handler outliers returned a tuple\.$"):
            OutlierScan.execute(snapshot=snapshot)

    def test_a_missing_data_handler_must_answer_a_dictionary(self, registry, make_snapshot):
        def listed(dataset):
            return [0.5]

        registry.proxy_calculation_for_type("missing_data", SparkLike)(listed)
        with pytest.raises(ValueError, match=r"^Missing data calculation must return a dictionary\. "
                                             r"Handler listed returned a list\.$"):
            MissingDataScan.calculate_missing_data_statistics(make_snapshot(dataset=SparkLike()))

    @pytest.mark.parametrize("threshold", [0.5, 0, 1, float("nan")])
    def test_a_handlers_values_are_issues_exactly_where_python_finds_them_greater(self, registry, make_snapshot,
                                                                                 threshold):
        answered = {"a": np.float64(0.5), "b": 1, "c": float("nan"), "d": np.float32(0.75), "e": -0.25, "f": True}

        def fractions(dataset):
            return dict(answered)

        registry.proxy_calculation_for_type("missing_data", SparkLike)(fractions)
        snapshot = make_snapshot(dataset=SparkLike())
        snapshot.name = "s"
        result = MissingDataScan.execute(snapshot=snapshot, threshold=threshold)
        expected = [name for name, value in answered.items() if value > threshold]
        assert [i.feature for i in result.issues] == expected
        assert all(i.measure_value is answered[i.feature] for i in result.issues)
        (aggregate,) = result.aggregate_issues
        assert (aggregate.name, aggregate.total_issues_tested, aggregate.issues_found) == (
            "missing_data_above_threshold", len(answered), len(expected))
        assert aggregate.features == set(expected) and aggregate.segments == ({"all"} if expected else set())
        assert aggregate.threshold == (0, threshold) or math.isnan(threshold)
