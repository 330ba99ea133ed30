"""Snapshots on a real library database file: creation and read-back, the manager's look-ups,
the scan operations' declared options, the refusals before any scan row, and a failing
pipeline scan stored FAILED."""

import inspect
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.inspection import permutation_importance

import pellar_navlet.core.pipelines.identify_rca_drift_pipeline as rca_drift_module
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.config import pellar_config, pellar_pipeline_details
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.db.events import Events, register_handler
from pellar_navlet.core.issues import Issue, IssueAggregate, Segment
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.step import Step
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshot_stage import SnapshotStage, SnapshotStatus
from pellar_navlet.core.snapshots import (
    EmbeddingsSnapshot,
    RecommenderSnapshot,
    Snapshot,
    TimeseriesSnapshot,
)
from pellar_navlet.core.snapshots.snapshots import output_to_dataframe

from project_records import churn_frame, rows


@pytest.fixture
def project(library_file):
    return open_project("snapshots")


@pytest.fixture
def datasets():
    return (SimpleDatasetBuilder.dataset(features=churn_frame(), label="churned", name="reference"),
            SimpleDatasetBuilder.dataset(features=churn_frame(shift=2.0, seed=1), label="churned", name="current"))


def fitted_model(dataset):
    classifier = RandomForestClassifier(n_estimators=5, random_state=0)
    classifier.fit(dataset.features_training, dataset.target_training)
    return Model(model_architecture=classifier, model_fitted=classifier)


def scans(library_file):
    return rows(library_file, "scan")


class TestSnapshotRecord:
    def test_create_stores_and_reads_back(self, library_file, project, datasets):
        reference, current = datasets
        created = project.snapshots.create(name="base", dataset=reference, comparison_dataset=current, model=None,
                                           stage=SnapshotStage.PRODUCTION, status=SnapshotStatus.FINAL,
                                           significant_features=["a,b", "c"])
        stored = rows(library_file, "snapshot")
        assert [(r["id"], r["name"], r["stage"], r["status"]) for r in stored] == [
            (created.id, "base", "PRODUCTION", "FINAL")]
        back = project.snapshots.get_by_id(created.id)
        assert back == created and hash(back) == hash(created) and back is not created
        assert back.dataset is None and back.model is None and back.stage is SnapshotStage.PRODUCTION
        assert back.significant_features == ["a,b", "c"]
        assert project.snapshots.get_by_name("base") == created
        assert project.snapshots.get_all() == [created]
        assert project.snapshots.get_by_id("absent") is None and project.snapshots.get_by_name("absent") is None

    def test_look_ups_stay_within_the_managers_project(self, library_file, project, datasets):
        other = open_project("other")
        theirs = other.snapshots.create(name="shared", dataset=datasets[0], model=None)
        assert project.snapshots.get_by_id(theirs.id) is None
        assert project.snapshots.get_by_name("shared") is None and project.snapshots.get_all() == []

    def test_identity_defaults_and_text_form(self, library_file, project, datasets):
        one = Snapshot("1", "n", None, None, project, None)
        two = Snapshot(id="1", name="m", dataset=None, model=None, project=project, comparison_dataset=None)
        assert one == two and one != "1" and one.store is not two.store
        one.significant_features.append("x")
        assert two.significant_features == [] and one.stage is SnapshotStage.PRE_PRODUCTION
        assert one.status is SnapshotStatus.INITIAL and rows(library_file, "snapshot") == []
        assert repr(one).startswith("Snapshot(id='1', name='n', dataset=None, model=None, project=<PELLAR:Project [")
        new = project.snapshots.create(name="new", dataset=datasets[0], model=None)
        new.id = None
        assert new != new
        with pytest.raises(TypeError):
            Snapshot("1", "n", None, None, project)
        assert Snapshot.from_json({"id": "j", "name": "n", "stage": 0, "status": "x", "significant_features": "a,b",
                                   "pipeline_id": None, "run_id": None}, project).significant_features == ["a", "b"]
        with pytest.raises(KeyError, match="run_id"):
            Snapshot.from_json({"id": "j", "name": "n", "stage": 0, "status": 0, "significant_features": "",
                                "pipeline_id": None}, project)

    def test_create_takes_names_only_and_checks_further_fields(self, library_file, project, datasets):
        with pytest.raises(TypeError):
            project.snapshots.create("n", datasets[0], None)
        for bad in ({"run_id": "r"}, {"colour": 1}):
            with pytest.raises(TypeError):
                project.snapshots.create(name="n", dataset=datasets[0], model=None, **bad)
        assert rows(library_file, "snapshot") == []

    def test_create_takes_pipeline_details_from_an_open_block(self, library_file, project, datasets):
        with pellar_pipeline_details("etl", "run-1"):
            inside = project.snapshots.create(name="a", dataset=datasets[0], model=None, pipeline_id="mine")
        outside = project.snapshots.create(name="b", dataset=datasets[0], model=None)
        assert (inside.pipeline_id, inside.run_id) == ("mine", "run-1")
        assert (outside.pipeline_id, outside.run_id) == (None, None)

    def test_ranking_matches_scikit_learns_permutation_importance(self, library_file, project, datasets):
        reference, _ = datasets
        model = Model(model_architecture=RandomForestClassifier(n_estimators=20, random_state=0))
        snapshot = project.snapshots.create(name="ranked", dataset=reference, model=model,
                                            enable_significance_calculation=True)
        assert model.model_fitted is not None
        expected = permutation_importance(model, reference.features_validation, reference.target_validation,
                                          n_repeats=30, random_state=0).importances_mean.argsort()[::-1]
        names = list(reference.feature_names)
        assert snapshot.significant_features == [names[i] for i in expected]
        assert rows(library_file, "snapshot")[0]["significant_features"] == ",".join(snapshot.significant_features)

    def test_get_all_scans_without_an_id_reads_nothing(self, project):
        unsaved = Snapshot("x", "n", None, None, project, None)
        unsaved.id = None
        assert unsaved.get_all_scans() == []


