"""A pandas column of `decimal.Decimal` values (object dtype, what `pd.read_sql` and database
drivers hand over for a NUMERIC column, with None and NaN among them) is read as its numbers:
the drift scans, their searches and the data-quality scans answer what they answer for the same
column cast to float, on a planted pair (found) and a clean one (nothing found); the kinds rule
takes it for numbers; the dataset's checksums are still computed from the values as given; a
column that mixes Decimal values with other values stays as it is."""

import io
from decimal import Decimal

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from pellar_navlet.core.algorithms.eda_decisiontree import PellarEDADecisionTree
from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.datasets.utils import guess_cont_cat_col
from pellar_navlet.core.projects import open as open_project

ROWS = 3000
DECIMALS = ["amount", "spend"]
COMPARED = ["name", "feature", "segment", "measure", "measure_value", "metric", "metric_value", "threshold", "value"]


def decimals(values, gaps):
    """Decimal values of two places, a None on every 37th row and a NaN on every 41st from the
    fifth, as a driver hands over a NUMERIC(10, 2) column with empty cells (`gaps`)."""
    cells = [Decimal(f"{value:.2f}") for value in values]
    if gaps:
        for row in range(0, len(cells), 37):
            cells[row] = None
        for row in range(5, len(cells), 41):
            cells[row] = np.nan
    return pd.Series(cells, dtype=object)


def table(seed, shift=0.0, gross=0, rows=ROWS):
    """An amount and a spend target of Decimal values, `shift` standard deviations later, and
    `gross` amounts a thousand times the usual one; a float noise column beside them."""
    rng = np.random.default_rng(seed)
    amount = rng.normal(100.0 + 10.0 * shift, 10.0, rows)
    amount[rng.choice(rows, gross, replace=False)] = 100000.0
    frame = pd.DataFrame({"amount": decimals(amount, True), "noise": rng.normal(0.0, 1.0, rows)})
    return frame, decimals(rng.normal(50.0 + 5.0 * shift, 5.0, rows), True).rename("spend")


def dataset(frame, target, name):
    """A dataset given its two splits, with every feature continuous and a continuous target."""
    half = len(frame) // 2
    return SimplePandasDataset(x_train=frame.iloc[:half], y_train=target.iloc[:half], x_valid=frame.iloc[half:],
                               y_valid=target.iloc[half:], feature_names=list(frame.columns),
                               continuous_features=list(frame.columns), categorical_features=[], target_name="spend",
                               target_categorical=False, name=name)


def as_floats(frame, target):
    return frame.astype({"amount": float}), target.astype(float)


@pytest.fixture(scope="module")
def snapshots(module_library):
    """Per pair (planted: the comparison two deviations later and eight gross amounts in the
    base; clean: two draws of one law), its snapshot of Decimal columns and of the same columns
    cast to float."""
    project = open_project("decimal columns")
    made = {}
    for case, shift, gross in (("planted", 2.0, 8), ("clean", 0.0, 0)):
        base, comparison = table(1, gross=gross), table(2, shift=shift)
        for read, cast in (("decimal", lambda f, t: (f, t)), ("float", as_floats)):
            made[case, read] = project.snapshots.create(
                name=f"{case} {read}", dataset=dataset(*cast(*base), "base"),
                comparison_dataset=dataset(*cast(*comparison), "comparison"), model=None)
    return made


# (operation, the columns it finds the plants in)
OPERATIONS = [
    ("scan_drift_metrics", {"amount"}),
    ("scan_drift_metrics_rca", {"amount"}),
    ("scan_target_drift_metrics", {"spend"}),
    ("scan_target_drift_metrics_rca", {"spend"}),
    ("scan_outliers", {"amount"}),
    ("scan_distribution_change", {"amount"}),
]


