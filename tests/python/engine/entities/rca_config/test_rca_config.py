import json

import pytest

from pellar_navlet.engine.entities import ValidationError
from pellar_navlet.engine.entities.rca_config import (
    LineageTransitionOption,
    PellarRCATransitionOptions,
    RCAConfig,
    RCARecommenderConfig,
    TransitionCondition,
)
from pellar_navlet.engine.entities.rca_config.rca_config import MIN_EDGE_COMPONENTS, process_edge

DEFAULT_OPTIONS = {
    "condition": "either", "switch_to_parent_context": False, "lineage_transition_option": "BASE",
    "maintain_base_comparison_linkage": False, "feature_filter": False,
}


def plan(graph, entrypoint="A", nodes=None, config=None, overrides=...):
    labels = {label for edge in graph if isinstance(edge, list) for label in edge[:2] if isinstance(label, str)}
    tests = {
        "nodes": nodes if nodes is not None else {label: ["drift"] for label in sorted(labels - {"T"})},
        "config": config if config is not None else {},
    }
    if overrides is not ...:
        tests["config_overrides"] = overrides
    return {"tests": tests, "rca": {"graph": graph, "default_entrypoint": entrypoint}}


def messages(data):
    with pytest.raises(ValidationError) as caught:
        RCAConfig.model_validate(data)
    return [(e["loc"], e["msg"]) for e in caught.value.errors]


GRAPH = ("rca", "graph")


class TestGraphRules:
    @pytest.mark.parametrize(
        "graph, entrypoint, expected",
        [
            ([["A"]], "A", [(GRAPH, "Invalid edge ['A']. A valid edge must be a tuple with at least 2 members.")]),
            ([["A", "B"], []], "A", [(GRAPH, "Invalid edge []. A valid edge must be a tuple with at least 2 members.")]),
            ([["A", "B"], ["B", "A"]], "A",
             [(GRAPH, "Found one cycle for the nodes \"['A', 'B']\". The RCA graph cannot contain cycles.")]),
            ([["A", "T"], ["T", "A"]], "A",
             [(GRAPH, "Found one cycle for the nodes \"['A', 'T']\". The RCA graph cannot contain cycles.")]),
            ([["A", "B", 1]], "A", [(GRAPH + ("0", "2"), "Input should be a valid dictionary or instance of the record")]),
            ([["A", "B", {"condition": "Failure"}]], "A",
             [(GRAPH + ("0", "2", "condition"), "Input should be 'success', 'failure' or 'either'")]),
            ([["T", "A"]], "A", [(GRAPH, "The terminal node \"T\" canot be used as a non-terminal node.")]),
            ([["T", "T"]], "A", [(GRAPH, "The terminal node \"T\" canot be used as a non-terminal node.")]),
            ([], "A", [(GRAPH, "Empty DAG for RCA graph.")]),
            ([["A", 3]], "A", [(GRAPH + ("0", "1"), "Input should be a valid string")]),
            ([["A", "A"]], "A", [(GRAPH, "Self loops with no context switch ('A', 'A') are not allowed.")]),
            ([["A", "A", True]], "A", [(GRAPH, "Self loops with no context switch ('A', 'A') are not allowed.")]),
            ([["A", "A", None]], "A", [(GRAPH, "Self loops with no context switch ('A', 'A') are not allowed.")]),
            ([["A", "B"]], "T", [(("rca",), "Unknown default entry point \"T\" for RCA graph.")]),
            ([["A", "B"]], "C", [(("rca",), "Unknown default entry point \"C\" for RCA graph.")]),
        ],
    )
    def test_each_rule_reports_its_message_in_order(self, graph, entrypoint, expected):
        assert messages(plan(graph, entrypoint)) == expected

    def test_a_long_cycle_is_found_by_components(self):
        chain = [[f"N{i}", f"N{i + 1}"] for i in range(2000)] + [["N2000", "N1000"]]
        (loc, message), = messages(plan(chain, "N0"))
        assert message.startswith("Found one cycle for the nodes \"['N1000', 'N1001',")
        assert message.endswith("'N2000']\". The RCA graph cannot contain cycles.")

    def test_independent_fields_are_reported_together(self):
        data = plan([["A", "B"], ["B", "A"]])
        del data["rca"]["default_entrypoint"]
        data["tests"]["nodes"] = {"T": ["x"]}
        assert messages(data) == [
            (GRAPH, "Found one cycle for the nodes \"['A', 'B']\". The RCA graph cannot contain cycles."),
            (("rca", "default_entrypoint"), "Field required"),
        ]

    @pytest.mark.parametrize(
        "nodes, expected",
        [
            ({"T": ["x"], "A": ["x"]}, "The label \"T\" is reserved and cannot be used as a test node label."),
            ({"A": [], "B": ["x"]}, "The label \"A\" has no tests associated with it."),
            ({"A": ["x", "  "], "B": ["x"]}, "Empty string test found for node \"A\""),
            ({"A": ["x"]}, "Unable to find node \"B\" in test nodes."),
        ],
    )
    def test_tests_per_node_are_checked_after_both_fields(self, nodes, expected):
        assert messages(plan([["A", "B"]], nodes=nodes)) == [((), expected)]

    def test_a_sink_may_be_the_entry_point_and_unused_labels_are_allowed(self):
        config = RCAConfig.model_validate(plan([["A", "B"]], "B", nodes={"A": ["x"], "B": ["y"], "Z": ["z"]}))
        assert config.rca.default_entrypoint == "B"

    def test_a_switching_self_loop_is_allowed(self):
        config = RCAConfig.model_validate(plan([["A", "A", {"switch_to_parent_context": True}]]))
        assert [edge[:2] for edge in config.rca.graph] == [("A", "A")]