class TestScanOperations:
    def test_every_operation_is_found_by_name_with_its_declared_options(self, project, datasets):
        snapshot = project.snapshots.create(name="ops", dataset=datasets[0], model=None)
        for name in ["scan_accuracy_metrics", "scan_bias_metrics", "scan_drift_metrics", "scan_target_drift_metrics",
                     "scan_concept_drift_metrics", "scan_target_leakage", "scan_demographic_leakage", "scan_sparsity",
                     "scan_outliers", "scan_missing_data", "unknown_missing_categories_scan",
                     "scan_distribution_change", "scan_categorical_data_metrics", "scan_mixed_datatypes",
                     "scan_duplicate_rows", "scan_bias_sources", "scan_accuracy_metrics_rca", "scan_bias_metrics_rca",
                     "scan_drift_metrics_rca", "scan_target_drift_metrics_rca", "scan_concept_drift_metrics_rca",
                     "scan_leakage", "scan_target_leakage_comparison", "scan_data_issues", "get_validator",
                     "scan_expectations", "scan_data_changes", "scan_fingerprints", "get_all_scans"]:
            assert hasattr(snapshot, name), name
        assert Snapshot.scan_accuracy_metrics.__name__ == "scan_accuracy_metrics"
        assert Snapshot.scan_bias_sources.__doc__ == "Run the internal pipelines"

    @pytest.mark.parametrize("call, message", [
        (lambda s: s.scan_bias_metrics(), "missing 1 required argument: 'thresholds'"),
        (lambda s: s.scan_sparsity(colour=1), "unexpected keyword argument 'colour'"),
        (lambda s: s.scan_expectations(None), "positional"),
    ])
    def test_declaration_refusals_open_no_scan(self, library_file, project, datasets, call, message):
        snapshot = project.snapshots.create(name="refused", dataset=datasets[0], model=None)
        with pytest.raises(TypeError, match=message):
            call(snapshot)
        assert scans(library_file) == []

    @pytest.mark.parametrize("operation, positional", [
        ("scan_expectations", (None,)),
        ("scan_expectations", ({"expectation_type": "expect_column_to_exist"}, None)),
    ])
    def test_keyword_only_options_refuse_positional_arguments_as_python_does(self, library_file, project, datasets,
                                                                           operation, positional):
        snapshot = project.snapshots.create(name="named only", dataset=datasets[0], model=None)
        declared = getattr(Snapshot, operation)
        assert all(parameter.kind is inspect.Parameter.KEYWORD_ONLY
                   for name, parameter in inspect.signature(declared).parameters.items() if name != "self")
        # Python's own refusal, from a plain function with the same signature.
        namespace = {}
        exec(f"def {operation}{inspect.signature(declared).replace(return_annotation=inspect.Signature.empty)}: "
             "pass", namespace)
        with pytest.raises(TypeError) as expected:
            namespace[operation](snapshot, *positional)
        with pytest.raises(TypeError) as raised:
            getattr(snapshot, operation)(*positional)
        assert str(raised.value) == str(expected.value)
        assert scans(library_file) == []

    def test_configuration_sections_fill_left_out_options(self, library_file, project, datasets, write_config):
        snapshot = project.snapshots.create(name="configured", dataset=datasets[0], model=None)
        seen = []

        def record(*args):
            seen.append(args)

        register_handler(Events.SCAN_STARTED, record)
        path = write_config("pellar.json", {"scan_outliers": {"threshold": 2.5},
                                            "scan_accuracy_metrics": {"extras": {"colour": 1}}})
        with pellar_config(path):
            snapshot.scan_outliers()
            from pellar_navlet.core import config
            assert config._current_overriden_config["scan_outliers"]["threshold"] == 2.5
            snapshot.scan_outliers(threshold=4.0)
            assert config._current_overriden_config["scan_outliers"]["threshold"] == 4.0
        assert [r["status"] for r in scans(library_file)] == ["COMPLETED", "COMPLETED"]
        assert [s[2].value for s in seen] == ["OUTLIER", "OUTLIER"]

    @pytest.mark.parametrize("operation", ["scan_accuracy_metrics", "scan_drift_metrics", "scan_target_drift_metrics",
                                           "scan_concept_drift_metrics"])
    def test_a_misspelt_option_is_refused_and_declared_ones_reach_the_scan(self, library_file, project, datasets,
                                                                         monkeypatch, operation):
        import pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan as drift_module
        reference, current = datasets
        snapshot = project.snapshots.create(name="options", dataset=reference, comparison_dataset=current,
                                            model=fitted_model(reference))
        with pytest.raises(TypeError, match=rf"^{operation}\(\) got an unexpected keyword argument 'tresholds'; "
                                            r"the options that exist are: .*'thresholds'"):
            getattr(snapshot, operation)(tresholds={})
        assert scans(library_file) == []
        received = {}

        class Stand:
            @classmethod
            def scan(cls, **kwargs):
                received.update(kwargs)
                return "answered"

        monkeypatch.setattr(drift_module, "DriftMetricScan", Stand)
        assert snapshot.scan_drift_metrics(features="tenure") == "answered"
        assert received["features"] == ["tenure"] and received["snapshot"] is snapshot
        assert received["ignore_lower_threshold"] is None


