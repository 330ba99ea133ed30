import copy
import datetime
import logging
import uuid

import pandas as pd
import pytest

from pellar_navlet.core.projects import open as open_project
from pellar_navlet.engine.entities.rca_config import PellarTestContext
from pellar_navlet.engine.entities.test_config import EntityTest
from pellar_navlet.engine.implementations.db import SQLiteStorageTestLogs
from pellar_navlet.engine.implementations.rca import PellarRCARecommender
from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner
from pellar_navlet.engine.implementations.test_recommenders import DistributionChangesTestRecommender
from pellar_navlet.engine.interfaces.runners.abstract_runner import ContextAwareAbstractRunner
from pellar_navlet.engine.test_pool import ConfigTestPool

SCRIPT = """
import numpy as np
import pandas as pd
rng = np.random.default_rng(0)
raw = pd.DataFrame({"age": rng.normal(40, 5, 300), "income": rng.normal(3000, 200, 300),
                    "city": rng.choice(["a", "b"], 300)})
raw.loc[7, "income"] = 90000.0
clean = raw.copy()
clean.loc[clean.index[:240], "age"] = np.nan
features = clean[["age", "income"]]
"""


@pytest.fixture(scope="module")
def scan():
    return DebuggerCodeScanner().scan_code(SCRIPT)


def state_named(scan, name):
    return next(s for s in scan.get_dataframes() if name in s.names)


def config(name, category, alias=None, **parameters):
    return EntityTest.model_validate({
        "name": name, "alias": alias or name, "category": category, "parameters": parameters,
        "number_of_datasets_required": 1, "number_of_models_required": 0, "description": "",
        "feature_type": [], "version": "2.0.0", "active": True})


class Telemetry:
    def __init__(self, fail=False):
        self.events, self.fail = [], fail

    def event(self, event_type, label):
        if self.fail:
            raise ConnectionError("dashboard down")
        self.events.append((event_type, label))


class TestNativeRoad:
    def test_z_score_runs_on_the_recorded_table(self, scan):
        features = state_named(scan, "features")
        test = config("z_score", "univariate", dataset=features.object_id, threshold=3.0)
        kept = copy.deepcopy(test.parameters)
        telemetry = Telemetry()
        runner = PellarV1ContextAwareRunner(code_scan_results=scan, rca_recommender=PellarRCARecommender(),
                                            telemetry=telemetry)
        assert isinstance(runner, ContextAwareAbstractRunner)
        before = datetime.datetime.now(datetime.timezone.utc)
        record = runner.run(test_config=test, line_no=12)
        assert isinstance(record.run_id, uuid.UUID) and record.run_id.version == 4
        assert record.test_name == "z_score" and record.test is test and record.test_ran
        assert record.test_params is test.parameters and test.parameters == kept
        assert before <= record.test_started <= record.test_finished
        assert record.test_started.tzinfo is not None
        segments, issues, summary = record.result
        assert segments is None
        assert issues[["feature", "value"]].values.tolist() == [["income", [90000.0]]]
        assert summary["features"].tolist() == [{"age"}, {"income"}]
        assert telemetry.events == [("test", "z_score")]
        assert record.rca_config is not None  # the pool has a plan for z_score failures

    def test_logic_rule_runs_natively_and_refuses_calls(self, scan):
        raw = state_named(scan, "raw")
        runner = PellarV1ContextAwareRunner(scan)
        record = runner.run(config("pandas_logic_test", "data_patterns", dataset=raw.object_id,
                                   rule_logic='not (`city` in ["a"]) or (`income` < 10000)'))
        assert len(record.result[1]) == (raw.value["city"].eq("a") & raw.value["income"].ge(10000)).sum()
        with pytest.raises(ValueError, match="Invalid condition"):
            runner.run(config("pandas_logic_test", "data_patterns", dataset=raw.object_id,
                              rule_logic="`income`.abs() > 1"))

    def test_native_tests_read_only_the_dataset_binding(self, scan):
        # An RCA context binds its model and label states to every test it runs.
        features = state_named(scan, "features")
        test = config("z_score", "univariate", dataset=features.object_id, dataset_label=1, model=2,
                      comparison_dataset=3, comparison_dataset_label=4)
        record = PellarV1ContextAwareRunner(scan).run(test)
        assert record.result[1]["feature"].tolist() == ["income"]
        assert set(test.parameters) == {"dataset", "dataset_label", "model", "comparison_dataset",
                                        "comparison_dataset_label"}
        with pytest.raises(TypeError):
            PellarV1ContextAwareRunner(scan).run(config("z_score", "univariate", dataset=features.object_id, other=1))

    def test_unknown_native_test_and_missing_dataset(self, scan):
        runner = PellarV1ContextAwareRunner(scan)
        with pytest.raises(NotImplementedError, match="^Test: scan_outliers is not implemented$"):
            runner.run(config("scan_outliers", "univariate", dataset=1))
        with pytest.raises(KeyError, match="dataset"):
            runner.run(config("z_score", "univariate"))

    @pytest.mark.parametrize("name, category", [("z_score", "univariate"), ("missing_data", "general")])
    def test_a_dataset_matching_no_state_is_refused_by_name(self, scan, name, category):
        with pytest.raises(ValueError, match='^The test\'s "dataset" names dataset 12345, which the last scan of the '
                                             "script did not record; run a test that this scan recommended.$"):
            PellarV1ContextAwareRunner(scan).run(config(name, category, dataset=12345))

    def test_telemetry_and_recommender_failures_keep_the_stored_record(self, scan, engine_db, caplog):
        class Failing:
            def recommend(self, test_config):
                raise RuntimeError("no plan")

        features = state_named(scan, "features")
        runner = PellarV1ContextAwareRunner(scan, rca_recommender=Failing(), telemetry=Telemetry(fail=True))
        with caplog.at_level(logging.WARNING):
            record = runner.run(config("z_score", "univariate", dataset=features.object_id),
                                logs_storage=SQLiteStorageTestLogs())
        assert record.test_ran and record.rca_config is None
        assert any("dashboard down" in m for m in caplog.messages) and any("no plan" in m for m in caplog.messages)
        [row] = SQLiteStorageTestLogs().get(test_name="z_score")
        assert row.run_id == record.run_id.bytes


