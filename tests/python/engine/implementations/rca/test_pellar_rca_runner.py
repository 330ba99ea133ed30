import json
import logging
import sys

import pandas as pd
import pytest

from pellar_navlet.engine.entities.rca_config import PellarDataset, PellarTestContext
from pellar_navlet.engine.entities.results import RCAResults
from pellar_navlet.engine.entities.scanner import DataframeState
from pellar_navlet.engine.implementations.rca import PellarLineageRCARunner
from pellar_navlet.engine.implementations.rca.pellar_rca_runner import (
    InvalidRCAContextError,
    UnknownRCAEntryPointError,
    UnknownTestError,
    run_test_with_context,
)
from pellar_navlet.engine.implementations.scanner import CodeScannerResult
from pellar_navlet.engine.test_pool import ConfigTestPool

LOGGER = "pellar_navlet.engine.implementations.rca.pellar_rca_runner"


def ref(state, columns=None):
    return PellarDataset.from_scanned_state(state, column_filter=columns)


def pool_test(alias):
    return next(t for t in ConfigTestPool().list_all_configs if t.alias == alias)


def walk(calls):
    return [(c.test, c.dataset, c.columns) for c in calls]


def keys(record):
    return [(label, context.dataset.name, context.dataset.columns) for label, context in record.results]


class TestErrors:
    @pytest.mark.parametrize("error, argument, text", [
        (UnknownRCAEntryPointError, "X", 'The entry point "X" provided in the contextis not present in the RCA graph.'),
        (InvalidRCAContextError, "n", "No valid context for node n"),
        (UnknownTestError, "t", "Unable to find test 't'"),
    ])
    def test_messages(self, error, argument, text):
        assert str(error(argument)) == text
        assert issubclass(error, Exception) and error.__module__ == LOGGER


class TestNodeTestRun:
    @pytest.fixture
    def node_run(self, chain, stand_in_runner, plans):
        runner = sys.modules["pellar_navlet.engine.implementations.runners"].PellarV1ContextAwareRunner(
            code_scan_results=chain.result)
        config = {"A": {"z_score": {"threshold": 2.5}}, "B": {"z_score": {"dataset": chain["raw"].object_id}}}
        rca_config = plans.plan({"A": ["z_score"], "B": ["z_score"]}, [["A", "B"]], "A", config)
        context = PellarTestContext(dataset=ref(chain["features"]), base_features=["age", "income"])
        logger = logging.getLogger("rca-node-test")

        def run(node, test=None):
            return run_test_with_context(test_name="z_score", test_config=test or pool_test("z_score"),
                                         rca_config=rca_config, current_context=context, current_node=node,
                                         test_runner=runner, logger=logger, logs_storage=None)
        return run

    def test_node_parameters_win_and_stay_with_their_node(self, node_run, stand_in_runner, chain):
        test = pool_test("z_score")
        node_run("A", test)
        node_run("B", test)
        assert [c.parameters for c in stand_in_runner.calls] == [
            {"dataset": chain["features"].object_id, "threshold": 2.5},
            {"dataset": chain["raw"].object_id, "threshold": 3.0},
        ]
        assert test.parameters == {"dataset": None, "threshold": 3.0}

    def test_outcomes_and_log_lines(self, node_run, stand_in_runner, chain, caplog):
        caplog.set_level(logging.DEBUG, logger="rca-node-test")
        outcomes = stand_in_runner.outcomes
        outcomes[("z_score", "features")] = [("outlier", "age"), ("outlier", "age"), ("outlier", None)]
        result, has_issues, features = node_run("A")
        assert (has_issues, features, result.number_of_issues()) == (True, {"age"}, 3)
        outcomes[("z_score", "features")] = [("outlier", None)] * 2
        assert node_run("A")[1:] == (True, {"age", "income"})
        outcomes[("z_score", "features")] = []
        assert node_run("A")[1:] == (False, set())
        outcomes[("z_score", "features")] = None
        result, has_issues, features = node_run("A")
        assert (result.result, has_issues, features) == (None, False, set())
        messages = [(r.levelname, r.getMessage()) for r in caplog.records]
        running = ("INFO", 'Running test at test node "A" for features {\'age\', \'income\'} for dataset "features"')
        assert messages[:4] == [
            ("DEBUG", "Test Parameters = {'dataset': %d, 'threshold': 2.5}" % chain["features"].object_id),
            running,
            ("DEBUG", '\tCompleted test "z_score"'),
            ("INFO", 'Found 3 issues at test node "A" for features {\'age\'} for dataset "features"'),
        ]
        assert messages[7] == ("INFO", 'Found 2 issues at test node "A" for features {\'age\', \'income\'} '
                                       'for dataset "features"')
        assert messages[11] == ("INFO", 'Found no issues at test node "A"')
        assert messages[15:] == [("INFO", 'Test "z_score" did not run at test node "A"')]

    def test_a_node_without_parameters_fails_with_the_missing_key(self, node_run):
        with pytest.raises(KeyError):
            node_run("C")


