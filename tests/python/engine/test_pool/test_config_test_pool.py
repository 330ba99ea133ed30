"""The packaged test pool: loading, grouping by category and the distinct list."""

import json

import pytest

from pellar_navlet.engine.entities import ValidationError
from pellar_navlet.engine.entities.test_config import Category, EntityTest
from pellar_navlet.engine.test_pool import ConfigTestPool, config_test_pool


def entry(name, category="general", **fields):
    return {"name": name, "category": category, "parameters": {"dataset": None}, "number_of_datasets_required": 1,
            "number_of_models_required": 0, "description": name, "feature_type": [], "version": "1.0.0",
            "active": True, **fields}


@pytest.fixture
def pool_folder(tmp_path, monkeypatch):
    """A pool whose folder `config` is a fresh temporary folder."""
    monkeypatch.setattr(config_test_pool, "__file__", str(tmp_path / "config_test_pool.py"))
    folder = tmp_path / "config"
    folder.mkdir()
    return folder


def write(folder, name, tests):
    (folder / name).write_text(json.dumps({"tests": tests, "note": "ignored"}))


def test_the_packaged_pool_serves_every_category_the_recommenders_read():
    lookup = ConfigTestPool().lookup_dict
    assert list(lookup) == list(Category)
    for category in (Category.GENERAL, Category.UNIVARIATE, Category.MODEL, Category.CATEGORICAL_DATA,
                     Category.DISTRIBUTION_DIFFERENCES, Category.MIXED_DATATYPES):
        assert lookup[category], category
    assert all("metric_filter" in t.parameters for t in lookup[Category.MIXED_DATATYPES])
    assert all(isinstance(t, EntityTest) and t.category == c for c, tests in lookup.items() for t in tests)


def test_a_missing_or_empty_folder_gives_nine_empty_categories(pool_folder):
    pool_folder.rmdir()
    pool = ConfigTestPool()
    assert pool.lookup_dict == {c: [] for c in Category}
    assert pool.list_all_configs == []


def test_tests_are_grouped_in_file_and_array_order_and_merged_only_in_the_distinct_list(pool_folder):
    write(pool_folder, "a.json", [entry("x"), entry("y", alias="y2"), entry("u", "univariate")])
    write(pool_folder, "b.json", [entry("x")])
    write(pool_folder, "notes.txt", [entry("ignored")])
    pool = ConfigTestPool()
    general = pool.lookup_dict[Category.GENERAL]
    assert sorted(t.alias for t in general) == ["x", "x", "y2"]  # a missing alias becomes the name
    assert [t.alias for t in pool.lookup_dict[Category.UNIVARIATE]] == ["u"]
    assert pool.lookup_dict[Category.MODEL] == []
    assert sorted(t.alias for t in pool.list_all_configs) == ["u", "x", "y2"]
    assert pool.lookup_dict is pool.lookup_dict  # loaded once and kept


def test_same_alias_with_other_parameters_stays_twice(pool_folder):
    write(pool_folder, "a.json", [entry("x"), entry("x", parameters={"dataset": None, "threshold": 2})])
    assert len(ConfigTestPool().list_all_configs) == 2


@pytest.mark.parametrize("text, error", [
    ("{not json", json.JSONDecodeError),
    ('{"other": []}', KeyError),
    ('{"tests": [{"name": "x"}]}', ValidationError),
])
def test_a_bad_file_fails_the_pool_until_it_is_mended(pool_folder, text, error):
    write(pool_folder, "good.json", [entry("x")])
    (pool_folder / "bad.json").write_text(text)
    pool = ConfigTestPool()
    with pytest.raises(error):
        pool.lookup_dict
    write(pool_folder, "bad.json", [entry("y")])
    assert len(pool.lookup_dict[Category.GENERAL]) == 2