class TestLibraryRoad:
    def test_missing_data_through_a_snapshot(self, scan, library_file, engine_db):
        features = state_named(scan, "features")
        test = config("scan_missing_data", "general", alias="missing_data", dataset=features.object_id, threshold=0.5)
        runner = PellarV1ContextAwareRunner(scan, rca_recommender=PellarRCARecommender())
        record = runner.run(test, logs_storage=SQLiteStorageTestLogs())
        issues = record.result[1]
        assert record.test_ran and issues["feature"].tolist() == ["age"]
        assert "dataset" in test.parameters
        plan = record.rca_config
        node = plan.rca.default_entrypoint
        assert plan.tests.config[node]["missing_data"]["threshold"] == 0.5
        assert len(open_project(name="missing_data").snapshots.get_all()) == 1
        runner.run(test)
        assert len(open_project(name="missing_data").snapshots.get_all()) == 2

    @pytest.mark.parametrize("listed, refusal", [
        (["income", "age"], None),
        (["age", "height"], '"height" not present in both snapshot datasets. The features both hold are: \'age\', '
                             "'income'."),
    ])
    def test_feature_drift_compares_every_listed_column_of_unlabelled_tables(self, scan, library_file, listed, refusal):
        # Without a label no column of either table becomes its dataset's target, the last
        # ones ("income" of the two-column table, "city" of the raw one) included.
        test = config("scan_drift_metrics", "distribution_differences", alias="feature_drift",
                      dataset=state_named(scan, "features").object_id,
                      comparison_dataset=state_named(scan, "raw").object_id, features=listed)
        runner = PellarV1ContextAwareRunner(scan)
        if refusal is not None:
            with pytest.raises(ValueError, match=f"^{refusal}$"):
                runner.run(test)
            return
        record = runner.run(test)
        summary = record.result[2]
        assert record.test_ran and set(summary["total_issues_tested"]) == {2}
        assert record.test_params["features"] == ["income", "age"]

    def test_recommended_feature_drift_leaves_out_the_columns_taken_as_ids(self, library_file):
        # An integer key distinct in every row is an id column of the datasets the test builds,
        # not a feature: a recommended drift test that named it could never run.
        results = DebuggerCodeScanner().scan_code(
            "import numpy as np\n"
            "import pandas as pd\n"
            "rng = np.random.default_rng(0)\n"
            "customers = pd.DataFrame({'customer_id': np.arange(400), 'age': rng.normal(40, 5, 400),\n"
            "                          'visits': rng.poisson(4, 400)})\n"
            "adults = customers[customers['age'] > 35]\n")
        adults = state_named(results, "adults")
        recommended = DistributionChangesTestRecommender(ConfigTestPool()).recommend(adults)
        assert recommended and all(sorted(t.parameters["features"]) == ["age", "visits"] for t in recommended)
        runner = PellarV1ContextAwareRunner(results)
        for test in recommended:
            record = runner.run(test)
            assert record.test_ran and set(record.result[2]["total_issues_tested"]) == {2}

    def test_the_column_filter_of_the_metadata_cuts_the_table(self, scan):
        clean = state_named(scan, "clean")
        meta = {"dataset": {"features": ["income", "missing", "age"]}}
        table = PellarV1ContextAwareRunner._get_filtered_dataframe_or_series(meta, clean, "dataset")
        assert list(table.columns) == ["age", "income"]
        assert list(PellarV1ContextAwareRunner._get_filtered_dataframe_or_series(
            {"dataset": {"features": "age"}}, clean, "dataset").columns) == ["age", "income", "city"]
        assert list(PellarV1ContextAwareRunner._get_filtered_dataframe_or_series(None, clean, "dataset").columns) == [
            "age", "income", "city"]

    def test_dataset_errors_are_wrapped(self, scan):
        clean = state_named(scan, "clean")
        with pytest.raises(Exception, match="Failed to parse dataset to pellar 1.x format") as caught:
            PellarV1ContextAwareRunner._construct_v1_dataset(
                code_scan_results=scan, dataset_features_name="dataset", dataset_label_name="dataset_label",
                parameters={"dataset": clean.object_id, "label": 3}, parameters_metadata=None)
        first, inner = caught.value.args[0]
        assert str(first) == "Failed to parse dataset to pellar 1.x format"
        assert isinstance(inner, TypeError) and str(inner) == "Dataset label (name) has unknown type '<class 'int'>'"
        assert PellarV1ContextAwareRunner._construct_v1_dataset(scan, "dataset", "dataset_label", {"dataset": 0},
                                                                 None) is None

    @pytest.mark.parametrize("name", ["calculate_significant_features", "__init__", "__class__", "get_validator"])
    def test_only_scan_operations_can_be_named(self, scan, library_file, name):
        features = state_named(scan, "features")
        with pytest.raises(ValueError, match='^Unable to find appropriate test for "odd"$'):
            PellarV1ContextAwareRunner(scan).run(config(name, "general", alias="odd", dataset=features.object_id))

    def test_an_expectation_alias_that_is_not_registered_does_not_run(self, scan, library_file):
        pytest.importorskip("great_expectations")
        features = state_named(scan, "features")
        record = PellarV1ContextAwareRunner(scan).run(
            config("expectations", "great_expectations", alias="save_expectation_suite", dataset=features.object_id))
        assert record.test_ran is False and record.result is None and record.test_finished is not None

    def test_an_expectation_runs_through_the_expectation_pipeline(self, scan, library_file):
        pytest.importorskip("great_expectations")
        features = state_named(scan, "features")
        record = PellarV1ContextAwareRunner(scan).run(
            config("expectations", "great_expectations", alias="expect_column_values_to_be_between",
                   dataset=features.object_id, column="age", min_value=0, max_value=1))
        segments, issues, aggregates = record.result
        assert record.test_ran and aggregates["name"].tolist() == ["expect_column_values_to_be_between"]
        assert len(issues) == aggregates["issues_found"].iloc[0] > 0
        assert issues["threshold"].iloc[0] == (0, 1) and segments["name"].tolist() == ["all"]

    def test_an_expectation_leaves_the_process_signal_handlers_and_threads_as_they_were(self, scan, library_file):
        pytest.importorskip("great_expectations")
        import signal
        import threading

        features = state_named(scan, "features")
        before = ({number: signal.getsignal(number) for number in (signal.SIGINT, signal.SIGTERM)},
                  set(threading.enumerate()))
        for max_value in (1, 100):  # one that fails and one that holds
            record = PellarV1ContextAwareRunner(scan).run(
                config("expectations", "great_expectations", alias="expect_column_values_to_be_between",
                       dataset=features.object_id, column="age", min_value=0, max_value=max_value))
            assert record.test_ran
        assert ({number: signal.getsignal(number) for number in (signal.SIGINT, signal.SIGTERM)},
                set(threading.enumerate())) == before