class TestPipelineScans:
    def test_the_comparison_leakage_scan_runs_both_datasets(self, library_file, project, datasets):
        reference, current = datasets
        snapshot = project.snapshots.create(name="wired", dataset=reference, comparison_dataset=current, model=None)
        segments, issues, aggregates = snapshot.scan_target_leakage_comparison()
        assert list(aggregates["name"]) == ["target_leakage_comparison_issue"]
        assert len(segments) == 1 and set(issues.get("name", [])) <= {"target_leakage_comparison_issue"}
        assert [s["status"] for s in scans(library_file)] == ["COMPLETED"]

    def test_checks_before_the_start_event_keep_their_messages(self, library_file, project, datasets):
        reference, _ = datasets
        plain = project.snapshots.create(name="plain", dataset=reference, model=None)
        cases = [
            (plain.scan_accuracy_metrics_rca, ValueError,
             "Unable to scan for accuracy issues on this snapshot as it has no model and the dataset has no predictions."),
            (plain.scan_bias_metrics_rca, ValueError,
             "The snapshot (class <class 'pellar_navlet.core.datasets.pandas.simple_pandas_dataset.SimplePandasDataset'>) "
             "does  not contain an appropriate dataset for this scan."),
            (plain.scan_bias_sources, ValueError, "does  not contain an appropriate dataset for this scan."),
            (plain.scan_leakage, ValueError, "does  not contain an appropriate dataset for this scan."),
            (plain.scan_concept_drift_metrics_rca, ValueError,
             "Unable to run RCA on concept drift scan on a snapshot  that does not have two datasets"),
            (plain.scan_target_leakage_comparison, ValueError, "The comparison leakage scan requires two datasets"),
            (lambda: plain.scan_target_leakage_comparison(categorical_categorical_measure="nope"), ValueError,
             'Unable to find categorical/categorical correlation measure "nope"'),
        ]
        for call, kind, message in cases:
            with pytest.raises(kind) as raised:
                call()
            assert message in str(raised.value)
        assert scans(library_file) == []

    def test_a_pipeline_failing_mid_way_is_stored_failed(self, library_file, project, datasets, monkeypatch):
        reference, current = datasets
        snapshot = project.snapshots.create(name="frame", dataset=reference, comparison_dataset=current, model=None,
                                            significant_features=["tenure"])
        built = []

        class Breaks(Step):
            def execute(self, log, pipeline, **kwargs):
                raise RuntimeError("the step broke")

        class Finds(Step):
            def execute(self, log, pipeline, **kwargs):
                pipeline.add_segment(Segment("all", "", [], set()))
                pipeline.add_issue(Issue("drifted", "tenure", "all", threshold=(0.0, 0.2), measure_value=0.5))
                aggregate = IssueAggregate("drifted")
                pipeline.add_aggregate_issue(aggregate)

        class StandIn(Pipeline):
            def __init__(self, **kwargs):
                built.append(kwargs)
                super().__init__(steps=[Breaks() if kwargs.get("colour") else Finds()])

        monkeypatch.setattr(rca_drift_module, "IdentifyFeatureDriftIssuesRCA", StandIn)
        segments, issues, aggregates = snapshot.scan_drift_metrics_rca(drift_measures=["psi"])
        assert list(issues["feature"]) == ["tenure"] and list(segments.columns)[0] == "name"
        assert built[0]["features"] == ["tenure"] and [m.__name__ for m in built[0]["drift_measures"]] == ["psi"]
        assert (built[0]["threshold_lower"], built[0]["threshold_upper"]) == (0.0, 0.2)
        with pytest.raises(RuntimeError, match="the step broke"):
            snapshot.scan_drift_metrics_rca(colour=1)
        # an unknown measure is refused before the scan is recorded
        with pytest.raises(ValueError, match="^Unknown drift measure 'unknown' for scan_drift_metrics_rca; the drift "
                                             "measures that exist are: 'jensen_shannon', 'kolmogorov_smirnov', 'psi'."):
            snapshot.scan_drift_metrics_rca(drift_measures=["unknown"])
        with pytest.raises(RuntimeError, match="the step broke"):
            snapshot.scan_drift_metrics_rca(colour=2)
        stored = scans(library_file)
        assert [(s["name"], s["status"], s["end_time"] is not None) for s in stored] == [
            ("Scan 1", "COMPLETED", True), ("Scan 2", "FAILED", True), ("Scan 3", "FAILED", True)]
        assert [t["name"] for t in rows(library_file, "scantype")] == ["DRIFT METRICS RCA"]
        assert [i["feature"] for i in rows(library_file, "issue")] == ["tenure"]
        back = snapshot.get_all_scans()
        assert [s.status.value for s in back] == ["completed", "failed", "failed"]
        assert back[0].type == "DRIFT METRICS RCA" and back[0].issues[0].feature == "tenure"


