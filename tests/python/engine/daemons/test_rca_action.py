"""The "rca" action: a failed test's RCA plan walked along the lineage of the scanned script."""

import copy
import json

import pytest
import zmq

from pellar_navlet.engine.daemons.request_handlers.handlers import handle_run_rca
from pellar_navlet.engine.daemons.utils import format_rca_results, run_rca
from pellar_navlet.engine.entities.rca_config import PellarDataset, PellarTestContext
from pellar_navlet.engine.entities.results import EntityTestResult, RCAResults
from pellar_navlet.engine.implementations.rca import PellarRCARecommender
from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner
from pellar_navlet.engine.test_pool import ConfigTestPool

# The cleaning step on line 9 means to drop implausible ages but keeps only those under
# 25: most ages become missing, and the model trained on them guesses.
SCRIPT = """\
import numpy as np
import pandas as pd
from sklearn.tree import DecisionTreeClassifier
from sklearn.model_selection import train_test_split

rng = np.random.default_rng(0)
raw = pd.DataFrame({"age": rng.uniform(20, 60, 400), "income": rng.uniform(1000, 5000, 400)})
raw["label"] = (raw["age"] > 40).astype(int)
clean = raw.assign(age=raw["age"].where(raw["age"] < 25))
X = clean[["age", "income"]]
y = clean["label"]
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.3, random_state=0)
model = DecisionTreeClassifier(max_depth=3, random_state=0).fit(X_train, y_train)
score = model.score(X_test, y_test)
"""
CLEANING_STEP = 'Dataset with variable names "clean" (created on line 9)'
RESULT_KEYS = ["result", "state", "test_id", "interpretation", "rca_subgraph"]


class Publisher:
    def __init__(self):
        self.sent = []

    def send_json(self, obj, flags=0, **kwargs):
        self.sent.append(json.loads(json.dumps(obj)))


@pytest.fixture(scope="module")
def scanned():
    return DebuggerCodeScanner().scan_code(SCRIPT)


def state(scan, name):
    return next(s for s in scan.values if name in s.names)


@pytest.fixture
def failed_test(scanned, library_file):
    """The accuracy test of the model on X_test, run as the "test" action runs it: its
    configuration and the RCA plan that came back with its result, both as JSON objects."""
    test = copy.deepcopy(next(t for t in ConfigTestPool().list_all_configs if t.alias == "model_accuracy"))
    test.parameters.update(model=state(scanned, "model").object_id, dataset=state(scanned, "X_test").object_id,
                           dataset_label=state(scanned, "y_test").object_id)
    record = PellarV1ContextAwareRunner(scanned, rca_recommender=PellarRCARecommender()).run(test)
    assert record.number_of_issues() > 0 and record.rca_config is not None
    return json.loads(test.to_json()), json.loads(record.rca_config.model_dump_json())


def request(test_config, rca_config, path="train.py", test_id="t-1"):
    return {"action": "rca", "test_id": test_id, "path": path, "test_config": test_config, "rca_config": rca_config}


