import copy

import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.engine.entities.rca_config import (
    LineageTransitionOption,
    PellarDataset,
    PellarModel,
    PellarTestContext,
    TransitionCondition,
)
from pellar_navlet.engine.entities.scanner import DataframeState, ModelState
from pellar_navlet.engine.entities.test_config import EntityTest
from pellar_navlet.engine.implementations.rca.rca_runner_helpers import (
    get_candidate_transitions,
    get_valid_parent_contexts,
    get_valid_parent_datastates,
    is_valid_transition,
    update_config_with_context,
    update_parameter_and_metadata,
)
from pellar_navlet.engine.test_pool import ConfigTestPool


def ref(state, columns=None):
    return PellarDataset.from_scanned_state(state, column_filter=columns)


def described(references):
    return [(",".join(sorted(r.state.names)), r.columns, r.base) for r in references]


class TestParentDatastates:
    @pytest.mark.parametrize("feature_filter, base, expected", [
        (None, None, [("left", ["a", "k"], False), ("right", ["b", "k"], False)]),
        ({"a"}, None, [("left", ["a"], False)]),
        ({"k"}, None, [("left", ["k"], False), ("right", ["k"], False)]),
        ({"k", "zz"}, set(), [("left", ["k"], False), ("right", ["k"], False)]),
        # With base features a parent needs all of them, and keeps them beside the issue features.
        ({"a"}, {"k"}, [("left", ["a", "k"], False), ("right", ["k"], False)]),
        (set(), {"b"}, [("right", ["b"], False)]),
        (set(), set(), []),
        (None, {"b"}, [("left", ["a", "k"], False), ("right", ["b", "k"], False)]),
    ])
    def test_filters_and_columns(self, diamond, feature_filter, base, expected):
        parents = get_valid_parent_datastates(ref(diamond["merged"]), feature_filter, base)
        assert described(parents) == expected

    def test_a_state_without_parents_has_none(self, diamond):
        assert get_valid_parent_datastates(ref(diamond["raw"])) == []

    def test_parents_come_in_the_order_the_scan_recorded_them(self):
        parents = [DataframeState(line_no=i, value=pd.DataFrame({"a": [i]}), names={f"p{i}"}) for i in range(12)]
        child = DataframeState(line_no=20, value=pd.DataFrame({"a": [1]}), names={"child"}, parent=set(parents))
        found = get_valid_parent_datastates(PellarDataset.from_scanned_state(child))
        assert [r.name for r in found] == [f"p{i}" for i in range(12)]


@pytest.fixture
def merged_context(diamond):
    labels = ref(diamond["raw"], ["k"])
    return PellarTestContext(dataset=ref(diamond["merged"]), dataset_labels=labels, base_features=["k"],
                             entrypoint="A")


class TestParentContexts:
    def test_a_parent_context_replaces_four_members_and_shares_the_rest(self, diamond, merged_context):
        before = (merged_context.dataset, set(merged_context.parent_contexts), merged_context.entrypoint)
        contexts = get_valid_parent_contexts(merged_context)
        assert [c.dataset.name for c in contexts] == ["left", "right"]
        for context in contexts:
            assert context.dataset_labels is merged_context.dataset_labels
            assert context.base_features is merged_context.base_features
            assert context.model is None and context.comparison_dataset is None
            assert context.child_context is merged_context
            assert context.parent_contexts == set() and context.parent_contexts is not merged_context.parent_contexts
            assert context.entrypoint == "A"
        assert (merged_context.dataset, set(merged_context.parent_contexts), merged_context.entrypoint) == before
        assert [c.entrypoint for c in get_valid_parent_contexts(merged_context, entrypoint="B")] == ["B", "B"]

    def test_options_by_member_or_text(self, diamond, merged_context):
        by_label = get_valid_parent_contexts(merged_context, data_lineage_transition_options="BASE_LABEL")
        assert by_label == []  # raw, the labels' state, has no parents
        assert get_valid_parent_contexts(merged_context,
                                         data_lineage_transition_options=LineageTransitionOption.COMPARISON) == []
        with pytest.raises(NotImplementedError, match="^Unknown data lineage transition specified.$"):
            get_valid_parent_contexts(merged_context, data_lineage_transition_options="SIDEWAYS")

    @pytest.mark.parametrize("option, linkage, expected", [
        ("BASE", False, ["left", "right"]),
        ("BASE", True, ["left"]),           # right is neither between merged and left nor left itself
        ("COMPARISON", False, ["raw"]),
        ("COMPARISON", True, []),           # raw lies above left, not between merged and left
        ("COMPARISON_LABEL", True, ["raw"]),
    ])
    def test_base_comparison_linkage(self, diamond, option, linkage, expected):
        context = PellarTestContext(dataset=ref(diamond["merged"]), comparison_dataset=ref(diamond["left"]),
                                    comparison_dataset_labels=ref(diamond["left"]))
        found = get_valid_parent_contexts(context, data_lineage_transition_options=option,
                                          maintain_base_comparison_linkage=linkage)
        member = {"BASE": "dataset", "COMPARISON": "comparison_dataset",
                  "COMPARISON_LABEL": "comparison_dataset_labels"}[option]
        assert [getattr(c, member).name for c in found] == expected

    def test_a_comparison_dataset_between_the_base_and_its_ancestor_stays(self, chain):
        context = PellarTestContext(dataset=ref(chain["features"]), comparison_dataset=ref(chain["raw"]))
        found = get_valid_parent_contexts(context, maintain_base_comparison_linkage=True)
        assert [c.dataset.name for c in found] == ["cleaned"]


