"""Tree nodes and the four process-wide memos of the masked accessors."""

import sys

import numpy as np
import pandas as pd
import pytest

from segment_tree_stand_ins import RecordingTree
from pellar_navlet._native.core.algorithms.abstract_decision_tree import _clear_memos, _memo_sizes
from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode


def small_tree():
    x = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0]})
    y = pd.DataFrame({"t": [1, 0, 1]})
    return RecordingTree(x, y, continuous=["a", "b"])


class TestTreeNode:
    def test_defaults(self):
        node = TreeNode()
        assert len(node.x_mask) == 0 and node.y_mask is node.x_mask
        assert node.x_int_mask.tolist() == [] and node.number_of_samples == 0
        assert (node.depth, node.segment_name, node.parent_index, node.score) == (0, "", -1, None)
        assert list(node.child_indices) == [] and node.isleaf()

    def test_a_mask_gives_positions_and_serves_both_sides(self):
        mask = np.array([True, False, True])
        node = TreeNode(x_mask=mask, ignored="setting")
        assert node.x_mask is mask and node.y_mask is mask
        assert node.x_int_mask.tolist() == node.y_int_mask.tolist() == [0, 2]
        assert node.number_of_samples == 2
        assert TreeNode([0, 3, 0, -1]).x_int_mask.tolist() == [1, 3]

    def test_children_make_a_node_inner(self):
        node = TreeNode([True])
        node.child_indices.append(1)
        assert not node.isleaf()


class TestMaskedAccessors:
    def test_reads_of_a_node(self):
        tree = small_tree()
        node = TreeNode(np.array([True, False, True]))
        assert tree.get_x_masked_feature(node).tolist() == [1.0, 3.0]
        assert tree.get_x_masked_feature(node, "b").tolist() == [4.0, 6.0]
        assert tree.get_x_masked(node).tolist() == [[1.0, 4.0], [3.0, 6.0]]
        assert tree.get_y_masked_feature(node, "t").tolist() == [1, 1]
        assert tree.get_y_masked(node).shape == (2, 1)
        empty = TreeNode(np.zeros(3, dtype=bool))
        assert tree.get_x_masked_feature(empty).shape == (0,) and tree.get_x_masked(empty).shape == (0, 2)

    def test_hits_answer_the_same_array_per_tree_and_node(self):
        tree, other = small_tree(), small_tree()
        node = TreeNode(np.array([True, True, False]))
        twin = TreeNode(np.array([True, True, False]))
        first = tree.get_x_masked_feature(node, "a")
        assert tree.get_x_masked_feature(node, "a") is first
        assert not first.flags.writeable
        assert other.get_x_masked_feature(node, "a") is not first
        assert tree.get_x_masked_feature(twin, "a") is not first
        assert tree.get_x_masked_feature(node, None) is not first

    def test_the_33rd_key_drops_the_least_recently_used(self):
        _clear_memos()
        tree = small_tree()
        node = TreeNode(np.array([True, True, False]))
        first = tree.get_x_masked_feature(node, "a")
        others = [TreeNode(np.array([True, False, True])) for _ in range(32)]
        for each in others[:31]:
            tree.get_x_masked_feature(each, "a")
        assert tree.get_x_masked_feature(node, "a") is first  # a hit refreshes the entry
        for each in others:
            tree.get_x_masked_feature(each, "a")
        assert _memo_sizes()[0] == 32
        assert tree.get_x_masked_feature(node, "a") is not first

    def test_each_accessor_has_its_own_memo(self):
        _clear_memos()
        tree = small_tree()
        node = TreeNode(np.array([True, True, True]))
        tree.get_x_masked_feature(node, "a")
        tree.get_x_masked(node)
        tree.get_y_masked_feature(node, "t")
        assert _memo_sizes() == [1, 1, 1, 0]

    def test_entries_keep_tree_and_node_alive(self):
        _clear_memos()
        tree = small_tree()
        node = TreeNode(np.array([True, True, True]))
        before = sys.getrefcount(node), sys.getrefcount(tree)
        tree.get_x_masked(node)
        assert (sys.getrefcount(node), sys.getrefcount(tree)) == (before[0] + 1, before[1] + 1)
        _clear_memos()
        assert (sys.getrefcount(node), sys.getrefcount(tree)) == before

    def test_a_failed_read_stores_nothing(self):
        _clear_memos()
        tree = small_tree()
        with pytest.raises(ValueError, match="'nope' is not in list"):
            tree.get_x_masked_feature(TreeNode(np.array([True, True, True])), "nope")
        assert _memo_sizes() == [0, 0, 0, 0]


class TestSharedMemos:
    def test_threads_share_the_memos_safely(self):
        from concurrent.futures import ThreadPoolExecutor

        _clear_memos()
        trees = [small_tree() for _ in range(4)]
        nodes = [TreeNode(np.array([True, False, True])) for _ in range(16)]

        def read(i):
            tree, node = trees[i % 4], nodes[(i // 4) % 16]
            first = tree.get_x_masked_feature(node, "a")
            return first.tolist() == [1.0, 3.0]

        with ThreadPoolExecutor(8) as pool:
            assert all(pool.map(read, range(2000)))
        assert _memo_sizes()[0] == 32


def test_the_package_offers_only_the_trees_that_exist():
    import pellar_navlet.core.algorithms as algorithms

    assert algorithms.__all__ == ["PellarDriftDecisionTreeDataset", "PellarDriftDecisionTreePandas",
                                  "PellarMetricDecisionTreeDataset", "PellarMetricDecisionTreePandas",
                                  "PellarConceptDriftDecisionTree", "PellarCorrelationDecisionTree",
                                  "PellarProxyDecisionTree", "PellarSkewDecisionTree"]
    assert all(hasattr(algorithms, name) for name in algorithms.__all__)