class TestOutputToDataframe:
    def test_cells_keep_their_values_measures_show_their_names_and_empty_lists_keep_their_columns(self):
        def measure():
            return 0

        issue = Issue("i", "f", "all", measure=measure, threshold=(0.0, 1.0), measure_value=0.5)
        aggregate = IssueAggregate("i", features={"f"})
        segments, issues, aggregates = output_to_dataframe(([], [issue], [aggregate]))
        assert segments.shape == (0, 9) and list(segments.columns)[:2] == ["name", "business_rule"]
        assert list(issues.columns) == ["name", "feature", "segment", "measure", "measure_value", "metric",
                                        "metric_value", "threshold", "value", "record", "error_overview",
                                        "impact_analysis", "recommended_actions", "potential_causes"]
        assert issues.loc[0, "threshold"] == (0.0, 1.0) and issues.loc[0, "measure"] == "measure"
        assert aggregates.loc[0, "features"] == {"f"}
        assert output_to_dataframe((segments, issues, aggregates))[1].equals(issues)


class TestValidator:
    def test_the_validator_of_a_snapshot_is_the_bridges_cached_one(self, library_file, project, datasets):
        pytest.importorskip("great_expectations")
        snapshot = project.snapshots.create(name="ge", dataset=datasets[0], model=None)
        validator = snapshot.get_validator()
        assert snapshot.get_validator() is validator
        assert validator.expectation_suite_name == "pellar-expectations"
        assert scans(library_file) == []