def climbing_plan(plans, tests=("z_score",), condition="failure"):
    """One node that runs `tests` and climbs the lineage with the issue features."""
    return plans.plan({"up": list(tests)}, [["up", "up", plans.climb(condition)]], "up")


class TestWalk:
    def test_the_cleaning_step_is_where_the_issue_starts(self, chain, stand_in_runner, plans):
        stand_in_runner.outcomes.update({("z_score", "features"): [("outlier", "age")],
                                         ("z_score", "cleaned"): [("outlier", "age")]})
        start = PellarTestContext(dataset=ref(chain["features"]))
        logging.getLogger(LOGGER).setLevel(logging.WARNING)
        record = PellarLineageRCARunner.run(climbing_plan(plans), start, chain.result)
        assert logging.getLogger(LOGGER).level == logging.INFO
        assert stand_in_runner.made == [{"code_scan_results": chain.result}]
        assert isinstance(record, RCAResults)
        assert keys(record) == [("up", "features", ["age", "income"]), ("up", "cleaned", ["age"]),
                                ("up", "raw", ["age"])]
        (_, features), (_, cleaned), (_, raw) = record.results
        assert features is start and start.parent_contexts == {cleaned} and cleaned.parent_contexts == {raw}
        assert cleaned.child_context is start and raw.parent_contexts == set()
        assert 'for feature "age" is at Dataset with variable names "cleaned" (created on line 3)' in \
            record.interpret()
        labels = {o["label"] for o in json.loads(record.get_rca_data_lineage_subgraph("json"))["objects"]}
        assert {"features", "cleaned"} <= labels and "raw" not in labels

    def test_depth_first_last_candidate_first_and_never_the_terminal_node(self, chain, stand_in_runner, plans):
        rca_config = plans.plan({"A": ["z_score"], "B": ["missing_data"], "C": ["outliers"], "D": ["sparsity"]},
                                [["A", "B"], ["A", "C"], ["C", "D"], ["B", "T"]], "A")
        start = PellarTestContext(dataset=ref(chain["raw"]))
        record = PellarLineageRCARunner.run(rca_config, start, chain.result)
        assert [c.test for c in stand_in_runner.calls] == ["z_score", "outliers", "sparsity", "missing_data"]
        assert [label for label, _ in record.results] == ["A", "C", "D", "B"]
        # Edges on the same data add no parent links.
        assert start.parent_contexts == set()

    def test_entry_points(self, chain, stand_in_runner, plans):
        rca_config = plans.plan({"A": ["z_score"], "B": ["outliers"]}, [["A", "B"]], "A")
        for entry in ("B", None):
            stand_in_runner.calls.clear()
            PellarLineageRCARunner.run(rca_config, PellarTestContext(dataset=ref(chain["raw"]), entrypoint=entry),
                                       chain.result)
            assert [c.test for c in stand_in_runner.calls] == (["outliers"] if entry else ["z_score", "outliers"])
        for entry in ("T", "nowhere"):
            with pytest.raises(UnknownRCAEntryPointError, match=f'entry point "{entry}" provided'):
                PellarLineageRCARunner.run(rca_config, PellarTestContext(dataset=ref(chain["raw"]), entrypoint=entry),
                                           chain.result)

    def test_two_tests_at_a_node(self, chain, stand_in_runner, plans):
        stand_in_runner.outcomes.update({("z_score", "features"): [("outlier", "age")],
                                         ("outliers", "features"): [("outlier", "income")]})
        record = PellarLineageRCARunner.run(climbing_plan(plans, ("z_score", "outliers")),
                                            PellarTestContext(dataset=ref(chain["features"])), chain.result)
        first = next(iter(record.results))
        assert record.results[first].test_name == "outliers"
        # The union of both tests' issue features goes up the lineage.
        assert walk(stand_in_runner.calls)[2:] == [("z_score", "cleaned", ["age", "income"]),
                                                   ("outliers", "cleaned", ["age", "income"])]

    def test_a_missing_test_ends_the_walk_after_the_tests_before_it(self, chain, stand_in_runner, plans):
        rca_config = plans.plan({"A": ["z_score", "no_such_test"]}, [["A", "T"]], "A")
        with pytest.raises(UnknownTestError, match="^Unable to find test 'no_such_test'$"):
            PellarLineageRCARunner.run(rca_config, PellarTestContext(dataset=ref(chain["raw"])), chain.result)
        assert [c.test for c in stand_in_runner.calls] == ["z_score"]

    def test_a_missing_context(self, chain, stand_in_runner, plans):
        with pytest.raises(InvalidRCAContextError, match="^No valid context for node up$"):
            PellarLineageRCARunner.run(climbing_plan(plans), None, chain.result)

    @pytest.mark.parametrize("condition, expected", [
        ("failure", ["features"]), ("success", ["features"]), ("either", ["features", "cleaned", "raw"]),
    ])
    def test_a_test_that_did_not_run_is_neither_clean_nor_failed(self, chain, stand_in_runner, plans, condition,
                                                                  expected):
        stand_in_runner.outcomes.update({("z_score", "features"): None, ("z_score", "cleaned"): None})
        PellarLineageRCARunner.run(climbing_plan(plans, condition=condition),
                                   PellarTestContext(dataset=ref(chain["features"]), base_features=["age"]),
                                   chain.result)
        assert [c.dataset for c in stand_in_runner.calls] == expected

    def test_a_clean_node_follows_success_edges(self, chain, stand_in_runner, plans):
        PellarLineageRCARunner.run(climbing_plan(plans, condition="success"),
                                   PellarTestContext(dataset=ref(chain["features"]), base_features=["age"]),
                                   chain.result)
        assert walk(stand_in_runner.calls) == [("z_score", "features", ["age", "income"]),
                                               ("z_score", "cleaned", ["age"]), ("z_score", "raw", ["age"])]

    def test_the_walk_sets_its_logger_to_info(self, chain, stand_in_runner, plans, caplog):
        logging.getLogger(LOGGER).setLevel(logging.DEBUG)
        with caplog.at_level(logging.DEBUG):
            PellarLineageRCARunner.run(climbing_plan(plans), PellarTestContext(dataset=ref(chain["features"])),
                                       chain.result)
        assert logging.getLogger(LOGGER).level == logging.INFO
        assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
            'Running test at test node "up" for features set() for dataset "features"',
            'Found no issues at test node "up"']

    def test_the_walk_traces_at_debug_level(self, chain, stand_in_runner, plans, caplog, monkeypatch):
        module = sys.modules["pellar_navlet.engine.implementations.runners"]
        make = module.PellarV1ContextAwareRunner

        def lowering(**kwargs):  # the run sets INFO first; a host may lower it again meanwhile
            logging.getLogger(LOGGER).setLevel(logging.DEBUG)
            return make(**kwargs)

        monkeypatch.setattr(module, "PellarV1ContextAwareRunner", lowering)
        stand_in_runner.outcomes[("z_score", "features")] = [("outlier", "age")]
        with caplog.at_level(logging.DEBUG):
            PellarLineageRCARunner.run(climbing_plan(plans), PellarTestContext(dataset=ref(chain["features"])),
                                       chain.result)
        lines = [r.getMessage() for r in caplog.records if r.name == LOGGER and r.levelno == logging.DEBUG]
        context = "Base Dataset = %s, Base Label Dataset = None, Comparison Dataset = None, " \
                  "Comparison Label Dataset = None, Model = None"
        assert lines[0] == "Started running RCA at entry point up"
        assert lines[1] == "Running tests at node up with context " + context % "features"
        assert lines[2] == '\tRunning test "z_score" with context ' + context % "features"
        assert lines[3].startswith("Test Parameters = {'dataset': ")
        assert lines[4:6] == ['\tCompleted test "z_score"', "Candidate test nodes/contexts indicated by test failure"]
        assert lines[6] == "Running tests at node up with context " + context % "cleaned"
        assert lines[-1] == "success = []"
        logging.getLogger(LOGGER).setLevel(logging.INFO)

    def test_logs_storage_reaches_every_run(self, chain, stand_in_runner, plans):
        store = object()
        stand_in_runner.outcomes[("z_score", "features")] = [("outlier", "age")]
        PellarLineageRCARunner.run(climbing_plan(plans), PellarTestContext(dataset=ref(chain["features"])),
                                   chain.result, store)
        assert [c.logs for c in stand_in_runner.calls] == [store, store]


