"""The feature drift scan's native road: with nothing replaced, `scan_drift_metrics` goes from
the operation to the records without entering Python code, and it answers exactly what the
Python-compatible path (taken as soon as a part is replaced) answers."""

import collections
import logging
import os
import sys

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest
from scipy.spatial.distance import jensenshannon

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.db.events import EVENT_HANDLERS, Events, register_handler
from pellar_navlet.core.db.models import Scan, ScanStatus
from pellar_navlet.core.measures import DRIFT_MEASURES, drift_measure
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan, TargetDriftMetricScan

ROWS = 12000
# Frames of the pandas package itself (a folder of this checkout may hold the word too).
PANDAS_FOLDER = os.path.dirname(pd.__file__) + os.sep


def shifted(rng, shifts, rows=ROWS, texts=False):
    frame = pd.DataFrame({f"f{i}": rng.normal(shift, 1.0, rows) for i, shift in enumerate(shifts)})
    if texts:
        frame["city"] = rng.choice(["north", "south", "east", "west"], rows, p=[0.4, 0.3, 0.2, 0.1])
        frame.loc[::7, "f0"] = np.nan
    frame["y"] = rng.integers(0, 2, rows)
    return frame


def dataset(frame):
    categorical = ["city"] if "city" in frame else []
    return SimpleDatasetBuilder.dataset(features=frame, label="y", cat_col=categorical or None)


@pytest.fixture
def snapshot(library_file):
    """Ten numeric features, each drifted a little more than the one before."""
    rng = np.random.default_rng(20)
    project = open_project("native road")
    return project.snapshots.create(name="s", dataset=dataset(shifted(rng, [0.0] * 10)),
                                    comparison_dataset=dataset(shifted(rng, [0.08 + 0.04 * i for i in range(10)])),
                                    model=None)


class Bus:
    """Python handlers of the scan events: they mark where the scan's work starts and ends."""

    def __init__(self, monkeypatch):
        self.results = []
        # Held here: the bus keeps its handlers weakly.
        self.on_started, self.on_finished = self.started, self.finished
        for event, handler in ((Events.SCAN_STARTED, self.on_started), (Events.SCAN_EXECUTION_FINISHED, self.on_finished)):
            monkeypatch.setitem(EVENT_HANDLERS, event, [])
            register_handler(event, handler)

    def started(self, snapshot, scan_ref, scan_type):
        scan_ref["scan"] = Scan(status=ScanStatus.STARTED)

    def finished(self, snapshot, scan, result, name):
        self.results.append(result)


def python_frames_of_the_scan(bus, run):
    """The Python frames entered between the start event's handler and the records: the window
    closes when the bus looks up the finish event's handlers (hashing an `Events` member)."""
    entered, state = [], ["before"]
    started, finished = Bus.started.__code__, Bus.finished.__code__

    def profile(frame, event, arg):
        if event != "call":
            if event == "return" and frame.f_code is started:
                state[0] = "window"
            return
        if state[0] != "window":
            return
        closes = frame.f_code is finished or (frame.f_code.co_name == "__hash__"
                                               and isinstance(frame.f_locals.get("self"), Events))
        if closes:
            state[0] = "after"
        else:
            entered.append(f"{frame.f_code.co_filename}:{frame.f_code.co_name}")

    sys.setprofile(profile)
    try:
        frames = run()
    finally:
        sys.setprofile(None)
    assert state[0] == "after"
    return entered, frames


