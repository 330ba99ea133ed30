"""The missing and unknown category scan and the duplicate-row scan on real frames, the
native duplicate search against pandas, and their exact log lines and results."""

import datetime
import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import DatasetDuplicateRowScan, MissingUnknownFeatureCategoryScan
from pellar_navlet.core.snapshots.snapshot_scans.missing_unknown_feature_scan import (
    find_missing_and_unknown_categoies,
)
from pellar_navlet.core.snapshots.types import SnapshotScanType


def categorical_dataset(frame, target, categorical=None, target_categorical=True, ids=None):
    categorical = list(frame.columns) if categorical is None else categorical
    continuous = [c for c in frame.columns if c not in categorical and c not in (ids or [])]
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                               categorical_features=categorical, continuous_features=continuous,
                               id_features=ids, target_name=target.name, target_categorical=target_categorical,
                               name="d")


def named(snapshot, name="s"):
    snapshot.name = name
    return snapshot


class TestCategoryScan:
    def test_one_issue_per_category_held_by_one_side_only(self, bus, make_snapshot, caplog):
        base = categorical_dataset(pd.DataFrame({"f": ["a", "b", "c", "a"]}), pd.Series([0, 1, 0, 1], name="t"))
        other = categorical_dataset(pd.DataFrame({"f": ["b", "c", "d"]}), pd.Series([0, 1, 1], name="t"))
        snapshot = named(make_snapshot(dataset=base, comparison_dataset=other), "cats")
        caplog.set_level(logging.DEBUG, logger="missing_or_unknown_feature_category")
        segments, issues, aggregates = MissingUnknownFeatureCategoryScan.scan(snapshot=snapshot)
        assert [(i.name, i.feature, i.value) for i in issues.itertuples()] == [
            ("Missing Category", "f", "a"), ("Unknown Category", "f", "d")]
        assert list(issues["threshold"]) == [(0.0, 1.0)] * 2
        assert [(a.name, a.issues_found, a.total_issues_tested, a.threshold) for a in aggregates.itertuples()] == [
            ("Missing Category", 1, 5, (0, 0)), ("Unknown Category", 1, 5, (0, 0))]
        assert segments.loc[0, "is_global"] and segments.loc[0, "number_of_samples"] == 4
        assert segments.loc[0, "tags"] == {"missing value", "unknown value"}
        info = [r.getMessage() for r in caplog.records if r.levelno == logging.INFO]
        assert info == [
            "Searching for missing/unknown categories cats.",
            "Missing/Unknown Category Map = {'f': (1, 1), 't': (0, 0)}",
            "Found 1 issues where features had missing categories.",
            "Found 1 issues where features had unknown categories.",
        ]
        # The category values themselves are the user's data, shown at DEBUG only.
        debug = [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG]
        assert debug == ["Missing/Unknown categories = {'f': ({'a'}, {'d'}), 't': (set(), set())}"]
        assert bus.records[0].scan_type == SnapshotScanType.MISSING_DATA

    def test_equal_values_and_missing_values_are_one_category_each(self, make_snapshot):
        base = categorical_dataset(pd.DataFrame({"f": pd.Series([1, True, None, 2], dtype=object)}),
                                   pd.Series([0, 1, 0, 1], name="t"))
        other = categorical_dataset(pd.DataFrame({"f": pd.Series([1.0, np.nan, 2.0], dtype=object)}),
                                    pd.Series([0, 1, 1], name="t"))
        categories, counts = find_missing_and_unknown_categoies(named(make_snapshot(dataset=base, comparison_dataset=other)))
        assert categories["f"] == (set(), set()) and counts["f"] == (3, 3)

    def test_a_missing_value_on_one_side_only_is_a_category_of_that_side(self, make_snapshot):
        base = categorical_dataset(pd.DataFrame({"f": ["a", None]}), pd.Series([0, 1], name="t"))
        other = categorical_dataset(pd.DataFrame({"f": ["a", "a"]}), pd.Series([0, 1], name="t"))
        result = MissingUnknownFeatureCategoryScan.execute(snapshot=named(make_snapshot(dataset=base,
                                                                                       comparison_dataset=other)))
        assert [(i.name, i.value) for i in result.issues] == [("Missing Category", None)]

    @pytest.mark.parametrize("features, compared", [(None, ["f", "g", "t"]), ([], []), (["g", "x", "c"], ["g"])])
    def test_only_names_categorical_in_both_are_compared(self, make_snapshot, features, compared):
        base = categorical_dataset(pd.DataFrame({"f": ["a"], "g": ["b"], "c": [1.0]}), pd.Series([0], name="t"),
                                   categorical=["f", "g"])
        other = categorical_dataset(pd.DataFrame({"f": ["a"], "g": ["c"], "c": ["x"]}), pd.Series([0], name="t"))
        categories, _ = find_missing_and_unknown_categoies(make_snapshot(dataset=base, comparison_dataset=other),
                                                           features)
        assert list(categories) == compared

    def test_every_missing_category_comes_before_the_unknown_ones(self, make_snapshot):
        base = categorical_dataset(pd.DataFrame({"f": ["a", "b"], "g": ["x", "y"]}), pd.Series([0, 1], name="t"))
        other = categorical_dataset(pd.DataFrame({"f": ["b", "z"], "g": ["q", "y"]}), pd.Series([0, 1], name="t"))
        result = MissingUnknownFeatureCategoryScan.execute(snapshot=named(make_snapshot(dataset=base,
                                                                                       comparison_dataset=other)))
        assert [(i.name, i.feature) for i in result.issues] == [
            ("Missing Category", "f"), ("Missing Category", "g"), ("Unknown Category", "f"), ("Unknown Category", "g")]

    @pytest.mark.parametrize("base_values, other_values", [
        ([1, 2, 2, 3], [2.0, 3.0, 4.5]),
        ([True, False], [1, 0, 2]),
        ([0.0, -0.0, np.nan, 7.5], [0.0, 8.5, 8.5]),
        (pd.Categorical(["x", "y", None]), pd.Categorical(["y", "z"])),
        (pd.Series(["a", 1, 1.0, True, None, np.nan], dtype=object), pd.Series([1, "b", pd.NaT], dtype=object)),
        (pd.array([1, None, 3], dtype="Int64"), [3.0, 4.0]),
        ([], ["a"]),
    ], ids=["int and float", "bool and int", "signed zeros and NaN", "categorical", "objects",
            "nullable integers", "no rows"])
    def test_the_categories_compared_are_the_distinct_values_of_each_column(self, make_snapshot, base_values, other_values):
        base_values, other_values = pd.Series(base_values), pd.Series(other_values)
        base = categorical_dataset(pd.DataFrame({"f": base_values}), pd.Series([0] * len(base_values), name="t"))
        other = categorical_dataset(pd.DataFrame({"f": other_values}), pd.Series([0] * len(other_values), name="t"))

        def categories(dataset):
            # Python's set equality over the column's values, every missing value one category.
            values = dataset.feature("f").tolist()
            present = {v for v in values if not pd.isna(v)}
            return present, any(pd.isna(v) for v in values), len(present) + any(pd.isna(v) for v in values)

        (mine, mine_missing, mine_count), (theirs, theirs_missing, theirs_count) = categories(base), categories(other)
        found, counts = find_missing_and_unknown_categoies(make_snapshot(dataset=base, comparison_dataset=other))
        missing, unknown = found["f"]
        assert counts["f"] == (mine_count, theirs_count)
        assert {v for v in missing if not pd.isna(v)} == mine - theirs
        assert {v for v in unknown if not pd.isna(v)} == theirs - mine
        assert sum(pd.isna(v) for v in missing) == int(mine_missing and not theirs_missing)
        assert sum(pd.isna(v) for v in unknown) == int(theirs_missing and not mine_missing)

    @pytest.mark.parametrize("base_values, other_values", [
        (pd.to_datetime(["2020-01-01", None, "2021-01-01"]), pd.to_datetime(["2021-01-01", "2022-01-01"])),
        (pd.Series([datetime.date(2020, 1, 1), None]), pd.Series([datetime.date(2021, 1, 1)])),
    ], ids=["datetime64", "Python dates"])
    def test_a_date_listed_categorical_is_no_set_of_days(self, make_snapshot, base_values, other_values):
        base = categorical_dataset(pd.DataFrame({"f": pd.Series(base_values), "g": ["a"] * len(base_values)}),
                                   pd.Series([0] * len(base_values), name="t"))
        other = categorical_dataset(pd.DataFrame({"f": pd.Series(other_values), "g": ["b"] * len(other_values)}),
                                    pd.Series([0] * len(other_values), name="t"))
        found, _ = find_missing_and_unknown_categoies(make_snapshot(dataset=base, comparison_dataset=other))
        assert "f" not in found
        assert found["g"] == ({"a"}, {"b"})

    def test_built_datasets_read_text_columns_in_place_as_their_stacked_rows_give_them(self, make_snapshot):
        # The builder's splits reorder the rows; the same stacked rows held as two frames are
        # compared by pandas. Both give the same categories, first missing values and orders.
        rng = np.random.default_rng(8)

        def frame(words, rows):
            texts = pd.Series(np.array(words, dtype=object)[rng.integers(0, len(words), rows)], dtype=object)
            texts[rng.random(rows) < 0.05] = None
            texts[rng.random(rows) < 0.05] = np.nan
            return pd.DataFrame({"grade": texts, "clean": np.array(["x", "y"], dtype=object)[rng.integers(0, 2, rows)],
                                 "amount": rng.normal(size=rows), "label": rng.integers(0, 2, rows)})

        base_frame = frame([f"g{k}" for k in range(12)], 3000)
        other_frame = frame([f"g{k}" for k in range(3, 15)], 2500)
        other_frame["grade"] = other_frame["grade"].where(other_frame["grade"].notna(), "g3")  # no missing value
        built = [SimpleDatasetBuilder.dataset(features=f, label="label", cat_col=["grade", "clean"], name=n)
                 for f, n in ((base_frame, "base"), (other_frame, "other"))]

        def as_two_frames(dataset):
            stacked, target = dataset.all_features, dataset.target
            half = len(stacked) // 2
            return SimplePandasDataset(x_train=stacked.iloc[:half], y_train=target.iloc[:half],
                                       x_test=stacked.iloc[half:], y_test=target.iloc[half:],
                                       feature_names=list(stacked.columns), categorical_features=["grade", "clean"],
                                       continuous_features=["amount"], target_name="label", target_categorical=True,
                                       name=dataset.name)

        in_place = find_missing_and_unknown_categoies(make_snapshot(dataset=built[0], comparison_dataset=built[1]))
        by_pandas = find_missing_and_unknown_categoies(make_snapshot(dataset=as_two_frames(built[0]),
                                                                     comparison_dataset=as_two_frames(built[1])))
        assert in_place[1] == by_pandas[1]
        # A set's order follows its members' hashes, and a NaN hashes by its identity: the sets are
        # compared as their sorted texts and the kinds of their missing markers.
        def comparable(sets):
            return tuple((sorted(v for v in s if isinstance(v, str)),
                          sorted(repr(v) for v in s if not isinstance(v, str))) for s in sets)

        assert {f: comparable(sets) for f, sets in in_place[0].items()} == \
            {f: comparable(sets) for f, sets in by_pandas[0].items()}
        missing, unknown = in_place[0]["grade"]
        assert {v for v in missing if isinstance(v, str)} == {"g0", "g1", "g2"}
        assert {v for v in unknown if isinstance(v, str)} == {"g12", "g13", "g14"}
        assert sum(not isinstance(v, str) for v in missing) == 1 and in_place[0]["clean"] == (set(), set())

    def test_a_snapshot_without_a_comparison_dataset_is_refused_before_computing(self, bus, make_snapshot):
        base = categorical_dataset(pd.DataFrame({"f": ["a"]}), pd.Series([0], name="t"))
        with pytest.raises(TypeError, match="^No comparison dataset present in snapshot.$"):
            MissingUnknownFeatureCategoryScan.scan(snapshot=named(make_snapshot(dataset=base)))
        assert bus.records[0].status == "FAILED"

    def test_descriptive_operations(self):
        assert MissingUnknownFeatureCategoryScan.get_scan_name() == "missing_or_unknown_feature_category"
        assert MissingUnknownFeatureCategoryScan.get_scan_parameters() == {"features": None}


