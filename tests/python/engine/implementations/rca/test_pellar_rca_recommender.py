import copy
import json

import pandas as pd
import pytest

from pellar_navlet.engine.entities.results import EntityTestResult
from pellar_navlet.engine.implementations.rca import PellarRCARecommender
from pellar_navlet.engine.interfaces.rca import AbstractRCARecommender
from pellar_navlet.engine.rca import RCAConfigTestPool

PLAN = {
    "test_name": "drift",
    "test_version": "1.0.0",
    "rca_config": {
        "tests": {
            "nodes": {"A": ["drift"]},
            "config": {"A": {"drift": {"threshold": 0.5, "features": ["kept"]}}},
            "config_overrides": {"A": {"drift": {"threshold": "threshold", "features": "features",
                                                 "label": "absent_source"}}},
        },
        "rca": {"graph": [["A", "A", {"condition": "failure", "switch_to_parent_context": True}]],
                "default_entrypoint": "A"},
    },
}

ISSUES = pd.DataFrame([{"name": "drift", "feature": "age"}])


def result(params, issues=ISSUES, name="drift", triple=True):
    tables = (None, issues, pd.DataFrame()) if triple else None
    return EntityTestResult("id", name, params, None, result=tables)


@pytest.fixture
def pool():
    return RCAConfigTestPool(json.dumps([PLAN]))


class TestRecommend:
    def test_it_is_the_engine_rca_recommender(self, pool):
        recommender = PellarRCARecommender(pool)
        assert isinstance(recommender, AbstractRCARecommender)
        assert recommender.rca_config_pool is pool
        assert PellarRCARecommender(rca_test_pool=pool).rca_config_pool is pool

    @pytest.mark.parametrize("record", [
        result({"threshold": 1}, triple=False),
        result({"threshold": 1}, issues=pd.DataFrame()),
        result({"threshold": 1}, issues=None),
        result({"threshold": 1}, issues=[{"name": "drift"}]),
        result({"threshold": 1}, name="no_plan"),
    ])
    def test_no_plan_without_issue_rows_or_a_pooled_test(self, pool, record):
        assert PellarRCARecommender(pool).recommend(record) is None

    def test_overrides_copy_the_test_parameters_into_the_node_tests(self, pool):
        params = {"threshold": 0.1, "features": ["age", "income"], "dataset": 140}
        plan = PellarRCARecommender(pool).recommend(result(params))
        assert plan.tests.config["A"]["drift"] == {"threshold": 0.1, "features": ["age", "income"]}
        params["features"].append("later")
        assert plan.tests.config["A"]["drift"]["features"] == ["age", "income"]

    def test_a_missing_source_keeps_the_configured_value(self, pool):
        plan = PellarRCARecommender(pool).recommend(result({"threshold": 0.2}))
        assert plan.tests.config["A"]["drift"] == {"threshold": 0.2, "features": ["kept"]}

    def test_each_answer_is_its_own_copy_and_the_pool_stays_as_loaded(self, pool):
        loaded = copy.deepcopy(pool["drift"].rca_config)
        recommender = PellarRCARecommender(pool)
        first = recommender.recommend(result({"threshold": 0.1, "features": ["a"]}))
        second = recommender.recommend(result({"threshold": 0.9}))
        assert first is not second and first is not pool["drift"].rca_config
        assert first.tests.config["A"]["drift"] == {"threshold": 0.1, "features": ["a"]}
        assert second.tests.config["A"]["drift"] == {"threshold": 0.9, "features": ["kept"]}
        assert pool["drift"].rca_config == loaded

    def test_the_last_loaded_plan_of_a_name_wins(self):
        later = copy.deepcopy(PLAN)
        later["test_version"] = "0.1.0"
        later["rca_config"]["tests"]["nodes"]["A"] = ["other"]
        later["rca_config"]["tests"]["config"]["A"] = {"other": {}}
        pool = RCAConfigTestPool(json.dumps([PLAN, later]))
        plan = PellarRCARecommender(pool).recommend(result({"threshold": 0.1}))
        assert plan.tests.nodes == {"A": ["other"]}

    def test_without_a_pool_it_answers_from_the_packaged_plans(self):
        recommender = PellarRCARecommender()
        assert "missing_data" in recommender.rca_config_pool
        plan = recommender.recommend(result({"dataset": 1, "threshold": 0.25}, name="missing_data"))
        node = plan.rca.default_entrypoint
        assert plan.tests.config[node]["missing_data"]["threshold"] == 0.25