class TestTheNativeRoad:
    def test_a_default_scan_enters_no_python_frame_between_the_operation_and_the_records(self, snapshot,
                                                                                         monkeypatch):
        bus = Bus(monkeypatch)
        snapshot.scan_drift_metrics()  # the first scan of a process imports what the road reads
        entered, (_, issues, aggregates) = python_frames_of_the_scan(bus, snapshot.scan_drift_metrics)
        assert entered == []
        # The records are the scan's: every drifted feature is found by each measure.
        assert sorted(set(issues["feature"])) == [f"f{i}" for i in range(10)]
        assert list(aggregates["total_issues_tested"]) == [10, 10, 10]
        ks = next(a for a in bus.results[0].aggregate_issues if a.measure.__name__ == "kolmogorov_smirnov")
        assert ks.threshold == (0.05 / 10, 1.0)

    def test_a_default_scan_of_samples_the_exact_test_serves_enters_no_python_frame(self, library_file,
                                                                                    monkeypatch):
        # 2,000 rows a side: the Kolmogorov-Smirnov p-values are the exact ones, computed in the
        # column run as the measure computes them.
        rng = np.random.default_rng(21)
        shifts = [0.0] * 30 + [0.3] * 10
        small = open_project("exact sizes").snapshots.create(
            name="s", dataset=dataset(shifted(rng, [0.0] * 40, 2000)),
            comparison_dataset=dataset(shifted(rng, shifts, 2000)), model=None)
        bus = Bus(monkeypatch)
        small.scan_drift_metrics()
        entered, native = python_frames_of_the_scan(bus, small.scan_drift_metrics)
        assert entered == []
        ks = native[1][native[1]["measure"] == "kolmogorov_smirnov"]
        assert sorted(ks["feature"]) == sorted(f"f{i}" for i in range(30, 40))
        python_path(monkeypatch)
        for ours, theirs in zip(native, small.scan_drift_metrics()):
            pdt.assert_frame_equal(ours, theirs)

    def test_a_replaced_measure_is_called_and_its_python_frames_show(self, snapshot, monkeypatch):
        bus = Bus(monkeypatch)
        calls = []

        @drift_measure(autobin=True)
        def psi(expected_dist, new_dist):
            calls.append(len(expected_dist))
            return 0.9

        DRIFT_MEASURES.remove(psi)
        index = next(i for i, measure in enumerate(DRIFT_MEASURES) if measure.__name__ == "psi")
        builtin, DRIFT_MEASURES[index] = DRIFT_MEASURES[index], psi
        try:
            snapshot.scan_drift_metrics()
            calls.clear()
            entered, (_, issues, _) = python_frames_of_the_scan(bus, snapshot.scan_drift_metrics)
        finally:
            DRIFT_MEASURES[index] = builtin
        assert len(calls) == 10 and any(frame.endswith(":psi") for frame in entered)
        assert sorted(issues[issues["measure"] == "psi"]["feature"]) == [f"f{i}" for i in range(10)]
        assert set(issues[issues["measure"] == "psi"]["measure_value"]) == {0.9}


def python_path(monkeypatch, scan=DriftMetricScan):
    """Sends the scan down its Python-compatible path: a pass-through `test_metrics`."""
    original = scan.test_metrics
    calls = []

    def test_metrics(**arguments):
        calls.append(arguments)
        return original(**arguments)

    monkeypatch.setattr(scan, "test_metrics", staticmethod(test_metrics))
    return calls


def native_records_equal_to_the_python_paths(snapshot, monkeypatch, options, scan=DriftMetricScan, warns=False,
                                             reads_sources=False):
    """The records of the road, taken at the asymptotic size with no Python frame (only those of
    Python's logging where the scan `warns`: the Python path reads the types through pandas;
    where it `reads_sources`, pandas' own code of reading a column of each source frame, but no
    rows taken), after checking them against those of the Python-compatible path."""
    bus = Bus(monkeypatch)
    run = getattr(snapshot, scan.get_scan_name())
    run(**options)
    entered, native = python_frames_of_the_scan(bus, lambda: run(**options))
    if snapshot.dataset.number_of_samples == ROWS:
        if reads_sources:
            assert not any(frame.endswith(":take") for frame in entered)
            entered = [frame for frame in entered if not frame.startswith(PANDAS_FOLDER)]
        assert not any(frame.startswith(PANDAS_FOLDER) for frame in entered)
        assert warns or entered == []
    calls = python_path(monkeypatch, scan)
    oracle = run(**options)
    assert len(calls) == 1
    for ours, theirs in zip(native, oracle):
        pdt.assert_frame_equal(ours, theirs)
    return native