@pytest.fixture
def people():
    frame = pd.DataFrame({
        "id": [1, 2, 3, 4, 5, 6, 7],
        "age": [30.0, 40.0, 30.0, 40.0, 30.0, np.nan, np.nan],
        "city": ["b", "a", "b", "a", "b", "c", "c"],
        "note": ["x", None, "y", "z", None, "w", "w"],
    })
    target = pd.Series([1, 0, 1, 0, 1, 1, 1], name="label")
    return categorical_dataset(frame, target, categorical=["city", "note"], target_categorical=True, ids=["id"])


class TestDuplicateRowScan:
    def test_groups_are_issues_in_ascending_order_of_the_compared_values(self, bus, make_snapshot, people, caplog):
        caplog.set_level(logging.INFO, logger="scan_duplicate_rows")
        snapshot = named(make_snapshot(dataset=people), "dups")
        segments, issues, aggregates = DatasetDuplicateRowScan.scan(snapshot=snapshot, features=["age", "city"])
        assert [r.getMessage() for r in caplog.records if r.name == "scan_duplicate_rows"] == [
            "Getting duplicate rows for the base dataset of snapshot dups.",
            "Found 2 case(s) of duplicate rows.",
        ]
        # Rows missing a compared value (age NaN) are never duplicates.
        assert list(issues["value"]) == [3, 2]
        assert list(issues["record"]) == [
            "Pandas(age=30.0, city='b', id=3, note=2, label=3, duplicate_count=3)",
            "Pandas(age=40.0, city='a', id=2, note=1, label=2, duplicate_count=2)",
        ]
        assert list(issues["threshold"]) == [(0, 1)] * 2 and issues["feature"].isna().all()
        aggregate = aggregates.iloc[0]
        assert (aggregate["issues_found"], aggregate["total_issues_tested"]) == (2, 7)
        assert aggregate["segments"] == {"all"} and aggregate["features"] == set()
        assert segments.loc[0, "tags"] == {"duplicate_rows"} and bus.records[0].scan_type == SnapshotScanType.DUPLICATE_ROWS

    def test_by_default_ids_are_compared_so_no_row_repeats(self, make_snapshot, people, caplog):
        caplog.set_level(logging.INFO, logger="scan_duplicate_rows")
        result = DatasetDuplicateRowScan.execute(snapshot=named(make_snapshot(dataset=people)))
        assert result.issues == [] and result.aggregate_issues[0].total_issues_tested == 7
        assert caplog.records[-1].getMessage() == "Found 0 case(s) of duplicate rows."
        assert "ids or targets differ" in DatasetDuplicateRowScan.get_description()

    def test_the_storage_limit_keeps_the_first_issues_and_the_aggregate_counts_all(self, make_snapshot, people):
        result = DatasetDuplicateRowScan.execute(snapshot=named(make_snapshot(dataset=people)), features=["city"],
                                                 issue_storage_limit=1)
        assert [i.value for i in result.issues] == [2]
        assert result.aggregate_issues[0].issues_found == 3 and result.aggregate_issues[0].segments == {"all"}

    @pytest.mark.parametrize("seed", [0, 1, 2])
    def test_the_dataset_finds_the_rows_pandas_finds(self, seed):
        rng = np.random.default_rng(seed)
        n = 3000
        frame = pd.DataFrame({
            "i": rng.integers(0, 3, n),
            "f": rng.choice([0.0, -0.0, 1.5, np.nan], n),
            "o": pd.Series(rng.choice([1, 1.0, True, "1", None, "a"], n), dtype=object),
            "k": pd.Categorical(rng.choice(["x", "y"], n)),
            "d": pd.to_datetime(rng.choice(["2020-01-01", "2021-01-01"], n)),
            "w": rng.normal(size=n),
            # texts of every width Python stores, beside both missing values
            "s": pd.Series(rng.choice(np.array(["a", "é", "\u6261", "\U0001f600", "", None, np.nan], dtype=object), n),
                           dtype=object),
        })
        target = pd.Series(rng.integers(0, 2, n), name="t")
        dataset = categorical_dataset(frame, target, categorical=["i", "o", "k", "d", "s"])
        for subset in (["i", "f", "o"], ["o", "k", "d", "t"], ["w"], ["s", "i"], ["s", "k", "t"]):
            found = [row for _, row in dataset.check_duplicate_row_violations(duplicate_features_subset=subset)]
            work = pd.concat([frame, target], axis=1)
            keys = sorted(set(subset))
            expected = work[work.duplicated(subset=keys, keep=False) & work[keys].notna().all(axis=1)]
            assert len(found) == len(expected)
            if found:
                got = pd.DataFrame(found, dtype=object).reset_index(drop=True)
                pd.testing.assert_frame_equal(got[list(work.columns)].astype(object),
                                              expected.reset_index(drop=True).astype(object))


def test_a_wide_group_table_is_built_without_fragmenting(make_snapshot):
    frame = pd.DataFrame(np.tile(np.arange(3.0), (120, 1)).T % 2, columns=[f"c{i}" for i in range(120)])
    dataset = categorical_dataset(frame, pd.Series([1, 2, 1], name="t"), categorical=[])
    result = DatasetDuplicateRowScan.execute(snapshot=named(make_snapshot(dataset=dataset)), features=list(frame.columns))
    assert [i.value for i in result.issues] == [2]
    assert result.issues[0].record.startswith("Pandas(c0=0.0, c1=0.0") and "t=2, duplicate_count=2)" in result.issues[0].record
