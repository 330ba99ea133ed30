"""The scan classes as classes: the options of every `execute` as a caller reads them, the
declaration they come from, and the operations a subclass or a patch replaces."""

import inspect
import logging
import os
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.config import load_config
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import (
    AccuracyMetricScan,
    ConceptDriftMetricScan,
    DatasetDuplicateRowScan,
    DemographicLeakageScan,
    DistributionChangeMetricScan,
    DriftMetricScan,
    MissingDataScan,
    MissingUnknownFeatureCategoryScan,
    OutlierScan,
    SparsityScan,
    TargetDriftMetricScan,
    TargetLeakageScan,
)
from pellar_navlet.core.snapshots.snapshot_scans.abstract_scan import AbstractSnapshotScan
from pellar_navlet.core.snapshots.snapshot_scans.leakage_scans import AbstractSnapshotLeakageScan

LEAKAGE = ("leakage_threshold=0.9, continuous_continuous_measure='pearsons', categorical_categorical_measure="
           "'cramersv', categorical_continuous_measure='rankbiserial', binary_continuous_measure='pointbiserial', "
           "issue_storage_limit=10000")

# What a caller reads of each scan's execute; the scans below take their options from their
# own native declaration.
DECLARED = [
    (MissingDataScan, "(*, snapshot, threshold=0.6, features=None, **kwargs)"),
    (SparsityScan, "(*, snapshot, threshold=0.9, **kwargs)"),
    (OutlierScan, "(*, snapshot, threshold=3.0, features=None, **kwargs)"),
    (MissingUnknownFeatureCategoryScan, "(*, snapshot, features=None, **kwargs)"),
    (DatasetDuplicateRowScan, "(*, snapshot, features=None, issue_storage_limit=10000, **kwargs)"),
    (DriftMetricScan, "(*, snapshot, thresholds=None, drift_measures=None, ignore_lower_threshold=None, "
                      "ignore_upper_threshold=None, features=None, issue_storage_limit=10000, **kwargs)"),
    (TargetDriftMetricScan, "(*, snapshot, thresholds=None, drift_measures=None, ignore_lower_threshold=None, "
                            "ignore_upper_threshold=None, issue_storage_limit=10000, **kwargs)"),
    (ConceptDriftMetricScan, "(*, snapshot, thresholds=None, concept_drift_measures=None, "
                             "ignore_lower_threshold=None, ignore_upper_threshold=None, issue_storage_limit=10000, "
                             "number_of_bins=10, **kwargs)"),
    (TargetLeakageScan, f"(*, snapshot, {LEAKAGE})"),
    (DemographicLeakageScan, f"(*, snapshot, {LEAKAGE})"),
]


def native_declaration(scan):
    """The parameter names of the native function behind a scan's execute, from nanobind."""
    function = vars(scan)["execute"].__func__.__wrapped__
    declaration = function.__nb_signature__[0][0]
    inside = declaration[declaration.index("(") + 1:declaration.rindex(") ->")]
    return [part.split(":")[0].split("=")[0].strip() for part in inside.split(", ")]


class TestDeclaredOptions:
    @pytest.mark.parametrize("scan, shown", DECLARED, ids=[scan.__name__ for scan, _ in DECLARED])
    def test_execute_shows_the_native_declaration(self, scan, shown):
        assert str(inspect.signature(scan.execute)) == shown
        names = ["cls"] + [("**" if p.kind is p.VAR_KEYWORD else "") + p.name
                           for p in inspect.signature(scan.execute).parameters.values()]
        assert native_declaration(scan) == names[:1] + ["*"] + names[1:]

    def test_class_operations_see_the_class_and_static_ones_are_plain_functions(self):
        for scan in (SparsityScan, AccuracyMetricScan, DriftMetricScan, TargetLeakageScan):
            for name in ("execute", "get_scan_type", "get_scan_name", "get_description", "get_scan_parameters"):
                assert isinstance(vars(scan)[name], classmethod), (scan, name)
        assert type(vars(AccuracyMetricScan)["test_metrics"]).__name__ == "nb_func"
        assert type(vars(SparsityScan)["calculate_sparsity_density"]).__name__ == "nb_func"
        assert "scan" in vars(AbstractSnapshotScan) and "validate_correlation_measures" in vars(
            AbstractSnapshotLeakageScan)

    def test_a_configuration_section_fills_a_declared_option(self, write_config, make_snapshot):
        frame = pd.DataFrame({"a": [0.0, 0.0, 0.0, 1.0]})
        snapshot = make_snapshot(dataset=dataset_of(frame))
        snapshot.name = "s"
        load_config(write_config("scans.json", {"scan_sparsity": {"threshold": 0.5}}))
        filled = SparsityScan.execute(snapshot=snapshot)
        assert filled.aggregate_issues[0].threshold == (0, 0.5) and len(filled.issues) == 1
        assert SparsityScan.execute(snapshot=snapshot, threshold=0.9).issues == []

    @pytest.mark.parametrize("scan", [TargetLeakageScan, DemographicLeakageScan])
    def test_an_unknown_option_of_a_scan_without_further_options_is_refused_by_name(self, scan, make_snapshot):
        with pytest.raises(TypeError, match=r"^execute\(\) got an unexpected keyword argument 'leakage_treshold'; "
                                            r"the options that exist are: 'binary_continuous_measure', .*'leakage_threshold', 'snapshot'.$"):
            scan.execute(snapshot=make_snapshot(), leakage_treshold=0.5)