def two_datasets(name, base, comparison, categorical):
    """A snapshot of the frames `base` and `comparison` (label "y"), `categorical` typed so."""
    def of(frame):
        return SimpleDatasetBuilder.dataset(features=frame, label="y", cat_col=categorical)

    return open_project(name).snapshots.create(name="s", dataset=of(base), comparison_dataset=of(comparison),
                                                model=None)


@pytest.fixture(params=[ROWS, 400], ids=["asymptotic", "exact"])
def mixed(request, library_file):
    """Numeric features (some drifted, one with missing cells) beside a categorical text feature."""
    rng = np.random.default_rng(request.param)
    rows = request.param
    project = open_project("parity")
    base = dataset(shifted(rng, [0.0] * 4, rows, texts=True))
    comparison = dataset(shifted(rng, [0.0, 0.3, 0.0, 0.02], rows, texts=True))
    return project.snapshots.create(name="s", dataset=base, comparison_dataset=comparison, model=None)


@pytest.mark.parametrize("options", [
    {},
    {"thresholds": {"psi": (0.0, 0.001), "kolmogorov_smirnov": (0.2, 1.0)}},
    {"ignore_lower_threshold": False, "ignore_upper_threshold": False},
    {"ignore_upper_threshold": True},
    {"issue_storage_limit": 2},
    {"features": ["f1", "city"]},
], ids=["defaults", "thresholds", "both-sides", "upper-ignored", "limit", "features"])
def test_the_native_road_answers_what_the_python_path_answers(mixed, monkeypatch, options):
    native = native_records_equal_to_the_python_paths(mixed, monkeypatch, options, warns=True)
    assert len(native[1]) > 0


def test_the_native_road_logs_the_measures_a_text_feature_is_not_tested_with(mixed, caplog):
    mixed.scan_drift_metrics()
    assert [r.getMessage() for r in caplog.records if r.levelname == "WARNING"] == [
        "Drift measure 'kolmogorov_smirnov' compares numbers only; city is not numeric and is not tested with it."]


@pytest.mark.parametrize("scan", [DriftMetricScan, TargetDriftMetricScan], ids=["features", "target"])
def test_a_negative_issue_limit_is_refused_on_either_road(mixed, monkeypatch, scan):
    run = getattr(mixed, scan.get_scan_name())
    with pytest.raises(ValueError, match="^The issue storage limit cannot be negative.$"):
        run(issue_storage_limit=-1)
    python_path(monkeypatch, scan)
    with pytest.raises(ValueError, match="^The issue storage limit cannot be negative.$"):
        run(issue_storage_limit=-1)



def test_info_lines_wanted_on_the_scans_log_are_written_by_the_python_path(mixed, caplog):
    quiet = mixed.scan_drift_metrics()
    caplog.set_level(logging.INFO, logger=DriftMetricScan.log.name)
    caplog.clear()
    told = mixed.scan_drift_metrics()
    messages = [record.getMessage() for record in caplog.records if record.name == DriftMetricScan.log.name]
    assert messages[0] == "Starting scan execution." and messages[-1] == "Completed scan execution."
    assert any(message.startswith("Computed drift metrics for the dataset {") for message in messages)
    for ours, theirs in zip(quiet, told):
        pdt.assert_frame_equal(ours, theirs)


def dated_frame(rng, rows, shift_days):
    """Dates with missing cells, a date-time column the kind list names categorical, a number."""
    start = pd.Timestamp("2023-01-01")
    when = pd.Series(start + pd.to_timedelta(rng.integers(0, 365, rows) + shift_days, unit="D"))
    when[rng.random(rows) < 0.05] = pd.NaT
    stamp = pd.Series(start + pd.to_timedelta(rng.integers(0, 10**6, rows), unit="s"))
    return pd.DataFrame({"when": when.to_numpy(), "stamp": stamp.to_numpy(), "x": rng.normal(0, 1, rows),
                         "y": rng.integers(0, 2, rows)})