class TestDomainKinds:
    def test_managers_make_unstored_snapshots_with_their_own_stores(self, library_file, project):
        embeddings = project.embeddings_snapshots.create(name="e", dataset=None)
        series = project.timeseries_snapshots.create(name="t", dataset=None)
        other = project.timeseries_snapshots.create(name="t2", dataset=None)
        with pellar_pipeline_details("etl", "r1"):
            recommender = project.recommender_snapshots.create(name="r", dataset=None, pipeline_id="mine",
                                                               status=SnapshotStatus.FINAL)
        assert (recommender.pipeline_id, recommender.run_id, recommender.status) == ("mine", "r1", SnapshotStatus.FINAL)
        assert embeddings.id is None and embeddings != embeddings and series.store is not other.store
        assert rows(library_file, "snapshot") == []
        a = EmbeddingsSnapshot.from_json({"id": "1", "name": "a", "status": 0, "pipeline_id": None, "run_id": None}, project)
        b = RecommenderSnapshot.from_json({"id": "1", "name": "b", "status": 0, "pipeline_id": None, "run_id": None}, project)
        assert a == EmbeddingsSnapshot(project, "1", "x", None, None, None, None) and a != b and a.status == 0
        assert TimeseriesSnapshot.from_json({"id": "1", "name": "t", "status": 0, "pipeline_id": None, "run_id": None},
                                            project) != a

    def test_their_scans_wait_for_their_pipelines(self, library_file, project):
        embeddings = project.embeddings_snapshots.create(name="e", dataset=None)
        with pytest.raises(ValueError, match="needs a comparison dataset"):
            embeddings.scan_drift_metrics()
        with pytest.raises(AttributeError, match="embedding_values"):
            project.embeddings_snapshots.create(name="e", dataset=1, comparison_dataset=2).scan_drift_metrics()
        # The recommender and time-series pipelines exist: a missing dataset fails in them.
        with pytest.raises(AttributeError, match="user_identifier"):
            project.recommender_snapshots.create(name="r", dataset=None).scan_accuracy_metrics()
        with pytest.raises(AttributeError, match="data"):
            project.timeseries_snapshots.create(name="t", dataset=None).scan_timeseries_metrics()

    def test_the_recommender_and_time_series_scans_run_their_pipelines(self, library_file, project):
        rng = np.random.default_rng(3)

        class Recommendations:
            """Stands in for a recommender dataset: the members the pipeline reads."""
            user_identifier, item_identifier = "user_id", "item_id"

            def __init__(self, frame, item_metadata):
                self.recommendation_scores = frame[["user_id", "item_id", "score"]]
                self.engagement_scores = frame[["user_id", "item_id", "rating"]]
                self.item_metadata = item_metadata

        # 10^5 rows: most users with ten scored items, some with two.
        users = np.concatenate([np.repeat(np.arange(9_000), 10), np.repeat(np.arange(9_000, 14_000), 2)])
        frame = pd.DataFrame({"user_id": users, "item_id": rng.integers(0, 2_000, len(users)),
                              "score": rng.random(len(users)) * 5, "rating": rng.random(len(users)) * 5})
        meta = pd.DataFrame({"item_id": range(2_000), "a": rng.random(2_000), "b": rng.random(2_000)})
        snapshot = project.recommender_snapshots.create(name="r", dataset=Recommendations(frame, meta))
        segments, issues, aggregates = snapshot.scan_accuracy_metrics()
        assert {"precision_below_threshold", "mae_above_threshold"} <= set(issues["name"])
        assert [scan["status"] for scan in scans(library_file)] == ["COMPLETED"]

        class Series:
            """Stands in for a time-series dataset: its values in `data`, without predictions."""

            def __init__(self, data):
                self.data = data

        # A daily series with a weekly cycle, a level shift at day 200 and three outliers; the
        # days after the shift are the comparison series.
        values = 10 + 3 * np.sin(np.arange(365) * 2 * np.pi / 7) + rng.normal(size=365) * 0.5
        values[200:] += 5
        values[[50, 120, 300]] += [15, -12, 18]
        daily = pd.Series(values, index=pd.date_range("2024-01-01", periods=365, freq="D"))
        series = project.timeseries_snapshots.create(name="t", dataset=Series(daily[:200]),
                                                     comparison_dataset=Series(daily[200:]))
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            segments, issues, aggregates = series.scan_timeseries_metrics()
        assert {"seasonality_ratio_above_threshold", "num_of_outliers_above_threshold", "ks_pvalue_below_threshold",
                "t_pvalue_below_threshold"} <= set(issues["name"])