# Calls of execute that its declaration refuses, whose arguments the configured call bound:
# the refusal is the declaration's own.
REFUSED = [
    (MissingDataScan, {"threshold": None}, r"^execute\(\): incompatible function arguments"),
    (SparsityScan, {}, r"^execute\(\): incompatible function arguments"),
    (OutlierScan, {"threshold": None}, r"^execute\(\): incompatible function arguments"),
    (TargetLeakageScan, {"leakage_threshold": None, "snapshot": None}, r"^execute\(\): incompatible function"),
    (DriftMetricScan, {"snapshot": None}, r"^execute\(\): incompatible function arguments"),
    (ConceptDriftMetricScan, {}, r"^execute\(\): incompatible function arguments"),
]


class TestBoundOnce:
    @pytest.mark.parametrize("scan, options, refusal", REFUSED, ids=[scan.__name__ for scan, _, _ in REFUSED])
    def test_a_call_the_declaration_refuses_is_refused_with_its_message(self, scan, options, refusal):
        with pytest.raises(TypeError, match=refusal):
            scan.execute(**options)

    def test_options_reach_the_scan_as_given_filled_or_declared_and_further_ones_are_taken(
            self, bus, make_snapshot, write_config):
        frame = pd.DataFrame({"a": [0.0, 0.0, 0.0, 50.0] + [0.0] * 20, "b": [1.0] * 24})
        snapshot = make_snapshot(dataset=dataset_of(frame))
        snapshot.name = "s"
        assert [i.feature for i in OutlierScan.execute(snapshot=snapshot, unknown_option=1).issues] == ["a"]
        assert OutlierScan.execute(snapshot=snapshot, threshold=10.0).issues == []
        load_config(write_config("scans.json", {"outlier_scan": {"threshold": 10.0, "features": ["b"]}}))
        filled = OutlierScan.execute(snapshot=snapshot)
        assert filled.issues == [] and {a.threshold for a in filled.aggregate_issues} == {(0, 10.0)}


def dataset_of(frame):
    target = pd.Series(np.zeros(len(frame)), name="t")
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                               categorical_features=[], continuous_features=list(frame.columns), target_name="t",
                               target_categorical=False, name="quality")


class TestReplacedOperations:
    def test_a_subclass_replaces_the_calculation_and_the_name_its_execute_reads(self, bus, make_snapshot, caplog):
        class Halved(SparsityScan):
            SCAN_NAME = "halved_sparsity"

            @staticmethod
            def calculate_sparsity_density(snapshot):
                return 0.95

        snapshot = make_snapshot(dataset=dataset_of(pd.DataFrame({"a": [1.0, 2.0]})))
        snapshot.name = "s"
        caplog.set_level(logging.INFO, logger="scan_sparsity")
        _, issues, _ = Halved.scan(snapshot=snapshot, threshold=0.9)
        assert list(issues["name"]) == ["sparsity_density_above_threshold"]
        assert Halved.get_scan_name() == "halved_sparsity" and SparsityScan.get_scan_name() == "scan_sparsity"
        assert "Sparsity density = 0.95" in [r.getMessage() for r in caplog.records]
        assert SparsityScan.execute(snapshot=snapshot, threshold=0.9).issues == []

    def test_a_patched_class_operation_is_called_by_the_scan(self, bus, make_snapshot, monkeypatch):
        monkeypatch.setattr(OutlierScan, "DEFAULT_OUTLIER_THRESHOLD", 2.5)
        assert OutlierScan.get_scan_parameters() == {"threshold": 2.5, "features": None}
        monkeypatch.setattr(SparsityScan, "get_scan_name", classmethod(lambda cls: "patched"))
        snapshot = make_snapshot(dataset=dataset_of(pd.DataFrame({"a": [0.0, 1.0]})))
        snapshot.name = "s"
        SparsityScan.scan(snapshot=snapshot)
        assert bus.events[-1][1][3] == "patched"

    def test_the_per_feature_scans_keep_options_left_out_apart_from_defaults_given(self):
        shown = str(inspect.signature(DistributionChangeMetricScan.execute))
        assert shown.startswith("(*, snapshot, thresholds=None, ignore_lower_threshold=False, "
                                "ignore_upper_threshold=True, features, metric_filter=None")


def test_a_snapshot_runs_the_native_scan_until_its_public_module_is_loaded_and_then_reads_it(tmp_path):
    script = textwrap.dedent("""
        import sys
        import pandas as pd
        from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
        from pellar_navlet.core.projects import open as open_project

        def public_modules():
            return {name for name in sys.modules
                    if name.startswith("pellar_navlet.") and not name.startswith("pellar_navlet._native")}

        public = "pellar_navlet.core.snapshots.snapshot_scans.sparsity_scans"
        frame = pd.DataFrame({"a": [0.0, 1.0, 0.0, 2.0] * 10, "y": [0, 1, 0, 1] * 10})
        dataset = SimpleDatasetBuilder.dataset(features=frame, label="y", name="d")
        snapshot = open_project("p").snapshots.create(name="s", dataset=dataset, comparison_dataset=dataset,
                                                      model=None)
        loaded = public_modules()
        _, issues, _ = snapshot.scan_sparsity(threshold=0.1)
        assert list(issues["name"]) == ["sparsity_density_above_threshold"]
        for scan in ("scan_concept_drift_metrics", "scan_distribution_change", "scan_drift_metrics",
                     "scan_categorical_data_metrics", "scan_duplicate_rows", "scan_target_leakage"):
            getattr(snapshot, scan)()
        assert public_modules() == loaded and public not in loaded

        import pellar_navlet.core.snapshots.snapshot_scans.sparsity_scans as module

        class Stand:
            @classmethod
            def scan(cls, **kwargs):
                return ("replaced", kwargs["threshold"])

        module.SparsityScan = Stand
        assert snapshot.scan_sparsity() == ("replaced", 0.9)
    """)
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path))
    subprocess.run([sys.executable, "-c", script], env=env, check=True, cwd=tmp_path)
