"""Tables of shapes the other tests seldom have, through a stored snapshot and its scans: 300
columns named by numbers and by texts (blanks and non-ASCII letters among them); 50,000 rows
whose order ids and comments hold a value of their own in every row beside a city of three
values and a `boolean` flag with gaps; and a frame made from an array (columns 0, 1, ...) with
its label added by name (or named by a number too). Planted faults are found, clean tables
report nothing. The drift searches name such a column in a segment's rule by its text between
backticks ("`1` > 0.25"), which the dataset's own evaluator reads and pandas' `eval` and `query`
read on the frame with its names as texts (`frame.rename(columns=str)`): pandas' expressions
cannot name a column whose name is an integer."""

import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

from project_records import rows


def wide(seed, planted, rows_=2000):
    rng = np.random.default_rng(seed)
    columns = {}
    for j in range(300):
        name = j if j % 3 == 0 else (f"f {j}" if j % 3 == 1 else f"é{j}")
        columns[name] = rng.choice(["a", "b", "c"], rows_) if j % 10 == 9 else rng.normal(0.0, 1.0, rows_)
    frame = pd.DataFrame(columns)
    if planted:
        frame[150] = frame[150] + 1.0
        frame.loc[frame.index[:20], "f 4"] = 40.0
        frame.loc[rng.random(rows_) < 0.95, "é5"] = np.nan
    frame["y"] = rng.choice(["yes", "no"], rows_)
    return frame


def many_valued(seed, planted, rows_=50_000):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"order id": [f"ord-{seed}-{i:06d}" for i in rng.permutation(rows_)],
                          "comment": [f"note {i} {rng.integers(10**9)}" for i in range(rows_)],
                          "city": rng.choice(["Köln", "Paris", "Oslo"], rows_, p=[0.5, 0.3, 0.2]),
                          "amount": rng.gamma(2.0, 20.0, rows_).round(2),
                          "flag": pd.array(rng.random(rows_) < 0.3, dtype="boolean"),
                          "y": rng.choice(["yes", "no"], rows_)})
    frame.loc[frame.index[::23], "flag"] = pd.NA
    if planted:
        frame.loc[rng.random(rows_) < 0.2, "city"] = "Madrid"
        frame["amount"] = frame["amount"] * np.where(rng.random(rows_) < 0.5, 1.5, 1.0)
    return frame


def snapshot_of(name, base, comparison, label="y"):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return open_project("wide tables").snapshots.create(
            name=name, model=None, dataset=SimpleDatasetBuilder.dataset(features=base, label=label),
            comparison_dataset=SimpleDatasetBuilder.dataset(features=comparison, label=label))


def found(snapshot, operation):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, issues, _ = getattr(snapshot, operation)()
    return {(name, str(feature)) for name, feature in zip(issues["name"], issues["feature"])}


WIDE_PLANTS = {
    "scan_drift_metrics": {("feature_drift_above_threshold", "150"), ("feature_drift_below_threshold", "150")},
    "scan_distribution_change": {("kolmogorov_smirnov_below_threshold", "150"),
                                 ("anderson_darling_below_threshold", "150")},
    "scan_data_issues": {("feature_value_above_maximum", "150"), ("feature_value_above_maximum", "f 4")},
    "scan_missing_data": {("missing_data_above_threshold", "é5")},
    "scan_outliers": {("zscore_above_threshold", "f 4")},
    "scan_duplicate_rows": set(),
    "unknown_missing_categories_scan": set(),
}
# The single-dataset scans read the comparison table alone.
ALONE = {"scan_missing_data", "scan_outliers", "scan_duplicate_rows"}


