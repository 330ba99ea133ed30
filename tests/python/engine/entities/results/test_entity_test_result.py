import datetime
import json
import uuid

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.entities.rca_config import RCAConfig
from pellar_navlet.engine.entities.results import EntityTestResult
from pellar_navlet.engine.entities.test_config import EntityTest

RUN_ID = uuid.UUID("12345678-1234-5678-1234-567812345678")
KEYS = ["run_id", "test_name", "test_params", "test_started", "test_finished", "test_ran", "result", "pipeline",
        "project", "rca_config"]


def accuracy(y, p):
    return 0.0


def psi(a, b):
    return 0.0


def segments():
    return pd.DataFrame([{
        "name": "global", "business_rule": "", "mask": [True, False], "tags": [], "is_global": True,
        "number_of_samples": 2, "total_number_of_samples": 2, "raw_business_rule": "", "parent_segment_business_rule": "",
    }])


def issues():
    return pd.DataFrame([
        {"name": "drift", "feature": "âge", "value": 0.123456789012345, "threshold": (0.0, 0.1)},
        {"name": "drift", "feature": None, "value": float("nan"), "threshold": None},
        {"name": "outlier", "feature": "income", "value": 3, "threshold": (0.0, 1.0)},
    ])


def summary(metric=accuracy, measure=psi):
    return pd.DataFrame([{
        "name": "drift", "metric": metric, "measure": measure, "features": {"âge"}, "segments": {"global"},
        "total_issues_tested": 4, "issues_found": 2, "threshold": (0.0, 1.0),
    }])


def definition(**parameters):
    return EntityTest.model_validate({
        "name": "drift_test", "category": "distribution_differences", "parameters": parameters,
        "number_of_datasets_required": 2, "number_of_models_required": 0, "description": "Feature drift",
        "feature_type": [], "version": "2.0.0", "active": True,
    })


def make(result=None, **fields):
    started = datetime.datetime(2024, 3, 7, 9, 5, 1, 999)
    return EntityTestResult(RUN_ID, "drift_test", {"dataset": 140, "threshold": 0.1}, started, result=result, **fields)


class TestWireForm:
    def test_a_result_of_its_required_fields(self):
        text = EntityTestResult(RUN_ID, "t", {}, None).to_json()
        assert text == ('{"run_id": "12345678-1234-5678-1234-567812345678", "test_name": "t", "test_params": {}, '
                        '"test_started": "", "test_finished": "", "test_ran": false, "result": null, '
                        '"pipeline": null, "project": null, "rca_config": null}')

    def test_tables_are_written_by_pandas_with_python_layout(self):
        finished = datetime.datetime(2024, 12, 31, 23, 59, 58)
        record = make((segments(), issues(), summary()), test_finished=finished, test_ran=True,
                      test=definition(dataset=140))
        text = record.to_json()
        data = json.loads(text)
        assert list(data) == KEYS
        assert data["test_started"] == "2024-03-07 09:05:01.000999"
        assert data["test_finished"] == "2024-12-31 23:59:58.000000"
        assert "mask" not in data["result"]["segments"][0] and len(data["result"]["segments"][0]) == 8
        assert data["result"]["issues"][0] == {"name": "drift", "feature": "\u00e2ge", "value": 0.1234567890,
                                               "threshold": [0.0, 0.1]}
        assert data["result"]["issues"][1]["value"] is None
        assert data["result"]["issue_summary"][0]["metric"] == "accuracy"
        assert data["result"]["issue_summary"][0]["measure"] == "psi"
        assert '"feature": "\\u00e2ge"' in text and ', "value": ' in text
        expected = json.dumps(json.loads(text))
        assert text == expected
        assert record.to_json() == text

    def test_sets_are_listed_in_text_order_whatever_the_hashes(self):
        # Twelve names: the chance that a set of them iterates in text order is nil.
        names = {f"measure_{letter}" for letter in "qwertyuiopas"}
        table = segments().assign(tags=[set(names)])
        record = make((table, issues(), summary().assign(features=[set(names)], segments=[set(names)])))
        data = json.loads(record.to_json())
        assert data["result"]["segments"][0]["tags"] == sorted(names)
        assert data["result"]["issue_summary"][0]["features"] == sorted(names)
        assert data["result"]["issue_summary"][0]["segments"] == sorted(names)
        assert record.to_dict()["result"]["segments"][0]["tags"] == names

    def test_missing_tables_are_empty_objects_and_empty_tables_empty_lists(self):
        data = json.loads(make((None, pd.DataFrame(), None)).to_json())
        assert data["result"] == {"segments": {}, "issues": [], "issue_summary": {}}

    def test_a_segments_table_without_mask_fails(self):
        with pytest.raises(KeyError):
            make((pd.DataFrame({"name": ["g"]}), None, None)).to_json()

    def test_the_rca_plan_is_nested_in_its_own_json_form(self):
        plan = RCAConfig.model_validate({"tests": {"nodes": {"A": ["x"]}, "config": {}},
                                         "rca": {"graph": [["A", "T"]], "default_entrypoint": "A"}})
        data = json.loads(make(rca_config=plan).to_json())
        assert data["rca_config"] == json.loads(plan.model_dump_json())

    def test_map_form_keeps_native_cells(self):
        plan = RCAConfig.model_validate({"tests": {"nodes": {"A": ["x"]}, "config": {}},
                                         "rca": {"graph": [["A", "T"]], "default_entrypoint": "A"}})
        d = make((segments(), issues(), summary()), rca_config=plan).to_dict()
        assert list(d) == KEYS and d["rca_config"] is plan
        assert np.isnan(d["result"]["issues"][1]["value"])
        assert d["result"]["issues"][0]["threshold"] == (0.0, 0.1)
        assert d["result"]["issue_summary"][0]["features"] == {"\u00e2ge"}