@pytest.fixture(params=[ROWS, 300], ids=["asymptotic", "exact"])
def dated(request, library_file):
    rng = np.random.default_rng(request.param + 1)
    rows = request.param
    return two_datasets("dates", dated_frame(rng, rows, 0), dated_frame(rng, rows, 20), ["stamp"])


@pytest.mark.parametrize("options", [
    {},
    {"thresholds": {"psi": (0.0, 0.001), "kolmogorov_smirnov": (0.2, 1.0)}},
    {"ignore_lower_threshold": False, "ignore_upper_threshold": False},
    {"features": ["when", "x"]},
], ids=["defaults", "thresholds", "both-sides", "features"])
def test_date_time_features_take_the_native_road_and_answer_what_the_python_path_answers(dated, monkeypatch,
                                                                                          options):
    native = native_records_equal_to_the_python_paths(dated, monkeypatch, options)
    # The shifted dates are found drifted, by the measures of numbers too.
    assert "when" in set(native[1]["feature"])
    assert set(native[2]["total_issues_tested"]) == {len(options.get("features", ["when", "stamp", "x"]))}


def coded_frame(rng, rows, shift):
    """Numbers the kind list names categorical: integers, truth values and a few floats."""
    return pd.DataFrame({"region": rng.choice([1, 2, 3, 4], rows, p=[0.4 - shift, 0.3, 0.2, 0.1 + shift]),
                         "member": rng.random(rows) < 0.3 + shift,
                         "grade": rng.choice([0.5, 1.0, 1.5], rows),
                         "x": rng.normal(shift, 1.0, rows),
                         "y": rng.integers(0, 2, rows)})


@pytest.fixture(params=[ROWS, 300], ids=["asymptotic", "exact"])
def coded(request, library_file):
    rng = np.random.default_rng(request.param + 2)
    rows = request.param
    return two_datasets("coded", coded_frame(rng, rows, 0.0), coded_frame(rng, rows, 0.1),
                        ["region", "member", "grade"])


@pytest.mark.parametrize("options", [
    {},
    {"thresholds": {"jensen_shannon": (0.0, 0.01), "kolmogorov_smirnov": (0.2, 1.0)}},
    {"ignore_upper_threshold": True},
    {"features": ["grade", "region"]},
], ids=["defaults", "thresholds", "upper-ignored", "features"])
def test_numbers_typed_categorical_take_the_native_road_and_answer_what_the_python_path_answers(coded, monkeypatch,
                                                                                                options):
    native = native_records_equal_to_the_python_paths(coded, monkeypatch, options)
    # Every measure tests every feature, the Kolmogorov-Smirnov test included.
    tested = len(options.get("features", ["grade", "member", "region", "x"]))
    assert list(native[2]["total_issues_tested"]) == [tested] * len(native[2])


@pytest.mark.parametrize("options", [
    {"drift_measures": ["psi"]},
    {"drift_measures": ["kolmogorov_smirnov"], "features": ["f0", "f1"]},
    {"drift_measures": ["jensen_shannon", "psi"], "thresholds": {"psi": (0.0, 0.001)}, "issue_storage_limit": 1},
], ids=["binning", "numbers-only", "thresholds-limit"])
def test_named_measures_take_the_native_road_and_answer_what_the_python_path_answers(mixed, monkeypatch, options):
    native = native_records_equal_to_the_python_paths(mixed, monkeypatch, options)
    named = set(options["drift_measures"])
    assert set(native[2]["measure"]) == named


def outcome(run, options):
    """A scan's three frames, or the type and text of what it raised."""
    try:
        return run(**options)
    except Exception as error:  # noqa: BLE001  (the outcome itself is compared)
        return type(error), str(error)