@pytest.mark.parametrize("planted", [False, True], ids=["clean", "planted"])
@pytest.mark.parametrize("seed", [0, 2])
def test_a_table_of_300_columns_named_by_numbers_and_texts(library_file, seed, planted):
    later = wide(seed + 100, planted)
    pair = snapshot_of(f"wide {seed} {planted}", wide(seed, False), later)
    alone = snapshot_of(f"wide alone {seed} {planted}", later, wide(seed, False))
    assert 150 in pair.dataset.continuous_features and 9 in pair.dataset.categorical_features
    for operation, plants in WIDE_PLANTS.items():
        answer = found(alone if operation in ALONE else pair, operation)
        assert answer == (plants if planted else set()), operation


@pytest.mark.parametrize("planted", [False, True], ids=["clean", "planted"])
def test_texts_of_a_value_a_row_beside_a_few_valued_column(library_file, planted):
    base, later = many_valued(0, False), many_valued(1, planted)
    snapshot = snapshot_of(f"many valued {planted}", base, later)
    assert {"order id", "comment", "city", "flag"} <= set(snapshot.dataset.categorical_features)
    answers = {operation: found(snapshot, operation) for operation in (
        "scan_drift_metrics", "unknown_missing_categories_scan", "scan_data_issues", "scan_categorical_data_metrics")}
    if not planted:
        assert all(not answer for answer in answers.values()), answers
        return
    assert {feature for _, feature in answers["scan_drift_metrics"]} == {"amount", "city"}
    assert answers["unknown_missing_categories_scan"] == {("Unknown Category", "city")}
    assert ("unrecognized_category", "city") in answers["scan_data_issues"]
    # As pandas counts it: a fifth of the comparison's rows hold the city the base lacks.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, issues, _ = snapshot.unknown_missing_categories_scan()
    assert list(issues["value"]) == ["Madrid"]
    assert set(later.city) - set(base.city) == {"Madrid"}


def from_array(seed, copies):
    """A frame made from an array, its label added by name; `copies` rows repeat others whole."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.normal(0.0, 1.0, (1500, 4)))
    frame[4] = rng.choice(["a", "b", "c"], 1500)
    frame["y"] = rng.choice(["yes", "no"], 1500)
    for column in frame.columns if copies else []:
        frame.loc[frame.index[-copies:], column] = frame[column].iloc[:copies].to_numpy()
    return frame


@pytest.mark.parametrize("copies", [0, 5])
def test_an_array_frame_with_a_named_label_gets_its_duplicate_rows(library_file, copies):
    snapshot = snapshot_of(f"array {copies}", from_array(0, copies), from_array(1, 0))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, issues, _ = snapshot.scan_duplicate_rows()
    expected = int(from_array(0, copies).duplicated(keep=False).sum())
    assert (int(issues["value"].sum()) if len(issues) else 0) == expected


SEARCHES = ["scan_drift_metrics_rca", "scan_target_drift_metrics_rca", "scan_concept_drift_metrics_rca"]


def moved(frame):
    """Column 1 shifted by a deviation; the label decided by column 4 where it is "a" or "b",
    as often "yes" as before."""
    out = frame.copy()
    out[1] = out[1] + 1.0
    out["y"] = np.where(out[4] == "a", "yes", np.where(out[4] == "b", "no", out["y"]))
    return out


def numbered_label(frame, planted):
    """The label under the number 5; planted: four in five labels "yes"."""
    out = frame.rename(columns={"y": 5})
    if planted:
        out[5] = np.where(np.random.default_rng(9).random(len(out)) < 0.8, "yes", "no")
    return out


def searched(snapshot):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return {operation: getattr(snapshot, operation)() for operation in SEARCHES}


def named(issues):
    return {feature for feature in issues["feature"]}


def check_rules_select_their_rows(dataset, segments):
    """Every segment's rule selects its rows, read by the dataset and by pandas."""
    from pellar_navlet.core.datasets import DatasetSegment

    texts = dataset.features.rename(columns=str)
    for rule, mask in zip(segments["business_rule"], segments["mask"]):
        rows = np.asarray(mask, dtype=bool)
        if rule == "all":
            assert rows.all()
            continue
        assert np.array_equal(dataset.get_eval(DatasetSegment.ALL, rule).to_numpy(dtype=bool), rows), rule
        assert np.array_equal(texts.eval(rule).to_numpy(dtype=bool), rows), rule
        assert len(texts.query(rule)) == rows.sum(), rule