class TestIssueSummary:
    def test_columns_convert_all_or_nothing(self):
        table = pd.concat([summary(), summary(metric=None)], ignore_index=True)
        record = make((None, issues(), table))
        record.format_issue_summary()
        assert table["metric"].iloc[0] is accuracy and table["metric"].iloc[1] is None
        assert list(table["measure"]) == ["psi", "psi"]
        record.format_issue_summary()
        assert list(table["measure"]) == ["psi", "psi"]

    def test_features_leave_out_null_cells(self):
        assert make((None, issues(), None)).get_results_features() == {"\u00e2ge", "income"}
        assert make((None, pd.DataFrame({"name": ["x"]}), None)).get_results_features() == set()
        assert make((None, None, None)).get_results_features() == set()

    def test_number_of_issues(self):
        assert make().number_of_issues() == 0
        assert make((None, None, None)).number_of_issues() == 0
        assert make((None, issues(), None)).number_of_issues() == 3

    def test_results_summary(self):
        record = make((segments(), issues(), summary()), test=definition(dataset=140))
        record.format_issue_summary()
        assert record.get_test_results_summary({"âge"}) == {
            "test_name": "drift_test", "description": "Feature drift", "dataset_object_id": "140",
            "comparison_dataset_object_id": None, "model_object_id": None,
            "results_summary": {"issue": 0, "features": [["\u00e2ge"]], "measure": ["psi"],
                                "value": 0.123456789012345, "thresholds": (0.0, 0.1)},
            "terminal_features_set": {"\u00e2ge"}, "features_grouped": False,
        }

    @pytest.mark.parametrize("decided, thresholds", [({"threshold": 3.0}, 3.0), ({}, None)])
    def test_results_summary_of_issues_without_a_threshold(self, decided, thresholds):
        # Outliers carry their values but no threshold: the summary row's, or none.
        outliers = pd.DataFrame([{"name": "z score outlier", "feature": "income", "value": [60000.0, 75000.0]}])
        table = summary().drop(columns="threshold").assign(**decided)
        got = make((None, outliers, table), test=definition()).get_test_results_summary()["results_summary"]
        assert got["value"] == [60000.0, 75000.0]
        assert got["thresholds"] == thresholds

    def test_results_summary_without_tables(self):
        assert make((None, issues(), summary())).get_test_results_summary() == {}
        record = make((None, None, None), test=definition())
        assert record.get_test_results_summary()["results_summary"] == "No compatible results found"
        without_issues = make((None, None, summary()), test=definition()).get_test_results_summary()
        assert "value" not in without_issues["results_summary"]


class TestIdentity:
    def test_same_run_hashes_alike_and_fields_decide_equality(self):
        a, b = make((None, issues(), None)), make((None, issues(), None))
        assert a == b and hash(a) == hash(b) == hash(RUN_ID)
        b.test_ran = True
        assert a != b and hash(a) == hash(b)
