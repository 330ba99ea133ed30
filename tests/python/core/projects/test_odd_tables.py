"""Tables a new user may hand over as they are: infinite and huge numbers, integer column
names, no columns, tuple (MultiIndex) column names. Each goes through the dataset builder,
a stored snapshot and every data-quality scan and the drift scan, and gets a result or, before
anything is built, a refusal that says what to change."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.builders.simple_dataset_builder import DatasetError
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.projects import open as open_project

ROWS = 60
SCANS = ["scan_missing_data", "scan_sparsity", "unknown_missing_categories_scan", "scan_duplicate_rows",
         "scan_outliers", "scan_mixed_datatypes", "scan_drift_metrics"]


def table(seed, odd=None):
    """A numeric column x, a text column c, an integer column n and the label y; the last
    five rows repeat the first five. `odd` replaces x (a callable of the column)."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "x": rng.normal(0.0, 1.0, ROWS),
        "c": rng.choice(np.array(["red", "green", "blue"] + (["amber"] if seed else []), dtype=object), ROWS),
        "n": rng.integers(0, 500, ROWS),
        "y": rng.integers(0, 2, ROWS),
    })
    if odd is not None:
        frame["x"] = odd(frame["x"].to_numpy().copy())
    frame.iloc[-5:] = frame.iloc[:5].to_numpy()
    return frame.astype({"x": "float64", "n": "int64", "y": "int64"})


def with_values(*values):
    def put(x):
        x[: len(values)] = values
        return x
    return put


def everywhere(value):
    def put(x):
        x[:] = value
        x[::2] = -value
        return x
    return put


ODD_VALUES = {
    "plus infinity": with_values(np.inf),
    "minus infinity": with_values(-np.inf),
    "both infinities and NaN": with_values(np.inf, -np.inf, np.nan),
    "huge values among ordinary ones": with_values(1e308, -1.7e308),
    "only huge values": everywhere(1e308),
    "only infinities": everywhere(np.inf),
}


def snapshot_of(base, comparison, name):
    return open_project(name).snapshots.create(name=name, dataset=base, comparison_dataset=comparison, model=None)


def run_every_scan(snapshot):
    answers = {}
    for scan in SCANS:
        answers[scan] = getattr(snapshot, scan)()
    return answers


@pytest.mark.parametrize("odd", list(ODD_VALUES), ids=list(ODD_VALUES))
def test_infinite_and_huge_values_get_every_answer(library_file, odd):
    frames = [table(seed, ODD_VALUES[odd]) for seed in (0, 1)]
    base, comparison = (SimpleDatasetBuilder.dataset(features=f, label="y", cat_col=["c"], name=f"d{i}")
                        for i, f in enumerate(frames))
    answers = run_every_scan(snapshot_of(base, comparison, "odd"))
    # The five repeated rows are found whatever x holds.
    assert answers["scan_duplicate_rows"][1].value.sum() >= 5
    # The comparison's extra text value is an unknown category.
    assert set(answers["unknown_missing_categories_scan"][1].value) == {"amber"}
    # Every present value of x is counted, the infinite and huge ones in the outer bins.
    labels, counts = base.histogram("x")
    assert sum(counts) == base.feature("x").notna().sum()
    assert len(labels) == len(counts) > 0


def with_code(frame, leaks, seed):
    """The frame with a column `code`: ten times the label plus noise where it `leaks`."""
    noise = np.random.default_rng(seed).integers(0, 3, len(frame))
    return frame.assign(code=(frame.y * 10 + noise if leaks else np.random.default_rng(seed).integers(0, 13, len(frame)))
                        .astype("float64"))


def leaking_features(project, dataset, name):
    alone = project.snapshots.create(name=name, dataset=dataset, model=None)
    return set(alone.scan_target_leakage()[1].get("feature", []))


# Infinities in a column that does not leak, and in the leaking column itself.
@pytest.mark.parametrize("odd", ["plus infinity", "both infinities and NaN", "only infinities"])
@pytest.mark.parametrize("column", ["x", "code"])
def test_the_comparison_leakage_scan_reads_infinities_as_the_target_leakage_scan(library_file, odd, column):
    frames = [with_code(table(seed), leaks=seed == 0, seed=seed) for seed in (0, 1)]
    for frame in frames:
        frame[column] = ODD_VALUES[odd](frame[column].to_numpy().copy())
    base, comparison = (SimpleDatasetBuilder.dataset(features=f, label="y", cat_col=["c"], name=f"d{i}")
                        for i, f in enumerate(frames))
    project = open_project("odd leaks")
    pair = project.snapshots.create(name="pair", dataset=base, comparison_dataset=comparison, model=None)
    _, issues, aggregates = pair.scan_target_leakage_comparison()
    # What each table shows alone, the base's leaks the comparison lacks.
    expected = leaking_features(project, base, "base") - leaking_features(project, comparison, "comparison")
    assert set(issues.get("feature", [])) == expected
    assert list(aggregates.issues_found) == [len(expected)]
    if column == "x":
        assert expected == {"code"}  # the planted leak beside the infinities, and nothing else


@pytest.mark.parametrize("values, labels, counts", [
    # Edges come from the ordinary values; the others fall into the first or last bin.
    ([-np.inf, 1.0, 2.0, 3.0, np.inf, 1e308], ["1", "2", "3"], [2, 1, 3]),
    ([0.5, 1.5, -np.inf], ["0.5", "1.0"], [2, 1]),
    # Nothing to form edges from: each value is counted on its own.
    ([np.inf, np.inf, 1e308], ["inf", "1e+308"], [2, 1]),
])
def test_histogram_leaves_infinite_and_huge_values_out_of_the_edges(values, labels, counts):
    dataset = SimplePandasDataset(x_train=pd.DataFrame({"x": values}), y_train=pd.Series([0] * len(values), name="y"),
                                  feature_names=["x"], continuous_features=["x"], categorical_features=[],
                                  target_name="y")
    assert dataset.histogram("x", bins=2) == [labels, counts]