@pytest.mark.parametrize("planted", [False, True], ids=["clean", "planted"])
def test_the_drift_searches_name_an_array_frames_columns_by_their_numbers(library_file, planted):
    later = moved(from_array(1, 0)) if planted else from_array(1, 0)
    pair = snapshot_of(f"array search {planted}", from_array(0, 0), later)
    numbered = snapshot_of(f"array label {planted}", numbered_label(from_array(0, 0), False),
                           numbered_label(from_array(1, 0), planted), label=5)
    answers = searched(pair)
    target = searched(numbered)["scan_target_drift_metrics_rca"]
    if not planted:
        assert all(issues.empty for _, issues, _ in answers.values()) and target[1].empty
        return
    assert named(answers["scan_drift_metrics_rca"][1]) == {1}
    # Where column 4 decides the label it drifts; the shifted column 1 moves its classes there.
    assert 4 in named(answers["scan_concept_drift_metrics_rca"][1])
    assert named(answers["scan_concept_drift_metrics_rca"][1]) <= {1, 4}
    segments, issues, _ = answers["scan_target_drift_metrics_rca"]
    rules = dict(zip(segments["name"], segments["business_rule"]))
    assert named(issues) == {"y"} and all("`4` " in rules[name] for name in issues["segment"])
    assert named(target[1]) == {5} and set(target[2]["features"].iloc[0]) == {5}
    for segments, issues, _ in answers.values():
        check_rules_select_their_rows(pair.dataset, segments)
        # The rules and features are stored as they were answered.
        stored = {(row["business_rule"], int(row["volume"])) for row in rows(library_file, "segment")}
        assert set(zip(segments["business_rule"], segments["number_of_samples"].astype(int))) <= stored
        assert {str(feature) for feature in issues["feature"]} <= {row["feature"] for row in rows(library_file, "issue")}


@pytest.mark.parametrize("operation", SEARCHES)
def test_the_drift_searches_refuse_two_columns_written_alike_before_any_scan(library_file, operation):
    frame = from_array(0, 0).assign(**{"1": 0.5})
    snapshot = snapshot_of(f"alike {operation}", frame, frame)
    before = len(rows(library_file, "scan"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=operation + r" names each column in its segments' rules by its text "
                                          r"between backticks, and the columns 1 and '1' are both written `1`: give "
                                          r"each of them a name of its own."):
            getattr(snapshot, operation)()
    assert len(rows(library_file, "scan")) == before


def test_an_encoder_given_for_a_column_named_by_a_number_writes_its_labels_in_the_rules(library_file):
    from sklearn.preprocessing import LabelEncoder

    encoder = LabelEncoder().fit(["a", "b", "c"])
    frames = [from_array(0, 0), moved(from_array(1, 0))]
    for frame in frames:
        frame[4] = encoder.transform(frame[4])
    rules = {}
    for key, shown in ((4, lambda frame: frame), ("4", lambda frame: frame.rename(columns=str))):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            base, later = (SimpleDatasetBuilder.dataset(features=shown(frame), label="y", cat_col=[key])
                           for frame in frames)
            snapshot = open_project("wide tables").snapshots.create(
                name=f"coded {key!r}", model=None, dataset=base, comparison_dataset=later)
            segments, issues, _ = snapshot.scan_concept_drift_metrics_rca(encoders={key: encoder})
        assert key in set(issues["feature"])
        rules[key] = sorted(segments["business_rule"])
    assert rules[4] == rules["4"]
    assert any('`4` != "a"' in rule for rule in rules[4]), rules[4]
