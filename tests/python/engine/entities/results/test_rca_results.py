import sys
import types
import uuid

import pandas as pd
import pytest

from pellar_navlet.engine.entities import ValidationError
from pellar_navlet.engine.entities.rca_config import PellarDataset, PellarModel, PellarTestContext
from pellar_navlet.engine.entities.results import EntityTestResult, RCAResults
from pellar_navlet.engine.entities.results.rca_result import feature_in_result, interpret_context


def result(issue_rows=None, tables=True):
    """A test result whose issues table holds the given (name, feature) rows."""
    if not tables:
        return EntityTestResult(uuid.uuid4(), "t", {}, None)
    issues = pd.DataFrame(issue_rows, columns=["name", "feature"]) if issue_rows is not None else None
    return EntityTestResult(uuid.uuid4(), "t", {}, None, result=(None, issues, None))


@pytest.fixture
def lineage(fakes):
    """d (line 10) -> x (line 25), a model m (line 30): contexts on x and on its parent d."""
    d = fakes.DataState(1, ["d"], 10, ["f", "g"])
    x = fakes.DataState(2, ["x"], 25, ["f", "g"], parents=[d])
    m = fakes.ModelState(3, ["m"], 30)
    model = PellarModel.from_scanned_state(m)

    def context(state, **fields):
        return PellarTestContext(dataset=PellarDataset.from_scanned_state(state), model=model, **fields)

    child = context(x, base_features=["f"])
    parent = context(d, base_features=["f"], child_context=child)
    child.parent_contexts.add(parent)
    return types.SimpleNamespace(d=d, x=x, m=m, child=child, parent=parent, context=context)


class TestRecord:
    def test_keys_must_be_label_and_context_pairs(self, lineage):
        with pytest.raises(ValidationError):
            RCAResults(results={"A": result([])})
        with pytest.raises(ValidationError):
            RCAResults(results={("A", lineage.child): "not a result"})
        assert RCAResults().results == {}

    def test_a_key_stored_again_keeps_its_place(self, lineage):
        first, second = result([]), result([("N", "f")])
        record = RCAResults(results={("A", lineage.child): first, ("B", lineage.parent): first})
        record.results[("A", lineage.child)] = second
        assert list(record.results.values()) == [second, first]


class TestTerminalContexts:
    def test_a_context_without_parents_is_terminal_for_its_features(self, fakes):
        ctx = PellarTestContext(dataset=PellarDataset.from_scanned_state(fakes.DataState(1, ["a"])),
                                base_features=["age", "b"])
        r = result([("N", "age")] * 3)
        assert RCAResults(results={("A", ctx): r}).get_terminal_node_context() == [(ctx, r, {"age"})]
        nameless = result([("N", None)])
        assert RCAResults(results={("A", ctx): nameless}).get_terminal_node_context() == [(ctx, nameless, {"age", "b"})]

    def test_features_seen_upstream_move_the_root_cause_up(self, lineage):
        child_result, parent_result = result([("N", "a"), ("N", "b")]), result([("N", "a")])
        record = RCAResults(results={("A", lineage.child): child_result, ("B", lineage.parent): parent_result})
        assert record.get_terminal_node_context() == [
            (lineage.child, child_result, {"b"}), (lineage.parent, parent_result, {"a"})]
        both = result([("N", "a"), ("N", "b")])
        record = RCAResults(results={("A", lineage.child): child_result, ("B", lineage.parent): both})
        assert record.get_terminal_node_context() == [(lineage.parent, both, {"a", "b"})]

    @pytest.mark.parametrize("parent_issues, terminal", [(5, False), (4, True)])
    def test_issues_without_features_compare_counts(self, lineage, parent_issues, terminal):
        other = lineage.context(lineage.d, entrypoint="Z")
        lineage.child.parent_contexts.add(other)
        child_result = result([("N", None)] * 5)
        record = RCAResults(results={("A", lineage.child): child_result,
                                     ("B", lineage.parent): result([("N", None)] * parent_issues),
                                     ("C", other): result([])})
        found = [c for c, _, _ in record.get_terminal_node_context()]
        assert (lineage.child in found) is terminal

    def test_the_last_entry_of_a_context_decides(self, lineage):
        record = RCAResults(results={("A", lineage.parent): result([("N", "a")]), ("B", lineage.parent): result([])})
        assert record.get_terminal_node_context() == []

    def test_a_parent_without_an_entry_is_a_missing_key(self, lineage):
        with pytest.raises(KeyError):
            RCAResults(results={("A", lineage.child): result([("N", "a")])}).get_terminal_node_context()