class TestWiredFlows:
    """The flows of operations whose pipelines are still stand-ins, run with stand-ins of the test's own."""

    def test_target_leakage_comparison_reports_what_only_the_base_leaks(self, library_file, project, datasets,
                                                                          monkeypatch):
        import pellar_navlet.core.pipelines.identify_pipeline as identify_module
        reference, current = datasets
        snapshot = project.snapshots.create(name="leak", dataset=reference, comparison_dataset=current, model=None)
        built = []

        class Leaks(Step):
            def execute(self, log, pipeline, **kwargs):
                leaking = ["tenure", "charges"] if pipeline.store.dataset is reference else ["charges"]
                pipeline.add_segment(Segment("all", "", [], set()))
                for feature in leaking:
                    for segment in ("s1", "s2"):
                        pipeline.add_issue(Issue("target_leakage", feature, segment, threshold=(0.0, 0.9)))

        class StandIn(Pipeline):
            def __init__(self, **kwargs):
                built.append(kwargs)
                super().__init__(steps=[Leaks()])

        monkeypatch.setattr(identify_module, "IdentifyTargetLeakagePipeline", StandIn)
        _, issues, aggregates = snapshot.scan_target_leakage_comparison(leakage_threshold=0.8)
        assert list(issues["name"]) == ["target_leakage_comparison_issue"] * 2
        assert list(issues["feature"]) == ["tenure", "tenure"] and list(issues["segment"]) == ["s1", "s2"]
        assert aggregates.loc[0, "issues_found"] == 2 and aggregates.loc[0, "total_issues_tested"] == 4
        assert aggregates.loc[0, "threshold"] == (0.0, 0.8)
        assert built[0]["group_threshold"] == reference.number_of_training_samples * 0.02
        assert built[0]["cont_cont_measure"].__name__ == "pearsons" and built[0]["nr_groups"] == 1
        assert [s["status"] for s in scans(library_file)] == ["COMPLETED"]
        assert [t["name"] for t in rows(library_file, "scantype")] == ["LEAKAGE SOURCES"]

    def test_bias_sources_runs_the_baseline_then_the_debias_pipeline(self, library_file, project, monkeypatch):
        import pellar_navlet.core.pipelines.debias_pipeline as debias_module
        import pellar_navlet.core.pipelines.identify_pipeline as identify_module
        frame = churn_frame()
        frame["group"] = (frame.noise > 0).astype(int)
        params = BiasParams(protected="group", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                            negative_outcome_label=0)
        dataset = BiasDatasetBuilder.dataset(features=frame, label="churned", bias_params=params)
        snapshot = project.snapshots.create(name="bias", dataset=dataset, model=fitted_model(dataset),
                                            bias_params=params)
        seen = {}

        class Finds(Step):
            def execute(self, log, pipeline, **kwargs):
                seen["dataset"] = pipeline.store.dataset
                pipeline.add_issue(Issue("bias_source", "tenure", "all", threshold=(0.0, 0.4)))

        class Identify(Pipeline):
            def __init__(self, **kwargs):
                seen["identify"] = kwargs
                super().__init__(steps=[Finds()])

        class Debias(Pipeline):
            def __init__(self, data_pipeline=None, identify_pipeline=None, **kwargs):
                seen["debias"] = kwargs
                super().__init__(steps=[identify_pipeline], store=data_pipeline.store)

        monkeypatch.setattr(identify_module, "IdentifyBiasSources", Identify)
        monkeypatch.setattr(debias_module, "DebiasPipeline", Debias)
        _, issues, _ = snapshot.scan_bias_sources(nr_groups=5)
        assert list(issues["name"]) == ["bias_source"] and seen["dataset"] is dataset
        assert seen["identify"]["nr_groups"] == 5 and seen["identify"]["group_def"] == ["unsupervised"]
        assert [m.__name__ for m in seen["identify"]["fit_metrics"]] == ["accuracy", "equal_opportunity"]
        assert seen["identify"]["min_cluster_size"] == dataset.number_of_training_samples * 0.02
        assert [s["status"] for s in scans(library_file)] == ["COMPLETED"]
        # A measure name that does not exist is refused before the scan starts.
        with pytest.raises(ValueError, match="^Unable to find continuous/continuous correlation  measure \"x\"; the "):
            snapshot.scan_bias_sources(continuous_continuous_measure="x")
        assert [s["status"] for s in scans(library_file)] == ["COMPLETED"]