class TestHandler:
    def test_the_root_cause_is_the_cleaning_step(self, scanned, failed_test, capsys):
        publisher = Publisher()
        handle_run_rca(request(*failed_test), {"train.py": scanned}, publisher, None)
        [message] = publisher.sent
        assert list(message) == ["type", "result", "filename"]
        assert (message["type"], message["filename"]) == ("rca_result", "train.py")
        result = message["result"]
        assert list(result) == RESULT_KEYS
        assert (result["state"], result["test_id"]) == ("completed", "t-1")
        assert f'for feature "age" is at Model with variable names "{{\'model\'}}" (created on line 13)\n' \
               f"{CLEANING_STEP}" in result["interpretation"]
        labels = {o["label"] for o in json.loads(result["rca_subgraph"])["objects"]}
        assert {"X_test", "X", "clean"} <= labels and "raw" not in labels
        keys = list(result["result"])
        assert keys[0].startswith("missing_values - Base Dataset = X_test, ")
        assert any(k.startswith("missing_values - Base Dataset = raw, ") for k in keys)
        first = result["result"][keys[0]]
        assert first["test_name"] == "missing_data" and "test_id" not in first
        assert capsys.readouterr().out.splitlines() == [
            "RCA started on failed test : t-1", "RCA finished on failed test : t-1", "RCA published on failed test : t-1"]

    def test_the_test_configuration_is_taken_as_version_2(self, scanned, failed_test):
        test_config, rca_config = failed_test
        test_config.pop("version", None)
        record = run_rca(scanned, test_config, rca_config)
        assert test_config["version"] == "2.0.0" and isinstance(record, RCAResults)

    @pytest.mark.parametrize("change, error", [
        (lambda t, r: ("elsewhere.py", t, r), "'elsewhere.py'"),
        (lambda t, r: ("train.py", {**t, "category": 5}, {**r, "rca": 5}), "1 validation error for RCAConfig"),
        (lambda t, r: ("train.py", {**t, "category": 5}, r), "1 validation error for EntityTest"),
    ])
    def test_failures_are_published_with_the_request(self, scanned, failed_test, capsys, change, error):
        path, test_config, rca_config = change(*failed_test)
        publisher = Publisher()
        handle_run_rca(request(test_config, rca_config, path, 7), {"train.py": scanned}, publisher, None)
        [message] = publisher.sent
        assert list(message) == ["type", "result"] and message["type"] == "rca_failure"
        assert list(message["result"]) == ["state", "result", "test_id", "filename"]
        assert (message["result"]["state"], message["result"]["test_id"], message["result"]["filename"]) == (
            "error", 7, path)
        assert message["result"]["result"].startswith(error)
        out = capsys.readouterr().out.splitlines()
        assert out[0] == "RCA started on failed test : 7" and out[1] == "RCA Exception on : 7"
        assert "\n".join(out[2:]) == "Exception: " + message["result"]["result"]

    def test_a_plan_that_names_other_data_is_refused(self, scanned, failed_test):
        test_config, rca_config = failed_test
        tampered = copy.deepcopy(rca_config)
        tampered["tests"]["config"]["missing_values"]["missing_data"]["dataset"] = 12345
        publisher = Publisher()
        handle_run_rca(request(test_config, tampered), {"train.py": scanned}, publisher, None)
        assert publisher.sent[0]["type"] == "rca_failure"
        assert "the value 12345, which is no object id that the scan recorded" in publisher.sent[0]["result"]["result"]

    @pytest.mark.parametrize("missing", ["test_id", "path", "test_config"])
    def test_a_request_without_its_keys_is_left_to_the_loop(self, failed_test, missing):
        action = request(*failed_test)
        del action[missing]
        with pytest.raises(KeyError):
            handle_run_rca(action, {}, Publisher(), None)

    def test_equal_entry_texts_keep_the_first_place_and_the_later_result(self, scanned):
        x_test = state(scanned, "X_test")
        wide = PellarTestContext(dataset=PellarDataset.from_scanned_state(x_test))
        narrow = PellarTestContext(dataset=PellarDataset.from_scanned_state(x_test, column_filter=["age"]))
        other = PellarTestContext(dataset=PellarDataset.from_scanned_state(state(scanned, "X")))
        results = [EntityTestResult(n, name, {}, None) for n, name in ((1, "a"), (2, "b"), (3, "c"))]
        record = RCAResults(results={("A", wide): results[0], ("B", other): results[1], ("A", narrow): results[2]})
        formatted, interpretation = format_rca_results(record)
        assert list(formatted) == ["result"]
        assert [(k.split(" - ")[0], v["test_name"]) for k, v in formatted["result"].items()] == [("A", "c"),
                                                                                                ("B", "b")]
        assert interpretation == record.interpret()


# Line 6 appends five customers a second time; line 7 rounds an amount and keeps the repeats.
REPEATED_IDS_SCRIPT = """\
import numpy as np
import pandas as pd

rng = np.random.default_rng(3)
raw = pd.DataFrame({"customer_id": [f"c{i:04d}" for i in range(300)], "amount": rng.normal(10.0, 2.0, 300)})
repeated = pd.concat([raw, raw.head(5)], ignore_index=True)
clean = repeated.assign(amount=repeated["amount"].round(1))
"""


class TestRepeatedRecordIds:
    def test_the_walk_ends_where_the_ids_were_repeated(self, library_file):
        scanned = DebuggerCodeScanner().scan_code(REPEATED_IDS_SCRIPT)
        test = copy.deepcopy(next(t for t in ConfigTestPool().list_all_configs if t.alias == "duplicate_record_ids"))
        # As the recommender binds it: the dataset and its id columns.
        test.parameters.update(dataset=state(scanned, "clean").object_id, features=["customer_id"])
        record = PellarV1ContextAwareRunner(scanned, rca_recommender=PellarRCARecommender()).run(test)
        assert record.number_of_issues() == 5 and record.rca_config is not None
        publisher = Publisher()
        plan = json.loads(record.rca_config.model_dump_json())
        handle_run_rca(request(json.loads(test.to_json()), plan, path="ids.py"), {"ids.py": scanned}, publisher, None)
        [message] = publisher.sent
        assert message["type"] == "rca_result", message
        interpretation = message["result"]["interpretation"]
        assert 'Tested : Dataset with variable names "raw" (created on line 5)' in interpretation
        assert ("for feature set {'customer_id'} found at: "
                'Dataset with variable names "repeated" (created on line 6)') in interpretation


def reply_of(daemon, wanted, timeout_ms=120000):
    """The next reply whose type is one of `wanted`, waiting as long as a test run may take."""
    daemon.receiver.setsockopt(zmq.RCVTIMEO, timeout_ms)
    try:
        while True:
            message = daemon.reply()
            if message["type"] in wanted:
                return message
    finally:
        daemon.receiver.setsockopt(zmq.RCVTIMEO, 30000)