TRAINING = """
import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
rng = np.random.default_rng(3)
data = pd.DataFrame({"age": rng.normal(40, 5, 300), "income": rng.normal(3000, 200, 300)})
data["target"] = (data["income"] > 3000).astype(int)
X_train, X_test, y_train, y_test = train_test_split(data[["age", "income"]], data["target"], random_state=0)
model = LogisticRegression().fit(X_train, y_train)
predicted = model.predict(X_test)
"""


@pytest.fixture(scope="module")
def training():
    return DebuggerCodeScanner().scan_code(TRAINING)


# The model is fitted and scored on temporaries, which the scan drops from its store as
# nameless; the helper that prepares the scored split leaves a named column of its length.
TEMPORARIES = """
import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
rng = np.random.default_rng(4)
data = pd.DataFrame({"age": rng.normal(40, 5, 300), "income": rng.normal(3000, 200, 300)})
data["target"] = (data["income"] + rng.normal(0, 100, 300) > 3000).astype(int)


def centred(frame):
    shift = frame["income"] - 3000.0
    return frame.assign(income=shift + 3000.0)


train, test = data.iloc[:200], centred(data.iloc[200:])
model = LogisticRegression().fit(train[["age", "income"]].fillna(0.0), train["target"])
outcome = test["target"]
predicted = model.predict(test[["age", "income"]].fillna(0.0))
"""