class TestDiamond:
    def test_each_pair_runs_once(self, diamond, stand_in_runner, plans):
        for name in ("merged", "left", "right", "raw"):
            stand_in_runner.outcomes[("z_score", name)] = [("outlier", "k")]
        start = PellarTestContext(dataset=ref(diamond["merged"]))
        record = PellarLineageRCARunner.run(climbing_plan(plans), start, diamond.result)
        # Parents in the order the scan recorded them, so the last one, right, is walked first.
        assert walk(stand_in_runner.calls) == [("z_score", "merged", ["a", "k", "b"]), ("z_score", "right", ["k"]),
                                               ("z_score", "raw", ["k"]), ("z_score", "left", ["k"])]
        assert len(record.results) == 4
        contexts = {c.dataset.name: c for _, c in record.results}
        assert contexts["left"].parent_contexts == {contexts["raw"]}
        assert next(iter(contexts["left"].parent_contexts)) is contexts["raw"]
        assert next(iter(contexts["right"].parent_contexts)) is contexts["raw"]
        assert 'for feature "k" is at Dataset with variable names "raw" (created on line 2)' in record.interpret()
        labels = {o["label"] for o in json.loads(record.get_rca_data_lineage_subgraph("json"))["objects"]}
        assert {"merged", "left", "right", "raw"} <= labels

    def test_a_pair_reached_along_two_graph_paths_runs_once(self, chain, stand_in_runner, plans):
        rca_config = plans.plan({"A": ["z_score"], "B": ["outliers"], "C": ["missing_data"], "D": ["sparsity"]},
                                [["A", "B"], ["A", "C"], ["B", "D"], ["C", "D"]], "A")
        start = PellarTestContext(dataset=ref(chain["raw"]))
        record = PellarLineageRCARunner.run(rca_config, start, chain.result)
        assert [c.test for c in stand_in_runner.calls] == ["z_score", "missing_data", "sparsity", "outliers"]
        assert [label for label, _ in record.results] == ["A", "C", "D", "B"]

    def test_a_walk_stops_at_its_step_limit(self, stand_in_runner, plans):
        scan = CodeScannerResult()
        states = []
        for i in range(502):
            parent = {states[-1]} if states else set()
            states.append(DataframeState(line_no=i + 1, value=pd.DataFrame({"a": [float(i)]}), names={f"d{i}"},
                                         parent=parent))
            scan.add_result(states[-1])
        for state in states:
            stand_in_runner.outcomes[("z_score", next(iter(state.names)))] = [("outlier", "a")]
        with pytest.raises(RuntimeError, match="after running the tests of 500 node and context pairs"):
            PellarLineageRCARunner.run(climbing_plan(plans), PellarTestContext(dataset=ref(states[-1])), scan)
        assert len(stand_in_runner.calls) == 500


