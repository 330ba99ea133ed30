"""The test recommenders of the daemon and their repository; the export list fixes the daemon's set."""

from pellar_navlet.engine.implementations.test_recommenders.distribution_difference_recommender import (
    DistributionChangesTestRecommender,
)
from pellar_navlet.engine.implementations.test_recommenders.generic_dataset_test_recommender import (
    GenericDatasetTestRecommender,
)
from pellar_navlet.engine.implementations.test_recommenders.mixed_datatype_test_recommender import (
    MixedDatatypesTestRecommender,
)
from pellar_navlet.engine.implementations.test_recommenders.model_test_recomender import ModelTestRecommender
from pellar_navlet.engine.implementations.test_recommenders.recommender_repository import RecommenderRepository
from pellar_navlet.engine.implementations.test_recommenders.univariate_test_recommender import (
    UnivariateTestRecommender,
)
from pellar_navlet.engine.implementations.test_recommenders.categorical_data_test_recommender import (
    CategoricalDataTestRecommender,
)

__all__ = [
    "DistributionChangesTestRecommender",
    "GenericDatasetTestRecommender",
    "MixedDatatypesTestRecommender",
    "ModelTestRecommender",
    "RecommenderRepository",
    "UnivariateTestRecommender",
    "CategoricalDataTestRecommender",
]