class TestTransitions:
    @pytest.mark.parametrize("condition, outcome, followed", [
        ("either", True, True), ("either", False, True), ("either", None, True),
        ("success", True, False), ("success", False, True), ("success", None, False),
        ("failure", True, True), ("failure", False, False), ("failure", None, False),
    ])
    def test_conditions(self, plans, condition, outcome, followed):
        graph = plans.plan({"A": ["z_score"]}, [["A", "B", {"condition": condition}]], "A").rca_networkx_graph
        assert is_valid_transition(graph, ("A", "B"), outcome) is followed
        assert graph.get_edge_data("A", "B")["condition"] == TransitionCondition(condition)

    def test_candidates_by_edge_order_and_outcome(self, plans, diamond, merged_context):
        graph = plans.plan({"A": ["z_score"]}, [
            ["A", "B", {"condition": "success"}],
            ["A", "C", plans.climb("failure")],
            ["A", "D", plans.climb("either", feature_filter=False)],
            ["A", "E", {"condition": "either"}],
        ], "A").rca_networkx_graph

        def candidates(stack, features=frozenset()):
            found = get_candidate_transitions(graph, "A", merged_context, set(features), stack)
            return [(label, "same" if c is merged_context else c.dataset.name + str(c.dataset.columns))
                    for label, c in found]

        assert candidates([]) == [("B", "same"), ("D", "left['a', 'k']"), ("D", "right['b', 'k']"), ("E", "same")]
        # The context's base feature k keeps right, which lacks the issue feature a.
        assert candidates([False, True], {"a"}) == [("C", "left['a', 'k']"), ("C", "right['k']"),
                                                    ("D", "left['a', 'k']"), ("D", "right['b', 'k']"),
                                                    ("E", "same")]
        # A node whose test did not run is neither clean nor failed.
        assert candidates([None, False]) == [("D", "left['a', 'k']"), ("D", "right['b', 'k']"), ("E", "same")]
        assert get_candidate_transitions(graph, "Z", merged_context, set(), []) == []

    def test_a_parent_edge_without_parents_yields_nothing(self, plans, diamond):
        graph = plans.plan({"A": ["z_score"]}, [["A", "B", plans.climb("either")]], "A").rca_networkx_graph
        context = PellarTestContext(dataset=ref(diamond["raw"]))
        assert get_candidate_transitions(graph, "A", context, {"a"}, [True]) == []


@pytest.fixture
def model_context(chain):
    clf = LogisticRegression().fit(chain["features"].value, chain["labels"].value["y"])
    model = ModelState(line_no=6, value=clf, names={"clf"})
    return PellarTestContext(dataset=ref(chain["features"], ["age"]), dataset_labels=ref(chain["labels"]),
                             model=PellarModel.from_scanned_state(model), base_features=["age"])


def pool_test(alias):
    return next(t for t in ConfigTestPool().list_all_configs if t.alias == alias)


class TestBinding:
    def test_binds_a_copy_to_the_context(self, chain, model_context):
        test = pool_test("duplicate_record_ids")
        test.parameters["comparison_dataset"] = 7
        test.metadata = {"parameters": {"dataset": {"names": ["old"], "features": ["x"]}}, "other": 1}
        before = copy.deepcopy((test.parameters, test.metadata))
        bound = update_config_with_context(test, model_context)
        assert (test.parameters, test.metadata) == before
        # The labels go only to a test that takes them.
        assert bound.parameters == {
            "dataset": chain["features"].object_id, "features": ["age"], "comparison_dataset": 7,
            "model": model_context.model.state.object_id,
        }
        assert bound.metadata == {"parameters": {"dataset": {"names": ["old"], "features": ["age"]}}, "other": 1}
        assert bound.parameters["features"] is not model_context.base_features
        accuracy = update_config_with_context(pool_test("model_accuracy"), model_context)
        assert accuracy.parameters == {"model": model_context.model.state.object_id,
                                       "dataset": chain["features"].object_id,
                                       "dataset_label": chain["labels"].object_id}
        assert accuracy.metadata == {"parameters": {"dataset": {"features": ["age"]},
                                                    "dataset_label": {"features": ["y"]}}}

    @pytest.mark.parametrize("alias, base, columns, features", [
        ("missing_data", ["age"], ["age"], None),   # "features" is replaced, never added
        ("duplicate_record_ids", [], ["age"], []),  # no base features leave the test's own
        ("duplicate_record_ids", ["age"], [], ["age"]),
    ])
    def test_features_and_columns(self, chain, alias, base, columns, features):
        context = PellarTestContext(dataset=ref(chain["features"], columns), base_features=base)
        bound = update_config_with_context(pool_test(alias), context)
        assert bound.parameters.get("features") == features
        assert bound.metadata == {"parameters": {"dataset": {"features": columns}}}
        assert "model" not in bound.parameters

    def test_parameter_and_metadata_in_place(self):
        test = EntityTest.model_validate({"name": "t", "category": "general", "parameters": {},
                                          "number_of_datasets_required": 1, "number_of_models_required": 0,
                                          "description": "", "feature_type": [], "version": "2.0.0",
                                          "active": True})
        update_parameter_and_metadata(test, "dataset", "features", 5, ["a"])
        update_parameter_and_metadata(test, "dataset", "names", 6, ["d"])
        assert test.parameters == {"dataset": 6}
        assert test.metadata == {"parameters": {"dataset": {"features": ["a"], "names": ["d"]}}}