def test_ordinary_histograms_match_pandas():
    values = pd.Series(np.random.default_rng(5).normal(0.0, 3.0, 1000))
    dataset = SimplePandasDataset(x_train=pd.DataFrame({"x": values}), y_train=pd.Series(np.zeros(1000), name="y"),
                                  feature_names=["x"], continuous_features=["x"], categorical_features=[],
                                  target_name="y")
    counted = values.value_counts(bins=15, sort=False)
    assert dataset.histogram("x") == [[str(round(i.left, 2)) for i in counted.index], counted.tolist()]


def integer_named(frame):
    return frame.set_axis(list(range(frame.shape[1])), axis=1)


@pytest.mark.parametrize("build", [
    lambda f: SimpleDatasetBuilder.dataset(features=f, name="ints"),
    lambda f: SimpleDatasetBuilder.dataset(features=f, label=3, cat_col=[1], name="ints"),
    lambda f: SimpleDatasetBuilder.datasets(training_features=f.iloc[:40, :3], training_target=f.iloc[:40, 3],
                                            validation_features=f.iloc[40:, :3], validation_target=f.iloc[40:, 3]),
    lambda f: SimpleDatasetBuilder.from_dataframe(f).build(),
], ids=["dataset", "dataset with kinds", "datasets", "from_dataframe"])
def test_integer_column_names_work_everywhere(library_file, build):
    base, comparison = build(integer_named(table(0))), build(integer_named(table(1)))
    assert 1 in base.categorical_features and 0 in base.continuous_features
    answers = run_every_scan(snapshot_of(base, comparison, "ints"))
    assert answers["scan_duplicate_rows"][1].value.sum() >= 5
    assert set(answers["unknown_missing_categories_scan"][1].value) == {"amber"}
    assert set(answers["unknown_missing_categories_scan"][1].feature) == {1}


NO_COLUMNS = "The dataframe has no columns: a dataset needs at least a target column and one feature column."
TUPLES = r"Column names must be single labels, not tuples: \('a', 'x'\)\. Join the levels of a MultiIndex"


def multi_indexed(frame):
    frame = frame.copy()
    frame.columns = pd.MultiIndex.from_tuples([("a", "x"), ("a", "c"), ("b", "n"), ("b", "y")])
    return frame


@pytest.mark.parametrize("frame, message", [
    (pd.DataFrame(index=range(5)), NO_COLUMNS),
    (pd.DataFrame(), NO_COLUMNS),
    (multi_indexed(table(0)), TUPLES),
    (table(0).set_axis([("a", "x"), "c", "n", "y"], axis=1), TUPLES),
], ids=["rows without columns", "empty", "MultiIndex", "one tuple name"])
@pytest.mark.parametrize("build", [
    lambda f: SimpleDatasetBuilder.dataset(features=f),
    lambda f: SimpleDatasetBuilder.datasets(training_features=f),
    lambda f: SimpleDatasetBuilder.from_dataframe(f).build(),
    lambda f: SimpleDatasetBuilder.from_split_dataframes(f, None, None).build(),
], ids=["dataset", "datasets", "from_dataframe", "from_split_dataframes"])
def test_tables_without_usable_column_names_are_refused(frame, message, build):
    with pytest.raises(DatasetError, match=message):
        build(frame)


def test_a_dataset_made_directly_refuses_tuple_names():
    frame = multi_indexed(table(0))
    with pytest.raises(ValueError, match=TUPLES):
        SimplePandasDataset(x_train=frame.iloc[:, :3], y_train=frame.iloc[:, 3], feature_names=list(frame.columns[:3]),
                            target_name=frame.columns[3])


def small_frame(rows, seed):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"x": rng.normal(size=rows), "c": rng.choice(np.array(list("abc"), dtype=object), rows),
                         "y": rng.integers(0, 2, rows)})


EMPTY_OR_FLAT = {
    "no rows": lambda seed: small_frame(0, seed),
    "one row": lambda seed: small_frame(1, seed),
    "a number column all missing": lambda seed: small_frame(60, seed).assign(x=np.nan),
    "a text column all missing": lambda seed: small_frame(60, seed).assign(c=None),
    "a number column of one value": lambda seed: small_frame(60, seed).assign(x=5.0),
    "a text column of one value": lambda seed: small_frame(60, seed).assign(c="a"),
}
MORE_SCANS = SCANS + ["scan_categorical_data_metrics", "scan_distribution_change"]


@pytest.mark.parametrize("case", list(EMPTY_OR_FLAT))
def test_empty_and_flat_tables_get_clean_answers_from_every_data_scan(library_file, case, recwarn):
    made = [EMPTY_OR_FLAT[case](seed) for seed in (1, 2)]
    base, comparison = (SimplePandasDataset(x_train=f[["x", "c"]], y_train=f["y"], target_name="y",
                                            feature_names=["x", "c"], categorical_features=["c"],
                                            continuous_features=["x"]) for f in made)
    snapshot = snapshot_of(base, comparison, "flat")
    for scan in MORE_SCANS:
        _, issues, aggregates = getattr(snapshot, scan)()
        values = issues["value"] if "value" in issues else []
        assert not any(isinstance(v, float) and np.isnan(v) for v in values), (scan, issues)
        if case != "one row":  # one row a side: each category only one side holds is found
            assert len(issues) == 0 or scan in ("scan_missing_data", "scan_duplicate_rows"), (scan, issues)
    assert [str(w.message) for w in recwarn] == []