@pytest.mark.parametrize("case", ["planted", "clean"])
@pytest.mark.parametrize("operation, planted", OPERATIONS, ids=[operation for operation, _ in OPERATIONS])
def test_scans_answer_as_for_the_columns_cast_to_float(snapshots, case, operation, planted):
    segments, issues, aggregates = getattr(snapshots[case, "decimal"], operation)()
    float_segments, float_issues, float_aggregates = getattr(snapshots[case, "float"], operation)()
    shared = [column for column in COMPARED if column in issues]
    pdt.assert_frame_equal(issues[shared], float_issues[shared])
    pdt.assert_frame_equal(aggregates, float_aggregates)
    pdt.assert_series_equal(segments["business_rule"], float_segments["business_rule"])
    found = set(issues["feature"].dropna()) if "feature" in issues else set()
    assert found == (planted if case == "planted" else set()), issues[shared].to_string()


def test_datasets_hold_the_numbers_and_leave_the_callers_frame(snapshots):
    given, target = table(1)
    made = dataset(given, target, "base")
    assert made.feature_training("amount").dtype == np.float64 and made.target_validation.dtype == np.float64
    reference = given["amount"].iloc[: len(given) // 2].astype(float)
    pdt.assert_series_equal(made.feature_training("amount"), reference, check_names=False)
    assert isinstance(given["amount"].iloc[1], Decimal) and given["amount"].dtype == object
    assert made.feature_max("amount") == float(max(v for v in given["amount"] if isinstance(v, Decimal)))


def checksum_frame():
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"amount": decimals(rng.normal(100.0, 10.0, 400), True), "x": rng.normal(0.0, 1.0, 400)})
    return frame, pd.Series(rng.integers(0, 2, 400), name="y")


def split_dataset(frame, target):
    half = len(frame) // 2
    return SimplePandasDataset(x_train=frame.iloc[:half], y_train=target.iloc[:half], x_valid=frame.iloc[half:],
                               y_valid=target.iloc[half:], feature_names=["amount", "x"],
                               continuous_features=["amount", "x"], categorical_features=[], target_name="y")


def training_frame_dataset(frame, target):
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=["amount", "x"],
                               continuous_features=["amount", "x"], categorical_features=[], target_name="y")


# The checksums the library stored for these datasets before it read Decimal values as numbers.
CHECKSUMS = [
    (split_dataset, {"x_train": "874672024bbe535e608a49058cd90f37", "x_valid": "81c6b027f15d3dff29f99eb38670f86a",
                     "x_test": "0", "y_train": "f45e30003c5fe2f4fbced81f428b6419",
                     "y_valid": "1566cae41bb4aa3d0721863de0c104d6", "y_test": "0"}),
    (training_frame_dataset, {"x_train": "91dec46fba8e44a3a09b1772341072a7", "x_valid": "0", "x_test": "0",
                              "y_train": "c8726a6dc2804723d4a8053a92fd3492", "y_valid": "0", "y_test": "0"}),
]


@pytest.mark.parametrize("make, stored", CHECKSUMS, ids=["given splits", "training frame alone"])
def test_checksums_are_computed_from_the_values_as_given(make, stored):
    frame, target = checksum_frame()
    made = make(frame, target)
    assert made.checksum == stored
    assert made.feature_training("amount").dtype == np.float64
    # The same numbers as floats are other values: their texts differ ("100.10" and 100.1).
    assert make(frame.astype({"amount": float}), target).checksum["x_train"] != stored["x_train"]


def test_bias_datasets_hold_the_numbers_with_the_checksums_of_the_values_as_given():
    frame, target = checksum_frame()
    half = len(frame) // 2
    protected = pd.Series(np.arange(len(frame)) % 2, name="group")
    made = BiasPandasDataset(x_train=frame.iloc[:half], y_train=target.iloc[:half], protected_train=protected.iloc[:half],
                             x_valid=frame.iloc[half:], y_valid=target.iloc[half:], protected_valid=protected.iloc[half:],
                             col={"features_col": ["amount", "x"], "cat_col": [], "cont_col": ["amount", "x"]},
                             target_name="y")
    assert made.feature_training("amount").dtype == np.float64
    stored = CHECKSUMS[0][1]
    assert {key: made.checksum[key] for key in stored} == stored