@pytest.mark.parametrize("scan", [DriftMetricScan, TargetDriftMetricScan], ids=["features", "target"])
def test_a_named_numbers_measure_leaves_texts_out_and_answers_the_same_on_either_road(mixed, monkeypatch, scan):
    run = getattr(mixed, scan.get_scan_name())
    options = {"drift_measures": ["kolmogorov_smirnov", "psi"]}
    if scan is DriftMetricScan:
        options["features"] = ["city", "f1"]
    native = outcome(run, options)
    python_path(monkeypatch, scan)
    oracle = outcome(run, options)
    # The scan of features stopped on the text ("could not convert string to float").
    assert all(isinstance(frame, pd.DataFrame) for frame in native)
    for ours, theirs in zip(native, oracle):
        pdt.assert_frame_equal(ours, theirs)
    assert set(native[2]["measure"]) == {"kolmogorov_smirnov", "psi"}
    if scan is DriftMetricScan:
        # The test of numbers reads the numbers only; psi tests both features.
        tested = native[2].groupby("measure")["total_issues_tested"].max()
        assert tested["kolmogorov_smirnov"] == 1 and tested["psi"] == 2


@pytest.mark.parametrize("options", [
    {},
    {"drift_measures": ["psi", "kolmogorov_smirnov"], "features": ["f0", "f1"]},
    {"thresholds": {"psi": (0.0, 0.001)}, "issue_storage_limit": 1},
], ids=["defaults", "named", "limit"])
def test_info_lines_of_either_road_are_the_same(mixed, monkeypatch, caplog, options):
    caplog.set_level(logging.INFO, logger=DriftMetricScan.log.name)

    def lines(run):
        caplog.clear()
        frames = run()
        return frames, [(r.name, r.levelname, r.getMessage()) for r in caplog.records]

    native, road_lines = lines(lambda: mixed.scan_drift_metrics(**options))
    python_path(monkeypatch)
    oracle, python_lines = lines(lambda: mixed.scan_drift_metrics(**options))
    assert road_lines == python_lines
    assert any(message.startswith("Computed drift metrics for the dataset {") for _, _, message in road_lines)
    for ours, theirs in zip(native, oracle):
        pdt.assert_frame_equal(ours, theirs)


def shops_frame(rng, rows, categories, shift):
    """A pandas category of texts (unused categories, missing cells, its own order of
    categories) beside texts of an object column and a number."""
    shops = np.array([f"shop {k}" for k in range(8)], dtype=object)
    weights = np.linspace(1.0, 1.0 + shift, len(shops))
    picked = shops[rng.choice(len(shops), rows, p=weights / weights.sum())]
    picked[rng.random(rows) < 0.05] = None
    return pd.DataFrame({"shop": pd.Categorical(picked, categories=categories),
                         "city": rng.choice(["north", "south"], rows).astype(object),
                         "x": rng.normal(shift, 1.0, rows), "y": rng.integers(0, 2, rows)})


@pytest.fixture(params=[ROWS, 300], ids=["asymptotic", "exact"])
def shops(request, library_file):
    rng = np.random.default_rng(request.param + 3)
    rows = request.param
    names = [f"shop {k}" for k in range(8)]
    return two_datasets("shops", shops_frame(rng, rows, names + ["closed"], 0.0),
                        shops_frame(rng, rows, ["opened", *reversed(names)], 3.0), ["shop", "city"])


@pytest.mark.parametrize("options", [
    {},
    {"thresholds": {"psi": (0.0, 0.001)}, "ignore_lower_threshold": False},
    {"drift_measures": ["jensen_shannon"], "features": ["shop"]},
], ids=["defaults", "thresholds", "named"])
def test_a_category_of_texts_takes_the_native_road_and_answers_what_the_python_path_answers(shops, monkeypatch,
                                                                                            options):
    native = native_records_equal_to_the_python_paths(shops, monkeypatch, options, warns=True)
    assert "shop" in set(native[1]["feature"])


def numbered_frame(rng, rows, categories, shift):
    """pandas' categories of integers (unused categories, its own order of categories) and of
    floats (missing cells), beside a number."""
    weights = np.linspace(1.0, 1.0 + shift, 6) ** 2
    sizes = rng.choice(np.arange(6) * 10, rows, p=weights / weights.sum())
    rates = rng.choice([0.5, 1.5, 2.0], rows).astype(float)
    rates[rng.random(rows) < 0.05] = np.nan
    return pd.DataFrame({"size": pd.Categorical(sizes, categories=categories), "rate": pd.Series(rates).astype("category"),
                         "x": rng.normal(0.0, 1.0, rows), "y": rng.integers(0, 2, rows)})


