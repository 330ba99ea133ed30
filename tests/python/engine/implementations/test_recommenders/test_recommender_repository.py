"""The repository: dispatch by state kind, the daemon's set of recommenders and the packaged pool."""

import pytest

from pellar_navlet.engine.daemons.utils import default_test_recommender_repo_factory
from pellar_navlet.engine.entities.scanner import AbstractDataState, ModelState, UnstructuredState
from pellar_navlet.engine.entities.test_config import Category
from pellar_navlet.engine.implementations.test_recommenders import (
    CategoricalDataTestRecommender,
    DistributionChangesTestRecommender,
    GenericDatasetTestRecommender,
    MixedDatatypesTestRecommender,
    ModelTestRecommender,
    RecommenderRepository,
    UnivariateTestRecommender,
)
from pellar_navlet.engine.interfaces.test_recommenders import BaseTestRecommender


class Echo(BaseTestRecommender):
    input_state_type = AbstractDataState
    seen = []

    def recommend(self, state, target_state=None):
        Echo.seen.append(target_state)
        return [state.object_id]


class Failing(Echo):
    def recommend(self, state, target_state=None):
        raise RuntimeError("third")


def test_only_recommenders_accepting_the_state_kind_are_asked_in_order(lineage):
    repository = RecommenderRepository(recommenders=[Echo, ModelTestRecommender, Echo], test_pool_config=None)
    clean = lineage["clean"]
    Echo.seen.clear()
    assert repository.recommend(clean, target_state=lineage["raw"]) == [clean.object_id] * 2
    assert Echo.seen == [lineage["raw"]] * 2
    assert RecommenderRepository([], None).recommend(clean) == []
    with pytest.raises(RuntimeError, match="third"):
        RecommenderRepository([Echo, Echo, Failing, Echo], None).recommend(clean)
    unstructured = UnstructuredState(line_no=1, value="text", names={"t"})
    assert repository.recommend(unstructured) == []


def test_the_daemons_repository_answers_a_training_scan_from_the_packaged_pool(lineage):
    repository = default_test_recommender_repo_factory()
    kinds = [type(r) for r in repository.recommender_instances]
    assert kinds == [DistributionChangesTestRecommender, GenericDatasetTestRecommender, MixedDatatypesTestRecommender,
                     ModelTestRecommender, UnivariateTestRecommender, CategoricalDataTestRecommender]
    pool = repository.recommender_instances[0].test_pool_config
    assert all(r.test_pool_config is pool for r in repository.recommender_instances)

    clean_tests = repository.recommend(lineage["clean"])
    categories = [t.category for t in clean_tests]
    assert categories[0] == Category.DISTRIBUTION_DIFFERENCES and categories[-1] == Category.CATEGORICAL_DATA
    assert Category.MODEL not in categories and Category.UNIVARIATE in categories
    model_tests = repository.recommend(lineage["clf"])
    assert model_tests and {t.category for t in model_tests} == {Category.MODEL}
    assert isinstance(lineage["clf"], ModelState)


@pytest.mark.parametrize("arrow", [False, True], ids=["python-lists", "arrow-lists"])
def test_a_table_holding_a_column_of_lists_gets_its_recommendations(arrow):
    """Tags split into lists are an ordinary column, whether Python lists or Arrow's: the table
    is offered its tests, the record identifiers' test on the identifier column alone."""
    import pandas as pd
    import pyarrow as pa

    from pellar_navlet.engine.entities.scanner import DataframeState

    tags = pd.Series(["a|b", "c", "b|c", "a"] * 25).str.split("|")
    if arrow:
        tags = tags.astype(pd.ArrowDtype(pa.list_(pa.string())))
    orders = pd.DataFrame({"order_id": range(100), "amount": [float(i % 7) for i in range(100)], "tags": tags})
    tests = default_test_recommender_repo_factory().recommend(DataframeState(line_no=1, value=orders, names={"orders"}))
    aliases = {t.alias for t in tests}
    assert {"missing_data", "outliers", "duplicate_record_ids"} <= aliases
    (ids,) = [t for t in tests if t.alias == "duplicate_record_ids"]
    assert ids.parameters["features"] == ["order_id"]