class TestPlanCheck:
    @pytest.mark.parametrize("parameters, message", [
        ({"threshold": 1.0}, None),
        ({"dataset": None}, "the value None, which is no object id"),
        ({"metric": "x"}, 'sets the parameter "metric" of test "z_score" at node "up", which the test does not take'),
        ({"dataset": 12345}, 'gives the parameter "dataset" of test "z_score" at node "up" the value 12345, '
                             'which is no object id that the scan recorded'),
        ({"dataset": "raw"}, "the value 'raw', which is no object id"),
        ({"dataset": True}, "the value True, which is no object id"),
    ])
    def test_node_parameters_are_checked_before_anything_runs(self, chain, stand_in_runner, plans, parameters,
                                                              message):
        rca_config = plans.plan({"up": ["z_score"]}, [["up", "T"]], "up", {"up": {"z_score": parameters}})
        start = PellarTestContext(dataset=ref(chain["features"]))
        if message is None:
            PellarLineageRCARunner.run(rca_config, start, chain.result)
            assert len(stand_in_runner.calls) == 1
        else:
            with pytest.raises(ValueError, match=message):
                PellarLineageRCARunner.run(rca_config, start, chain.result)
            assert stand_in_runner.calls == []

    def test_a_recorded_object_id_passes(self, chain, stand_in_runner, plans):
        rca_config = plans.plan({"up": ["z_score"]}, [["up", "T"]], "up",
                                {"up": {"z_score": {"dataset": chain["raw"].object_id}}})
        PellarLineageRCARunner.run(rca_config, PellarTestContext(dataset=ref(chain["features"])), chain.result)
        assert [c.dataset for c in stand_in_runner.calls] == ["raw"]