@pytest.fixture(params=[ROWS, 300], ids=["asymptotic", "exact"])
def numbered(request, library_file):
    """The categories of numbers of the frames, the kinds the dataset finds by itself."""
    rng = np.random.default_rng(request.param + 5)
    rows = request.param
    sizes = [10 * k for k in range(6)]
    return two_datasets("numbered", numbered_frame(rng, rows, sizes + [99], 0.0),
                        numbered_frame(rng, rows, [-1, *reversed(sizes)], 3.0), None)


@pytest.mark.parametrize("options", [
    {},
    {"thresholds": {"psi": (0.0, 0.001)}, "ignore_lower_threshold": False},
    {"drift_measures": ["psi", "jensen_shannon"], "features": ["rate", "size"]},
], ids=["defaults", "thresholds", "named"])
def test_a_category_of_numbers_takes_the_native_road_and_answers_what_the_python_path_answers(numbered, monkeypatch,
                                                                                              options):
    # Not numeric to the measures: only those that bin test it, which the scan says.
    native = native_records_equal_to_the_python_paths(numbered, monkeypatch, options, warns="drift_measures" not in options)
    # The shifted sizes are found drifted; the rates and the number, drawn alike, are not.
    found = set(native[1]["feature"])
    assert found == {"size"} if "thresholds" not in options else "size" in found
    # The measure of numbers tests the number alone.
    features = options.get("features", ["rate", "size", "x"])
    tested = dict(zip(native[2]["measure"], native[2]["total_issues_tested"]))
    assert tested == {measure: int("x" in features) if measure == "kolmogorov_smirnov" else len(features)
                      for measure in tested}


@pytest.fixture(params=[ROWS, 300], ids=["asymptotic", "exact"])
def dated_objects(request, library_file):
    """The dates as Python `datetime.date` objects (missing cells None), as a database driver
    hands them over."""
    rng = np.random.default_rng(request.param + 4)

    def of(shift_days):
        frame = dated_frame(rng, request.param, shift_days)
        frame["when"] = pd.Series([None if pd.isna(when) else when.date() for when in frame["when"]], dtype=object)
        return frame

    return two_datasets("date objects", of(0), of(20), None)


@pytest.mark.parametrize("options", [
    {},
    {"ignore_lower_threshold": False, "ignore_upper_threshold": False},
    {"features": ["when", "x"]},
], ids=["defaults", "both-sides", "features"])
def test_python_dates_take_the_native_road_and_answer_what_the_python_path_answers(dated_objects, monkeypatch,
                                                                                   options):
    native = native_records_equal_to_the_python_paths(dated_objects, monkeypatch, options, reads_sources=True)
    assert "when" in set(native[1]["feature"])


def kinds_frame(rng, rows, current):
    """pandas kinds the tables hold as codes over values that are neither texts nor numbers (a
    category of dates, intervals, months as periods), and kinds held by one dataset only (a
    category of integers or of dates in the reference, plain integers and datetime64 dates in the
    current), each drawn a little differently in the current frame; missing cells NaT."""
    when = pd.Series(pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 60, rows) + 20 * current, unit="D"))
    when[rng.random(rows) < 0.05] = pd.NaT
    sizes = pd.Series(rng.choice([1, 2, 3, 5], rows, p=[0.3, 0.3, 0.2, 0.2] if current else [0.4, 0.3, 0.2, 0.1]))
    band = pd.cut(pd.Series(rng.normal(0.3 * current, 1.0, rows)), [-9.0, -1.0, 0.0, 1.0, 9.0])
    return pd.DataFrame({"day": when.astype("category"), "band": band, "month": when.dt.to_period("M"),
                         "size": sizes if current else sizes.astype("category"),
                         "seen": when if current else when.astype("category"),
                         "x": rng.normal(0.0, 1.0, rows), "y": rng.integers(0, 2, rows)})