class TestEdges:
    @pytest.mark.parametrize(
        "edge, condition",
        [(["A", "B"], "either"), (["A", "B", True], "failure"), (["A", "B", False], "success"),
         (["A", "B", {"condition": "failure"}, "ignored"], "failure")],
    )
    def test_written_edges_become_options(self, edge, condition):
        source, target, options = process_edge(edge)
        assert (source, target) == ("A", "B")
        assert options.condition == condition and options.condition is TransitionCondition(condition)

    def test_null_options_stay_absent_and_options_pass_unchanged(self):
        assert process_edge(["A", "B", None]) == ("A", "B", None)
        options = PellarRCATransitionOptions(lineage_transition_option="COMPARISON")
        assert process_edge(["A", "B", options])[2] == options
        assert MIN_EDGE_COMPONENTS == 2

    def test_options_default_and_reject_case_variants(self):
        options = PellarRCATransitionOptions.model_validate({"unknown": 1})
        assert json.loads(options.model_dump_json()) == DEFAULT_OPTIONS
        assert options.lineage_transition_option is LineageTransitionOption.BASE
        assert [m.value for m in LineageTransitionOption] == ["COMPARISON", "BASE", "COMPARISON_LABEL", "BASE_LABEL"]
        with pytest.raises(ValidationError):
            PellarRCATransitionOptions(lineage_transition_option="base")

    def test_sinks_gain_edges_to_the_terminal_node(self):
        config = RCAConfig.model_validate(plan([["A", "B"], ["A", "C"], ["A", "T"]]))
        assert [(s, t, o is None) for s, t, o in config.rca.graph] == [
            ("A", "B", False), ("A", "C", False), ("A", "T", False), ("B", "T", True), ("C", "T", True)]


class TestJsonForm:
    def test_written_form_round_trips_with_the_same_graph(self):
        config = RCAConfig.model_validate(plan([["A", "B", True], ["B", "C"]], overrides=None))
        text = config.model_dump_json()
        data = json.loads(text)
        assert list(data) == ["tests", "rca"]
        assert list(data["tests"]) == ["nodes", "config", "config_overrides"]
        assert data["tests"]["config_overrides"] is None
        assert data["rca"]["graph"] == [
            ["A", "B", dict(DEFAULT_OPTIONS, condition="failure")], ["B", "C", DEFAULT_OPTIONS], ["C", "T", None]]
        again = RCAConfig.model_validate_json(text)
        assert again == config and again.model_dump_json() == text

    def test_pool_entries_validate_nested_plans(self):
        entry = {"test_name": "drift", "test_version": "2.0.0", "rca_config": plan([["A", "B"]]), "extra": 1}
        pool = RCARecommenderConfig.validate_pool_json(json.dumps([entry]))
        assert pool[0].test_name == "drift" and str(pool[0].test_version) == "2.0.0"
        assert list(json.loads(pool[0].model_dump_json())) == ["test_name", "test_version", "rca_config"]
        broken = dict(entry)
        del broken["test_version"]
        broken["rca_config"] = {"tests": entry["rca_config"]["tests"]}
        with pytest.raises(ValidationError) as caught:
            RCARecommenderConfig.validate_pool_json(json.dumps([entry, broken]))
        assert [e["loc"] for e in caught.value.errors] == [("1", "test_version"), ("1", "rca_config", "rca")]


class TestOverrides:
    def make(self, overrides):
        config = {"A": {"drift": {"threshold": 0.1}}, "B": {"drift": {}}}
        return RCAConfig.model_validate(plan([["A", "B"]], config=config, overrides=overrides))

    def test_parameters_of_the_failed_test_are_copied_deeply(self):
        config = self.make({"A": {"drift": {"threshold": "limit", "features": "features", "gone": "missing"}},
                            "B": {"other": {"x": "limit"}}, "C": {"drift": {"x": "limit"}}})
        parameters = {"limit": 0.5, "features": ["age"]}
        config.apply_test_overrides(parameters)
        parameters["features"].append("income")
        assert config.tests.config == {"A": {"drift": {"threshold": 0.5, "features": ["age"]}}, "B": {"drift": {}}}

    def test_no_overrides_change_nothing(self):
        config = self.make(None)
        config.apply_test_overrides({"limit": 0.5})
        assert config.tests.config == {"A": {"drift": {"threshold": 0.1}}, "B": {"drift": {}}}


class TestGraphView:
    def test_out_edges_keep_first_place_and_last_options(self):
        config = RCAConfig.model_validate(plan([["A", "B"], ["A", "C", True], ["A", "B", False]]))
        view = config.rca_networkx_graph
        assert view.nodes == ["A", "B", "C", "T"]
        assert view.out_edges("A") == [("A", "B"), ("A", "C")]
        assert view.get_edge_data("A", "B")["condition"] is TransitionCondition.success
        assert view.get_edge_data("B", "T") == dict(DEFAULT_OPTIONS, condition=TransitionCondition.either,
                                                     lineage_transition_option=LineageTransitionOption.BASE)
        assert view is not config.rca_networkx_graph
