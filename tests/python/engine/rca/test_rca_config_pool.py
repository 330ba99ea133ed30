import json
import pathlib

import pytest

from pellar_navlet.engine.entities import ValidationError
from pellar_navlet.engine.entities.rca_config import RCARecommenderConfig
from pellar_navlet.engine.rca import RCAConfigTestPool
from pellar_navlet.engine.test_pool import ConfigTestPool

CLIMB = {"condition": "failure", "switch_to_parent_context": True, "feature_filter": True}


def entry(name, version="1.0.0", test="missing_data", node="A", **extra):
    return {
        "test_name": name,
        "test_version": version,
        "rca_config": {
            "tests": {"nodes": {node: [test]}, "config": {node: {test: {}}}},
            "rca": {"graph": [[node, "T"]], "default_entrypoint": node},
        },
        **extra,
    }


def write(folder, name, entries):
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(entries), encoding="utf-8")


class TestLoading:
    def test_a_json_text_is_loaded_and_its_duplicates_resolve_to_the_last(self):
        text = json.dumps([entry("drift", "1.0.0", test="a"), entry("other"), entry("drift", "2.0.0", test="b")])
        pool = RCAConfigTestPool(text)
        assert len(pool) == 2 and len(pool.cfgs) == 3
        assert pool["drift"].rca_config.tests.nodes == {"A": ["b"]}
        assert str(pool["drift"].test_version) == "2.0.0"
        assert "drift" in pool and "missing" not in pool
        assert all(isinstance(cfg, RCARecommenderConfig) for cfg in pool.cfgs)

    def test_an_empty_array_is_an_empty_pool(self):
        pool = RCAConfigTestPool("[]")
        assert len(pool) == 0 and "missing_data" not in pool and pool.cfgs == []

    def test_an_unknown_name_is_a_key_error(self):
        with pytest.raises(KeyError, match="nothing"):
            RCAConfigTestPool("[]")["nothing"]

    def test_keys_other_than_the_three_are_ignored(self):
        assert len(RCAConfigTestPool(json.dumps([entry("x", comment="kept out")]))) == 1

    def test_a_folder_reads_its_own_json_files_in_name_order(self, tmp_path):
        write(tmp_path, "b.json", [entry("same", test="from_b")])
        write(tmp_path, "a.json", [entry("same", test="from_a"), entry("only_a")])
        write(tmp_path, "c.txt", [entry("text_file")])
        write(tmp_path, "sub/d.json", [entry("nested")])
        pool = RCAConfigTestPool(tmp_path)
        assert sorted(pool.cfgs_lookup) == ["only_a", "same"]
        assert [cfg.test_name for cfg in pool.cfgs] == ["same", "only_a", "same"]
        assert pool["same"].rca_config.tests.nodes == {"A": ["from_b"]}

    def test_files_are_read_as_utf8(self, tmp_path):
        (tmp_path / "p.json").write_bytes(json.dumps([entry("âge_check")], ensure_ascii=False).encode("utf-8"))
        assert "âge_check" in RCAConfigTestPool(tmp_path)

    def test_a_missing_folder_or_one_without_json_files_is_an_empty_pool(self, tmp_path):
        (tmp_path / "notes.md").write_text("no plans")
        assert len(RCAConfigTestPool(tmp_path / "missing")) == 0
        assert len(RCAConfigTestPool(tmp_path)) == 0

    def test_a_path_naming_a_file_is_an_empty_pool(self, tmp_path):
        write(tmp_path, "plans.json", [entry("x")])
        assert len(RCAConfigTestPool(tmp_path / "plans.json")) == 0

    def test_a_folder_given_as_text_is_read_as_json(self, tmp_path):
        write(tmp_path, "a.json", [entry("x")])
        with pytest.raises(ValidationError, match="Invalid JSON"):
            RCAConfigTestPool(str(tmp_path))


class TestFailures:
    @pytest.mark.parametrize("text", [
        "{not json",
        json.dumps({"tests": []}),
        json.dumps([{"test_name": "x", "test_version": "1.0.0"}]),
        json.dumps([entry("x", version="one")]),
        json.dumps([entry("x", node="T")]),
        json.dumps([{**entry("x"), "test_name": 3}]),
    ])
    def test_bad_data_is_a_validation_error(self, text):
        with pytest.raises(ValidationError):
            RCAConfigTestPool(text)

    def test_one_bad_file_fails_the_whole_pool(self, tmp_path):
        write(tmp_path, "a.json", [entry("good")])
        (tmp_path / "b.json").write_text("[{}]", encoding="utf-8")
        with pytest.raises(ValidationError):
            RCAConfigTestPool(tmp_path)

    def test_a_file_that_is_not_utf8_fails(self, tmp_path):
        (tmp_path / "p.json").write_bytes(json.dumps([entry("\u00e2")], ensure_ascii=False).encode("latin-1"))
        with pytest.raises(UnicodeDecodeError):
            RCAConfigTestPool(tmp_path)


class TestPackagedPool:
    def test_the_default_is_the_packaged_folder(self):
        folder = pathlib.Path(__import__("pellar_navlet.engine.rca.rca_config_pool", fromlist=["x"]).__file__).parent
        packaged = RCAConfigTestPool(folder / "config")
        default = RCAConfigTestPool()
        assert sorted(default.cfgs_lookup) == sorted(packaged.cfgs_lookup)
        assert len(default) > 0

    def test_every_plan_names_pool_tests_with_their_declared_parameters(self):
        declared = {test.alias: set(test.parameters) for test in ConfigTestPool().list_all_configs}
        pool = RCAConfigTestPool()
        for name, cfg in pool.cfgs_lookup.items():
            assert name in declared, name
            tests = cfg.rca_config.tests
            for node, names in tests.nodes.items():
                for test in names:
                    assert test in declared, (name, test)
                    assert set(tests.config[node].get(test, {})) <= declared[test], (name, node, test)
            for node, per_test in (tests.config_overrides or {}).items():
                for test, pairs in per_test.items():
                    assert set(pairs) <= declared[test] and set(pairs.values()) <= declared[name], (name, test)

    def test_every_plan_climbs_the_lineage_only_while_it_fails(self):
        for cfg in RCAConfigTestPool().cfgs:
            graph = cfg.rca_config.rca_networkx_graph
            for source, target in graph.edges:
                options = graph.get_edge_data(source, target)
                # An edge on the same data only chains a plan's tests (one per node, so that
                # each test keeps its own result).
                assert options["switch_to_parent_context"] or (source != target and target != "T"), (source, target)
                if options["switch_to_parent_context"]:
                    assert str(options["condition"]) in ("failure", "TransitionCondition.failure")
