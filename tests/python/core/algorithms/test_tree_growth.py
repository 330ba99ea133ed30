"""Tree growth: the order in which nodes are made and scored, their links, rules and masks."""

import logging

import numpy as np
import pandas as pd
import pytest

from segment_tree_stand_ins import ScriptedTree


def ages_and_incomes():
    x = pd.DataFrame(
        {
            "age": [25.0, 35.0, 45.0, 55.0, 30.0, 60.0, 38.0, 70.0],
            "income": [1000.0, 1500.0, 900.0, 2000.0, 1300.0, 800.0, 1100.0, 2500.0],
        }
    )
    return x, x.copy()


class TestGrowthOrder:
    def test_worked_example_gives_the_documented_indices_links_and_depths(self):
        x, y = ages_and_incomes()
        plan = {
            "": ("age", 40.5, 1.0),
            "`age` <= 40.5": ("income", 1200.0, 1.0),
            "`age` > 40.5": ("income", 1200.0, 1.0),
        }
        tree = ScriptedTree(x, y, plan=plan, continuous=["age", "income"], categorical=["z"], find_most_granular=True)
        tree.build_decision_tree()
        rows = [
            (node.segment_name, list(node.child_indices), node.parent_index, node.depth) for node in tree.nodes
        ]
        assert rows == [
            ("", [1, 2], -1, 0),
            ("`age` <= 40.5", [3, 4], 0, 1),
            ("`age` > 40.5", [5, 6], 0, 1),
            ("`age` <= 40.5 and `income` <= 1200.0", [], 1, 2),
            ("`age` <= 40.5 and `income` > 1200.0", [], 1, 2),
            ("`age` > 40.5 and `income` <= 1200.0", [], 2, 2),
            ("`age` > 40.5 and `income` > 1200.0", [], 2, 2),
        ]
        # Taken off the work list depth first, left side first; every node scored once.
        assert tree.scored == [rows[i][0] for i in (0, 1, 3, 4, 2, 5, 6)]
        assert all(node.score == 0.0 for node in tree.nodes)

    def test_children_masks_are_full_length_and_narrow_the_parent(self):
        x, y = ages_and_incomes()
        tree = ScriptedTree(x, y, plan={"": ("age", 40.5, 1.0)}, continuous=["age", "income"], categorical=["z"],
                            find_most_granular=True)
        tree.build_decision_tree()
        root, left, right = tree.nodes
        assert root.x_mask.tolist() == [True] * 8
        assert left.x_mask.tolist() == (x.age <= 40.5).tolist()
        assert right.x_mask.tolist() == (x.age > 40.5).tolist()
        assert left.x_int_mask.tolist() == [0, 1, 4, 6]
        assert left.y_mask is left.x_mask
        assert left.x_mask is left.x_mask and not left.x_mask.flags.writeable

    def test_no_split_or_stop_at_the_root_leaves_the_root_alone(self):
        x, y = ages_and_incomes()
        tree = ScriptedTree(x, y, plan={}, continuous=["age"], categorical=["income"], find_most_granular=True)
        tree.build_decision_tree()
        assert len(tree.nodes) == 1 and tree.nodes[0].isleaf() and tree.nodes[0].score == 0.0

    def test_growing_again_gives_new_nodes_with_the_same_content(self):
        x, y = ages_and_incomes()
        plan = {"": ("age", 40.5, 1.0)}
        tree = ScriptedTree(x, y, plan=plan, continuous=["age", "income"], categorical=["z"], find_most_granular=True)
        tree.build_decision_tree()
        first = list(tree.nodes)
        tree.build_decision_tree()
        assert [n.segment_name for n in tree.nodes] == [n.segment_name for n in first]
        assert all(a is not b for a, b in zip(first, tree.nodes))

    def test_missing_values_go_to_neither_child(self):
        x = pd.DataFrame({"v": [1.0, np.nan, 3.0, 4.0], "c": ["a", None, "b", "a"]})
        tree = ScriptedTree(x, x, plan={"": ("v", 2.0, 1.0)}, continuous=["v"], categorical=["c"],
                            find_most_granular=True)
        tree.build_decision_tree()
        assert [n.x_int_mask.tolist() for n in tree.nodes[1:]] == [[0], [2, 3]]
        tree = ScriptedTree(x, x, plan={"": ("c", "a", 1.0)}, continuous=["v"], categorical=["c"],
                            find_most_granular=True)
        tree.build_decision_tree()
        assert [n.x_int_mask.tolist() for n in tree.nodes[1:]] == [[0, 3], [2]]

    def test_disjoint_masks_narrow_x_and_y_separately(self):
        x = pd.DataFrame({"v": [1.0, 2.0, 3.0, 4.0]})
        y = pd.DataFrame({"v": [0.5, 3.5, 1.5]})
        tree = ScriptedTree(x, y, plan={"": ("v", 2.0, 1.0)}, continuous=["v"], categorical=["z"],
                            find_most_granular=True, disjoint_mask=True)
        assert tree.disjoint_mask
        tree.build_decision_tree()
        root, left, right = tree.nodes
        assert root.y_mask.tolist() == [True, True, True] and root.y_mask is not root.x_mask
        assert (left.x_int_mask.tolist(), left.y_int_mask.tolist()) == ([0, 1], [0, 2])
        assert (right.x_int_mask.tolist(), right.y_int_mask.tolist()) == ([2, 3], [1])

    def test_growth_logs_its_three_debug_lines(self, caplog):
        x, y = ages_and_incomes()
        tree = ScriptedTree(x, y, plan={"": ("age", 40.5, 0.25)}, continuous=["age", "income"], categorical=["z"],
                            find_most_granular=True)
        with caplog.at_level(logging.DEBUG, logger="ScriptedTree"):
            tree.build_decision_tree()
        assert tree.logger.name == "ScriptedTree"
        assert [r.getMessage() for r in caplog.records] == [
            "Expanding node root with 8 samples and score = 0.0",
            "Best split is for feature age for value 40.5 with score 0.25",
            "Creating split `age` <= 40.5",
            "Creating split `age` > 40.5",
            "Expanding node `age` <= 40.5 with 4 samples and score = 0.0",
            "Expanding node `age` > 40.5 with 4 samples and score = 0.0",
        ]

    def test_an_answer_that_is_no_triple_is_an_error(self):
        x, y = ages_and_incomes()
        tree = ScriptedTree(x, y, plan={"": ("age", 40.5)}, continuous=["age"], categorical=["z"],
                            find_most_granular=True)
        with pytest.raises(ValueError):
            tree.build_decision_tree()