def kinds_frame(rows=ROWS):
    rng = np.random.default_rng(3)
    return pd.DataFrame({
        "amount": decimals(rng.normal(100.0, 10.0, rows), True),
        "codes": pd.Series([Decimal(int(v)) for v in rng.integers(0, 2, rows)], dtype=object),
        "whole": pd.Series([Decimal(int(v)) for v in rng.integers(0, 500, rows)], dtype=object),
    })


# (column, its kind, how a dataset holds it)
KINDS = [
    ("amount", "continuous", np.float64),
    ("codes", "categorical", np.float64),
    ("whole", "continuous", np.float64),
    ("mixed", "categorical", object),
]


@pytest.mark.parametrize("column, kind, held", KINDS, ids=[column for column, _, _ in KINDS])
def test_kinds_are_those_of_the_numbers(column, kind, held):
    frame = kinds_frame()
    # A Decimal beside texts that are no numbers is no column of numbers: it stays objects.
    frame["mixed"] = pd.Series([Decimal("1.5") if i % 2 else "n/a" for i in range(len(frame))], dtype=object)
    categorical, continuous = guess_cont_cat_col(frame, list(frame.columns))
    assert column in (categorical if kind == "categorical" else continuous)
    numbers = frame.drop(columns="mixed").astype(float)
    if column != "mixed":
        reference_categorical, _ = guess_cont_cat_col(numbers, list(numbers.columns))
        assert (column in reference_categorical) == (kind == "categorical")
    made = SimplePandasDataset(x_train=frame, y_train=pd.Series(np.arange(len(frame)) % 2, name="y"),
                               feature_names=list(frame.columns), categorical_features=list(categorical),
                               continuous_features=list(continuous), target_name="y")
    assert made.feature_training(column).dtype == held


def test_a_csv_read_with_decimal_converters_is_scanned_as_its_floats(library_file):
    """The columns `read_csv(converters=...)` makes of Decimal texts, empty cells None."""
    def read(frame, target):
        text = frame.assign(spend=target).to_csv(index=False)
        number = {column: (lambda cell: Decimal(cell) if cell else None) for column in DECIMALS}
        read_back = pd.read_csv(io.StringIO(text), converters=number)
        assert read_back["amount"].dtype == object and read_back["amount"].isna().any()
        return read_back.drop(columns="spend"), read_back["spend"]

    project = open_project("decimal texts")
    base, comparison = read(*table(5)), read(*table(6, shift=2.0))
    answers = []
    for cast in (lambda f, t: (f, t), as_floats):
        snapshot = project.snapshots.create(name=f"read {len(answers)}", dataset=dataset(*cast(*base), "base"),
                                            comparison_dataset=dataset(*cast(*comparison), "comparison"),
                                            model=None)
        answers.append(snapshot.scan_drift_metrics()[1])
    pdt.assert_frame_equal(answers[0][COMPARED[:5]], answers[1][COMPARED[:5]])
    assert set(answers[0]["feature"]) == {"amount"}


def test_builders_read_decimal_values_as_the_datasets_do():
    frame, target = table(1)
    built = SimpleDatasetBuilder.dataset(features=frame.assign(spend=target), label="spend")
    assert "amount" in built.continuous_features and built.all_features["amount"].dtype == np.float64


def test_a_tree_given_no_kinds_grows_as_over_the_floats():
    def grown(node):
        yield node.segment_name, node.number_of_samples
        for child in node.children:
            yield from grown(child)

    rng = np.random.default_rng(4)
    age = rng.normal(40.0, 10.0, 2000)
    y = np.where(age > 45.0, rng.normal(5.0, 1.0, 2000), rng.normal(0.0, 1.0, 2000))
    frame = pd.DataFrame({"age": decimals(age, False), "noise": rng.normal(0.0, 1.0, 2000)})
    tree = PellarEDADecisionTree(frame, y, max_depth=2)
    reference = PellarEDADecisionTree(frame.astype({"age": float}), y, max_depth=2)
    assert list(tree.continuous) == ["age", "noise"]
    assert list(grown(tree)) == list(grown(reference)) and tree.children[0].segment_name.startswith("age <= 45.")