class TestWithTheEngineRunner:
    """The walk with the engine's own test runner, counted by a thin wrapper."""

    @pytest.fixture
    def counted(self, monkeypatch):
        import pellar_navlet.engine.implementations.runners as runners

        engine_runner = runners.PellarV1ContextAwareRunner
        runs = []

        class Counting:
            def __init__(self, **kwargs):
                self.runner = engine_runner(**kwargs)

            def run(self, test_config, line_no=None, logs_storage=None):
                runs.append((test_config.alias, test_config.parameters["dataset"]))
                return self.runner.run(test_config=test_config, logs_storage=logs_storage)

        monkeypatch.setattr(runners, "PellarV1ContextAwareRunner", Counting)
        return runs

    def test_a_diamond_runs_each_pair_once(self, scan, counted, plans):
        lineage = scan("""
            import pandas as pd
            raw = pd.DataFrame({"a": [float(i % 7) for i in range(40)], "b": [float(i % 5) for i in range(40)],
                                "k": list(range(40)), "v": [0.0] * 39 + [100.0]})
            left = raw[["a", "k", "v"]]
            right = raw[["b", "k", "v"]]
            merged = left.merge(right, on=["k", "v"])
        """)
        record = PellarLineageRCARunner.run(climbing_plan(plans), PellarTestContext(dataset=ref(lineage["merged"])),
                                            lineage.result)
        ids = {lineage[name].object_id: name for name in ("raw", "left", "right", "merged")}
        assert [ids[dataset] for _, dataset in counted] == ["merged", "right", "raw", "left"]
        assert [(c.dataset.name, c.dataset.columns) for _, c in record.results] == [
            ("merged", ["a", "k", "v", "b"]), ("right", ["v"]), ("raw", ["v"]), ("left", ["v"])]
        assert 'for feature "v" is at Dataset with variable names "raw" (created on line 2)' in record.interpret()