KINDS = ["day", "band", "month", "size", "seen"]


@pytest.fixture(params=[ROWS, 300], ids=["asymptotic", "exact"])
def kinds(request, library_file):
    rng = np.random.default_rng(request.param + 6)
    frames = kinds_frame(rng, request.param, False), kinds_frame(rng, request.param, True)
    return two_datasets("kinds", *frames, KINDS), frames


def jensen_shannon_of_the_values(base, comparison):
    """scipy's Jensen-Shannon distance of the shares of each value (NaT one value) in both columns."""
    def counts(values):
        return collections.Counter(None if pd.isna(value) else value for value in values.tolist())

    base_counts, comparison_counts = counts(base), counts(comparison)
    values = list(base_counts | comparison_counts)
    return jensenshannon([base_counts[value] / len(base) for value in values],
                         [comparison_counts[value] / len(comparison) for value in values])


@pytest.mark.parametrize("options", [
    {},
    {"thresholds": {"jensen_shannon": (0.0, 1e-12)}},
    {"drift_measures": ["psi"], "features": ["month", "seen"]},
], ids=["defaults", "thresholds", "named"])
def test_categories_of_other_values_and_kinds_of_one_side_take_the_native_road(kinds, monkeypatch, options):
    snapshot, (base, comparison) = kinds
    native = native_records_equal_to_the_python_paths(snapshot, monkeypatch, options, warns=True, reads_sources=True)
    features = options.get("features", KINDS + ["x"])
    # Only the measures that bin test them, as they test categories.
    tested = dict(zip(native[2]["measure"], native[2]["total_issues_tested"]))
    assert tested == {measure: int("x" in features) if measure == "kolmogorov_smirnov" else len(features)
                      for measure in tested}
    if "thresholds" in options:
        # Every value is an issue: each is scipy's distance of the shares of the values.
        measured = native[1][native[1]["measure"] == "jensen_shannon"].set_index("feature")["measure_value"]
        for name in KINDS:
            assert measured[name] == pytest.approx(jensen_shannon_of_the_values(base[name], comparison[name]),
                                                   rel=1e-9, abs=1e-12)


class Plan:
    """A plan code as an application object: hashable, compared by its number, and made to
    raise `fault` from its next hash once armed (the values of a category are matched between
    the two tables by their hashes)."""

    fault = None

    def __init__(self, number):
        self.number = number

    def __hash__(self):
        if Plan.fault is not None:
            fault, Plan.fault = Plan.fault, None
            raise fault
        return hash(self.number)

    def __eq__(self, other):
        return isinstance(other, Plan) and self.number == other.number

    def __repr__(self):
        return f"Plan({self.number})"


@pytest.mark.parametrize("fault, raised", [
    (KeyboardInterrupt, KeyboardInterrupt),  # Ctrl-C while the categories are matched ends the scan
    (TypeError("unhashable plan"), None),  # values that refuse matching are counted by the loop
], ids=["interrupt", "unhashable"])
def test_a_fault_while_matching_categories_of_objects(library_file, fault, raised):
    rng = np.random.default_rng(11)
    plans = [Plan(k) for k in range(4)]

    def frame(weights):
        picked = rng.choice(len(plans), 600, p=np.array(weights) / sum(weights))
        return pd.DataFrame({"plan": pd.Categorical([plans[k] for k in picked], categories=plans),
                             "x": rng.normal(size=600), "y": rng.integers(0, 2, 600)})

    snapshot = two_datasets("plans", frame([1, 1, 1, 1]), frame([1, 1, 1, 6]), None)
    Plan.fault = fault
    try:
        if raised is None:
            _, issues, _ = snapshot.scan_drift_metrics(features=["plan"], drift_measures=["psi"])
            assert set(issues["feature"]) == {"plan"}
        else:
            with pytest.raises(raised):
                snapshot.scan_drift_metrics(features=["plan"], drift_measures=["psi"])
            assert [scan.status for scan in snapshot.get_all_scans()] == [ScanStatus.FAILED]
    finally:
        Plan.fault = None