class TestMoreChecks:
    def test_checks_on_backends_bias_datasets_and_training_rows(self, library_file, project):
        from types import SimpleNamespace

        from pellar_navlet.core.datasets.backend import DataBackend
        spark_like = SimpleNamespace(data_backend=DataBackend.SPARK)
        remote = Snapshot("r", "remote", spark_like, None, project, spark_like)
        frame = churn_frame(rows=100)
        frame["group"] = (frame.noise > 0).astype(int)
        params = BiasParams(protected="group", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                            negative_outcome_label=0)
        fair = project.snapshots.create(name="fair", model=None, bias_params=params,
                                        dataset=BiasDatasetBuilder.dataset(features=frame, label="churned",
                                                                           bias_params=params))
        cases = [
            (remote.scan_concept_drift_metrics_rca, NotImplementedError,
             "scan_concept_drift_metrics_rca not implemented for DataBackend.SPARK backend."),
            (remote.scan_bias_sources, NotImplementedError, "scan_bias_sources not implemented for DataBackend.SPARK backend."),
            (remote.scan_leakage, NotImplementedError, "scan_leakage not implemented for DataBackend.SPARK backend."),
            (remote.scan_target_leakage_comparison, NotImplementedError,
             "scan_target_leakage not implemented for DataBackend.SPARK backend."),
            (fair.scan_bias_metrics_rca, ValueError,
             "Unable to scan for bias issues on this snapshot as it has no model and the dataset has no predictions."),
            (Snapshot("n", "no data", None, None, project, fair.dataset).scan_data_issues, ValueError,
             "scan_data_issues scans the snapshot's dataset, and the snapshot 'no data' holds none: a snapshot read "
             "back from the library database (snapshots.get_all, get_by_id, get_by_name) keeps its records and "
             "scans, not its datasets or model. Create a snapshot with its dataset "
             "(project.snapshots.create(name=..., dataset=...)) to scan it."),
        ]
        # The scans that read pandas columns refuse a Spark dataset, or a Spark comparison dataset.
        half = Snapshot("h", "half", fair.dataset, None, project, spark_like)
        for snapshot, name in [(remote, "scan_mixed_datatypes"), (remote, "scan_distribution_change"),
                               (remote, "scan_concept_drift_metrics"), (remote, "scan_target_leakage"),
                               (remote, "scan_demographic_leakage"), (half, "scan_distribution_change")]:
            cases.append((getattr(snapshot, name), NotImplementedError,
                          f"{name} runs on pandas datasets only, and this snapshot holds a spark dataset; "
                          "build pandas datasets of the same rows (toPandas() of each split) to run it."))
        for call, kind, message in cases:
            with pytest.raises(kind) as raised:
                call()
            assert str(raised.value) == message
        assert scans(library_file) == []

    def test_the_package_exports_and_the_stage_enumerations(self):
        import pellar_navlet.core.snapshots as package
        from pellar_navlet.core.snapshots import snapshots as module
        assert package.__all__ == ["SnapshotStage", "SnapshotStatus", "SnapshotManager", "Snapshot",
                                   "RecommenderSnapshotManager", "RecommenderSnapshot", "EmbeddingsSnapshotManager",
                                   "EmbeddingsSnapshot", "TimeseriesSnapshotManager", "TimeseriesSnapshot",
                                   "SnapshotScanType"]
        assert package.Snapshot is module.Snapshot and package.SnapshotStage is SnapshotStage
        assert (SnapshotStage.PRE_PRODUCTION.value, SnapshotStage.PRODUCTION.value) == (0, 1)
        assert (SnapshotStatus.INITIAL.value, SnapshotStatus.FINAL.value) == (0, 1)
        assert SnapshotStage.PRE_PRODUCTION != 0 and SnapshotStatus.FINAL != 1