class TestLineageSubgraph:
    @pytest.fixture
    def drawn(self, monkeypatch):
        calls = []
        module = types.ModuleType("pellar_navlet.engine.utils.lineage_utils")

        def create_lineage_graph_from_nodes(states_in_lineage, lineage_format="dot"):
            calls.append((set(states_in_lineage), lineage_format))
            if lineage_format not in ("dot", "json"):
                raise ValueError("invalid format")
            return f"{lineage_format}:{sorted(s.object_id for s in states_in_lineage)}"

        module.create_lineage_graph_from_nodes = create_lineage_graph_from_nodes
        monkeypatch.setitem(sys.modules, module.__name__, module)
        return calls

    def test_base_states_with_issues_along_parent_links_are_drawn(self, lineage, drawn):
        record = RCAResults(results={("A", lineage.child): result([("N", "f")]),
                                     ("B", lineage.parent): result([("N", "f")])})
        assert record.get_rca_data_lineage_subgraph() == "dot:[1, 2]"
        assert record.get_rca_data_lineage_subgraph("json") == "json:[1, 2]"
        with pytest.raises(ValueError, match="invalid format"):
            record.get_rca_data_lineage_subgraph("svg")

    def test_a_parent_whose_first_result_is_clean_stops_the_walk(self, lineage, drawn):
        record = RCAResults(results={("A", lineage.child): result([("N", "f")]), ("B", lineage.parent): result([]),
                                     ("C", lineage.parent): result([("N", "f")])})
        assert record.get_rca_data_lineage_subgraph() == "dot:[2]"

    def test_a_loop_of_parent_links_is_walked_once(self, lineage, drawn):
        lineage.parent.parent_contexts.add(lineage.child)
        record = RCAResults(results={("A", lineage.child): result([("N", "f")]),
                                     ("B", lineage.parent): result([("N", "f")])})
        assert record.get_rca_data_lineage_subgraph() == "dot:[1, 2]"

    def test_a_parent_without_an_entry_fails(self, lineage, drawn):
        with pytest.raises(KeyError, match="No result is recorded"):
            RCAResults(results={("A", lineage.child): result([("N", "f")])}).get_rca_data_lineage_subgraph()