class TestModelData:
    def test_a_model_fitted_and_scored_on_temporaries_is_tested_on_them(self, library_file):
        scan = DebuggerCodeScanner().scan_code(TEMPORARIES)
        [model] = scan.get_models()
        [validation], [labels] = model.validation_dataset, model.validation_labels
        assert scan.get_dataframe_state_by_object_id(model.training_dataset.object_id) is None
        # The labels are the outcome beside the scored data, not the helper's column.
        assert "outcome" in labels.names
        test = config("scan_target_drift_metrics", "model", alias="target_drift", model=model.object_id,
                      dataset=model.training_dataset.object_id, dataset_label=model.training_labels.object_id,
                      comparison_dataset=validation.object_id, comparison_dataset_label=labels.object_id)
        record = PellarV1ContextAwareRunner(scan).run(test)
        assert record.test_ran and record.result[2]["name"].tolist()[0].startswith("target_drift")
        accuracy = config("scan_accuracy_metrics", "model", alias="model_accuracy", model=model.object_id,
                          dataset=validation.object_id, dataset_label=labels.object_id)
        segments, issues, aggregates = PellarV1ContextAwareRunner(scan).run(accuracy).result
        assert aggregates["total_issues_tested"].sum() == 3 and len(issues) == 0
        # The root-cause analysis of that test starts from the same scored table.
        context = PellarTestContext.from_test(accuracy, scan)
        assert context.dataset.object_id == validation.object_id and context.dataset.state is validation

    def test_a_model_alone_supplies_its_validation_data(self, training, library_file):
        [model] = training.get_models()
        test = config("scan_accuracy_metrics", "model", alias="model_accuracy", model=model.object_id)
        record = PellarV1ContextAwareRunner(training).run(test)
        assert record.test_ran and len(record.result) == 3 and len(record.result[2]) > 0

    def test_a_comparison_test_compares_training_with_validation_data(self, training, library_file):
        [model] = training.get_models()
        test = config("scan_drift_metrics", "distribution_differences", alias="drift", model=model.object_id)
        record = PellarV1ContextAwareRunner(training).run(test)
        assert record.test_ran
        assert set(record.result[2]["features"].iloc[0]) <= {"age", "income"}

    def test_model_errors_are_wrapped(self, training):
        class Broken:
            def get_dataframe_state_by_object_id(self, object_id):
                return None

            def get_model_state_by_object_id(self, object_id):
                raise RuntimeError("lost the model")

        with pytest.raises(Exception, match="Failed to parse model to pellar 1.x format") as caught:
            PellarV1ContextAwareRunner(Broken()).run(config("scan_accuracy_metrics", "model", model=5))
        assert isinstance(caught.value.args[0][1], RuntimeError)