class TestOverTheChannel:
    def test_scan_test_then_rca_of_a_corrupting_cleaning_step(self, start_daemon, stand_in_dashboard, tmp_path):
        script = tmp_path / "train.py"
        script.write_text(SCRIPT)
        daemon = start_daemon(env=stand_in_dashboard.env)
        daemon.handshake()

        daemon.send({"action": "scan", "path": {"file": str(script), "workspace": str(tmp_path)}})
        recommendations = reply_of(daemon, {"recommendations", "scan_failure"})["result"]
        accuracy = next(r for r in recommendations if r["content"]["alias"] == "model_accuracy")

        daemon.send({"action": "test", "test_id": accuracy["test_id"], "path": str(script),
                     "line_no": accuracy["line_no"], "test_config": accuracy["content"]})
        tested = reply_of(daemon, {"test_result", "test_failure"})
        assert tested["type"] == "test_result", tested
        plan = tested["result"]["rca_config"]
        assert plan is not None and tested["result"]["result"]["issues"]
        daemon.drain_lines()

        daemon.send(request(accuracy["content"], plan, str(script), accuracy["test_id"]))
        answer = reply_of(daemon, {"rca_result", "rca_failure"})
        assert answer["type"] == "rca_result", answer
        assert list(answer) == ["type", "result", "filename"] and answer["filename"] == str(script)
        assert list(answer["result"]) == RESULT_KEYS
        assert CLEANING_STEP in answer["result"]["interpretation"].split("Root cause of issue")[1]
        assert "clean" in {o["label"] for o in json.loads(answer["result"]["rca_subgraph"])["objects"]}
        test_id = accuracy["test_id"]
        lines = [line for line in daemon.drain_lines() if line.startswith("RCA ")]
        assert lines == [f"RCA started on failed test : {test_id}", f"RCA finished on failed test : {test_id}",
                         f"RCA published on failed test : {test_id}"]

        # A plan that comes back changed is refused, reported, and the daemon serves on.
        tampered = copy.deepcopy(plan)
        tampered["tests"]["config"]["missing_values"]["missing_data"]["metric"] = "anything"
        daemon.send(request(accuracy["content"], tampered, str(script), "t-2"))
        refused = reply_of(daemon, {"rca_result", "rca_failure"})
        assert refused["type"] == "rca_failure" and refused["result"]["test_id"] == "t-2"
        assert 'sets the parameter "metric" of test "missing_data"' in refused["result"]["result"]
        assert daemon.lines_until("Exception: " + refused["result"]["result"])[-2] == "RCA Exception on : t-2"
        [report] = [r for r in stand_in_dashboard.bodies("/api/daemon_errors") if r["eventType"] == "rca"]
        assert report["errorMessage"].startswith("ValueError: The RCA plan sets the parameter")
        assert report["label"] == "model_accuracy"

        daemon.send({"action": "rca", "path": str(script), "test_config": accuracy["content"], "rca_config": plan})
        assert reply_of(daemon, {"rca_failure"}) == {"type": "rca_failure", "result": "'test_id'"}
        daemon.send({"action": "ping"})
        assert reply_of(daemon, {"pong"})["type"] == "pong"

    @pytest.mark.parametrize("alias", ["concept_drift", "model_accuracy"])
    def test_a_test_without_a_plan_is_answered_with_a_sentence(self, start_daemon, tmp_path, alias):
        script = tmp_path / "train.py"
        script.write_text(SCRIPT)
        daemon = start_daemon()
        daemon.handshake()
        daemon.send({"action": "scan", "path": {"file": str(script), "workspace": str(tmp_path)}})
        recommendations = reply_of(daemon, {"recommendations", "scan_failure"})["result"]
        chosen = next(r for r in recommendations if r["content"]["alias"] == alias)
        daemon.send({"action": "test", "test_id": chosen["test_id"], "path": str(script),
                     "line_no": chosen["line_no"], "test_config": chosen["content"]})
        tested = reply_of(daemon, {"test_result", "test_failure"})
        assert tested["type"] == "test_result", tested
        plan = tested["result"]["rca_config"]
        assert (plan is None) is (alias == "concept_drift")
        daemon.send(request(chosen["content"], plan, str(script), chosen["test_id"]))
        answer = reply_of(daemon, {"rca_result", "rca_failure"})
        if plan is not None:
            assert answer["type"] == "rca_result", answer
            return
        assert answer == {"type": "rca_failure", "result": {
            "state": "error", "test_id": chosen["test_id"], "filename": str(script),
            "result": "No root-cause analysis is set up for the test 'concept_drift': the \"rca_config\" of its "
                      "result, and of this request, is null."}}
        daemon.send({"action": "ping"})
        assert reply_of(daemon, {"pong"})["type"] == "pong"