class TestInterpretation:
    def test_contexts_are_described_by_model_and_datasets(self, lineage, fakes):
        assert interpret_context(lineage.child) == (
            "Model with variable names \"{'m'}\" (created on line 30)\n"
            "Dataset with variable names \"x\" (created on line 25)")
        two = fakes.DataState(9, ["b", "a"], 7)
        compared = PellarTestContext(dataset=PellarDataset.from_scanned_state(two),
                                     comparison_dataset=PellarDataset.from_scanned_state(lineage.d))
        assert interpret_context(compared, "> ") == (
            "> Dataset with variable names \"a, b\" (created on line 7) compared with Dataset with variable names "
            "\"d\" (created on line 10).")
        empty = PellarTestContext(dataset=PellarDataset.from_scanned_state(fakes.DataState(5, ["e"], rows=0)),
                                  comparison_dataset=PellarDataset.from_scanned_state(lineage.d))
        assert interpret_context(empty, "> ") == ""

    def test_interpretation_of_a_small_lineage(self, lineage):
        record = RCAResults(results={("A", lineage.child): result([("N", "f")]),
                                     ("B", lineage.parent): result([("N", "f"), ("N", "f")])})
        assert record.interpret() == (
            "Tested : Model with variable names \"{'m'}\" (created on line 30)\n"
            "Dataset with variable names \"x\" (created on line 25)\n"
            "Tested : Model with variable names \"{'m'}\" (created on line 30)\n"
            "Dataset with variable names \"d\" (created on line 10) \n\n"
            "Root cause of issue {'N'} for feature \"f\" is at Model with variable names \"{'m'}\" (created on line 30)\n"
            "Dataset with variable names \"d\" (created on line 10)\n"
            "Root cause(s) of issues {'N'} for feature set {'f'} found at: Model with variable names \"{'m'}\" "
            "(created on line 30)\n"
            "Dataset with variable names \"d\" (created on line 10)")

    def test_an_empty_record(self):
        record = RCAResults()
        assert (record.interpret(), record.interpret_features(), record.interpret_base_feature_set()) == (" \n\n", "", "")

    def test_no_issues_gives_only_the_tested_lines(self, fakes):
        ctx = PellarTestContext(dataset=PellarDataset.from_scanned_state(fakes.DataState(1, ["a"], rows=0)))
        assert RCAResults(results={("A", ctx): result([])}).interpret() == "Tested :  \n\n"

    def test_results_without_tables_are_left_out(self, lineage):
        record = RCAResults(results={("A", lineage.child): result(tables=False)})
        assert record.interpret() == " \n\n"

    def test_the_walk_stops_where_the_parent_lacks_the_feature(self, lineage):
        record = RCAResults(results={("A", lineage.child): result([("N", "f"), ("M", "g")]),
                                     ("B", lineage.parent): result([("N", "g")])})
        assert record.interpret_features() == (
            "Root cause of issue {'M', 'N'} for feature \"f\" is at Model with variable names \"{'m'}\" "
            "(created on line 30)\nDataset with variable names \"x\" (created on line 25)\n"
            "Root cause of issue {'M', 'N'} for feature \"g\" is at Model with variable names \"{'m'}\" "
            "(created on line 30)\nDataset with variable names \"d\" (created on line 10)")
        assert record.interpret_base_feature_set().startswith("Root cause(s) of issues {'M', 'N'} for feature set "
                                                              "{'f'} found at: Model")

    def test_a_loop_of_parent_links_ends_the_walk(self, lineage):
        lineage.parent.parent_contexts.add(lineage.child)
        record = RCAResults(results={("A", lineage.child): result([("N", "f")]),
                                     ("B", lineage.parent): result([("N", "f")])})
        assert "is at" in record.interpret_features()
        assert "found at" in record.interpret_base_feature_set()

    def test_empty_issue_sets_are_written_as_set(self, lineage):
        record = RCAResults(results={("A", lineage.child): result([])})
        assert record.interpret_base_feature_set() == (
            "Root cause(s) of issues set() for feature set {'f'} found at: Model with variable names \"{'m'}\" "
            "(created on line 30)\nDataset with variable names \"x\" (created on line 25)")

    def test_feature_in_result(self):
        issues = pd.DataFrame({"name": ["N"], "feature": ["f"]})
        assert feature_in_result("f", (None, issues, None)) is True
        assert feature_in_result("g", (None, issues, None)) is False
        assert feature_in_result("f", (None, pd.DataFrame({"name": ["N"]}), None)) is False

    def test_a_start_table_without_names_fails(self, lineage):
        r = EntityTestResult(uuid.uuid4(), "t", {}, None, result=(None, pd.DataFrame({"feature": ["f"]}), None))
        with pytest.raises(KeyError, match="name"):
            RCAResults(results={("A", lineage.child): r}).interpret_features()