class TestPythonTreesOnTheBase:
    def test_a_python_subclass_of_the_base_tree_grows_through_its_hooks(self):
        from pellar_navlet.core.algorithms.abstract_decision_tree import BaseDecisionTree

        class Plain(BaseDecisionTree):
            def is_categorical(self, acolumn):
                return False

            def is_continuous(self, acolumn):
                return True

            def calculate_score(self, anode):
                return float(anode.number_of_samples)

            def better_split_score(self, ascore1, ascore2):
                return ascore1 is not None and (ascore2 is None or ascore1 > ascore2)

            def score_split_categorical(self, anode, split_value, split_feature):
                return None

            def score_split_continuous(self, anode, split_value, split_feature):
                return -abs(split_value - 2.0)

            def stop_split(self, anode):
                return BaseDecisionTree.stop_split(self, anode) or anode.depth >= 1

            def get_real_name(self, afeature, avalue):
                return "v" + BaseDecisionTree.get_real_name(self, afeature, avalue)

            def is_node_segment_valid(self, anode):
                return BaseDecisionTree.is_node_segment_valid(self, anode)

            def exceeds_threshold(self, anode):
                return True

        x = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0, 5.0]})
        tree = Plain(x, x)
        tree.build_decision_tree()
        assert [n.segment_name for n in tree.nodes] == ["", "`a` <= v2.6", "`a` > v2.6"]
        assert [n.score for n in tree.nodes] == [5.0, 2.0, 3.0]
        assert list(tree.get_segments()) == ["`a` > v2.6", "`a` <= v2.6"]

    def test_a_replaced_accessor_feeds_the_search(self):
        from segment_tree_stand_ins import RecordingTree

        class Doubled(RecordingTree):
            def get_x_masked_feature(self, anode, afeature=None):
                return np.asarray(super().get_x_masked_feature(anode, afeature)) * 2

        x = pd.DataFrame({"v": [1.0, 2.0, 3.0, 4.0]})
        tree = Doubled(x, x, continuous=["v"], categorical=["z"])
        from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode

        tree.find_best_split(TreeNode(np.ones(4, dtype=bool)))
        assert [value for _, value, _ in tree.calls] == [5.0]

    def test_frames_without_rows(self):
        from segment_tree_stand_ins import RecordingTree

        x = pd.DataFrame({"v": pd.Series([], dtype=float), "w": pd.Series([], dtype=float)})
        tree = RecordingTree(x, x, continuous=["v"], categorical=["w"])
        assert (tree.number_of_samples, tree.number_of_features) == (0, 2)
        tree.build_decision_tree()
        assert len(tree.nodes) == 1 and tree.nodes[0].number_of_samples == 0
        with pytest.raises(ValueError):
            RecordingTree(x, x)
