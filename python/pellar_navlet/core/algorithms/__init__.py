"""The segment trees of the library."""

from pellar_navlet.core.algorithms import abstract_decision_tree  # noqa: F401  (load order of the package's modules)
from pellar_navlet.core.algorithms import segment_types  # noqa: F401
from pellar_navlet.core.algorithms import abstract_dataset_decision_tree  # noqa: F401
from pellar_navlet.core.algorithms.bias_decision_trees import (
    PellarCorrelationDecisionTree,
    PellarProxyDecisionTree,
    PellarSkewDecisionTree,
)
from pellar_navlet.core.algorithms.concept_drift_decision_tree import PellarConceptDriftDecisionTree
from pellar_navlet.core.algorithms.drift_dataset_decision_tree import (
    PellarDriftDecisionTree as PellarDriftDecisionTreeDataset,
)
from pellar_navlet.core.algorithms.drift_decision_tree import (
    PellarDriftDecisionTree as PellarDriftDecisionTreePandas,
)
from pellar_navlet.core.algorithms.metric_dataset_decision_tree import (
    PellarMetricDecisionTree as PellarMetricDecisionTreeDataset,
)
from pellar_navlet.core.algorithms.metric_decision_tree import (
    PellarMetricDecisionTree as PellarMetricDecisionTreePandas,
)

__all__ = [
    "PellarDriftDecisionTreeDataset",
    "PellarDriftDecisionTreePandas",
    "PellarMetricDecisionTreeDataset",
    "PellarMetricDecisionTreePandas",
    "PellarConceptDriftDecisionTree",
    "PellarCorrelationDecisionTree",
    "PellarProxyDecisionTree",
    "PellarSkewDecisionTree",
]
