"""Every scan of a snapshot on the customer tables of the files test (planted and clean alike, see
there) with the columns pandas makes of dates and amounts: the month of the sign-up as a
`Period` (and as its text, "2022-08": some fifty months of a few customers each), the amount cut
into bands by `pd.cut` (an `Interval` Categorical) and a range of notes as an `IntervalArray`.

The builders take a period or interval column as a categorical feature; the fingerprints compare
it by its count, missing and unique values, as pandas counts them (pandas has no mean of months),
and a categorical of many small categories is no target leak of a clean half, in the comparison
leakage scan as in the target leakage scan: two months of a few rows each, one all churned and
one not, have a rank-biserial correlation of 1 by chance alone."""

import numpy as np
import pandas as pd
import pytest

import test_tables_read_from_files as files
from project_records import check_read_back_in_another_process, snapshots_made_once
from scan_plants import CASES, run, shown


def with_periods(frame, month_as="period"):
    """The table with its sign-up month, amount band and notes range; a cell left empty (or zero,
    in the mostly empty table) stays empty in them."""
    out = frame.copy()
    month = pd.to_datetime(out["signup"], errors="coerce").dt.to_period("M")
    out["month"] = month if month_as == "period" else month.astype(str).where(month.notna(), None)
    out["band"] = pd.cut(out["amount"], [1.0, 95.0, 100.0, 105.0, 1e9])
    notes = out["notes"].where(out["notes"] > 0)
    out["span"] = pd.arrays.IntervalArray.from_arrays(np.floor(notes), np.floor(notes) + 1.0)
    return out


def make_snapshots(project, month_as, planted):
    return files.planted_snapshots(project, f"{month_as} {'planted' if planted else 'clean'}", planted,
                                   files.customers(), lambda frame: with_periods(frame, month_as), "churned",
                                   files.fitted_on_plan, files.PARAMS)


@pytest.fixture(scope="module")
def snapshots(tmp_path_factory):
    with snapshots_made_once(tmp_path_factory.mktemp("library"), "period and interval tables", make_snapshots) as of:
        yield of


MONTHS = ["period", "text"]


def test_period_and_interval_columns_are_categorical_features(snapshots):
    dataset = snapshots("period", False)["pair"].dataset
    assert {"month", "band", "span"} <= set(dataset.categorical_features)
    assert not {"month", "band", "span"} & set(dataset.continuous_features)


@pytest.mark.parametrize("month_as", MONTHS)
@pytest.mark.parametrize("operation, snapshot, arguments, plant", CASES, ids=[case[0] for case in CASES])
def test_a_clean_pair_has_no_finding(snapshots, month_as, operation, snapshot, arguments, plant):
    _, issues, _ = run(snapshots(month_as, False), snapshot, operation, arguments)
    assert issues.empty, shown(issues)


@pytest.mark.parametrize("month_as", MONTHS)
@pytest.mark.parametrize("operation, snapshot, arguments, plant", CASES, ids=[case[0] for case in CASES])
def test_a_planted_pair_names_its_plant(snapshots, month_as, operation, snapshot, arguments, plant):
    _, issues, _ = run(snapshots(month_as, True), snapshot, operation, arguments)
    assert plant(issues, files.NAMES), shown(issues)


@pytest.mark.parametrize("column", ["month", "band", "span"])
def test_fingerprints_compare_a_period_or_interval_column_by_its_counts(snapshots, column):
    _, _, aggregates = run(snapshots("period", False), "pair", "scan_fingerprints", {"other": "other"})
    checked = aggregates[[column in map(str, features) for features in aggregates["features"]]]
    assert sorted(checked["metric"].astype(str)) == ["count", "missing", "unique"]



def drawn(values):
    return lambda rng, n: pd.Series(values[rng.integers(0, len(values), n)])


SHAPED = {
    "monthly periods": drawn(pd.period_range("2020-01", periods=40, freq="M")),
    "daily periods": drawn(pd.period_range("2020-01-01", periods=300, freq="D")),
    "intervals": drawn(pd.arrays.IntervalArray.from_breaks(np.arange(11.0))),
    "cut bands": lambda rng, n: pd.cut(pd.Series(rng.normal(0.0, 1.0, n)), [-9.0, -1.0, 0.0, 1.0, 9.0]),
}


@pytest.mark.parametrize("shape", list(SHAPED))
def test_compare_datasets_of_random_halves_passes_every_check_of_a_period_or_interval(shape):
    from pellar_navlet.core.pipelines.fingerprint import compare_datasets

    rng = np.random.default_rng(3)
    values = SHAPED[shape](rng, 4000)
    values[rng.random(4000) < 0.05] = None
    frame = pd.DataFrame({"column": values})
    order = rng.permutation(len(frame))
    first, second = frame.iloc[order[:2000]], frame.iloc[order[2000:]]
    compared = compare_datasets(first, second)
    assert (compared.total, compared.failed) == (3, 0)
    # A third of the values missing in one half is beyond chance.
    emptied = second.copy()
    emptied.iloc[: len(emptied) // 3, 0] = None
    assert compare_datasets(first, emptied).failed >= 1


def test_a_second_process_reads_every_scan_of_the_pair_as_it_was_answered(snapshots):
    pair = [case for case in CASES if case[1] == "pair"]
    check_read_back_in_another_process("period and interval tables", snapshots("period", True), pair, run)


RERUN = [case for case in CASES if case[0] in ("scan_drift_metrics_rca", "scan_target_drift_metrics_rca",
                                               "scan_bias_sources", "scan_target_leakage_comparison",
                                               "scan_fingerprints", "scan_data_issues")]


@pytest.mark.parametrize("operation, snapshot, arguments, plant", RERUN, ids=[case[0] for case in RERUN])
def test_a_second_run_answers_the_same_rows(snapshots, operation, snapshot, arguments, plant):
    made = snapshots("period", True)
    def answered():
        return [frame.drop(columns=["mask"], errors="ignore").astype(str)
                for frame in run(made, snapshot, operation, arguments)]

    for first, again in zip(answered(), answered()):
        pd.testing.assert_frame_equal(first, again)
