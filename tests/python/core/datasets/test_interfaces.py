"""The dataset interfaces, kinds, backends and the dataset package's exports."""

import abc

import pytest

import pellar_navlet.core.datasets as datasets
from pellar_navlet.core.datasets import (
    AbstractDataset,
    BiasDataset,
    DataBackend,
    DatasetSegment,
    PredictionCache,
    SimpleDataset,
)
from pellar_navlet.core.datasets.utils import assign_feature_kind


def test_enumerations_have_their_values_text_forms_and_order():
    assert [(member.name, member.value) for member in DatasetSegment] == [
        ("ALL", 0), ("TRAINING", 1), ("VALIDATION", 2), ("TESTING", 3)]
    assert [(member.name, member.value) for member in DataBackend] == [("PANDAS", 0), ("SPARK", 1)]
    assert str(DataBackend.PANDAS) == "DataBackend.PANDAS"
    assert str(DatasetSegment.VALIDATION) == "DatasetSegment.VALIDATION"
    assert DataBackend(1) is DataBackend.SPARK


def test_the_package_exports_its_names_in_order():
    assert datasets.__all__[:5] == ["AbstractDataset", "AbstractEmbeddingsDataset", "AbstractRecommenderDataset",
                                    "SimpleDataset", "BiasDataset"]
    assert datasets.__all__[-4:] == ["DataBackend", "PredictionCache", "DatasetSegment", "AbstractTimeseriesDataset"]


@pytest.mark.parametrize("interface", [AbstractDataset, SimpleDataset, BiasDataset, PredictionCache])
def test_interfaces_cannot_be_instantiated(interface):
    with pytest.raises(TypeError, match="abstract"):
        interface()


def implement(interface):
    members = {name: (property(lambda self: None) if isinstance(getattr(interface, name), property) else
                      (lambda self, *args, **kwargs: None))
               for name in interface.__abstractmethods__}
    return abc.ABCMeta("Concrete", (interface,), members)


def test_a_class_implementing_every_member_is_instantiable_and_of_its_kinds():
    bias = implement(BiasDataset)()
    assert isinstance(bias, SimpleDataset) and isinstance(bias, AbstractDataset)
    simple = implement(SimpleDataset)()
    assert not isinstance(simple, BiasDataset)
    partial = abc.ABCMeta("Partial", (SimpleDataset,), {"feature": lambda self, name, mask="": None})
    with pytest.raises(TypeError):
        partial()


def test_interfaces_declare_their_members_and_are_generic():
    assert len(AbstractDataset.__abstractmethods__) == 45 + 33
    assert BiasDataset.__abstractmethods__ - SimpleDataset.__abstractmethods__ == {
        "protected_name", "protected_training", "protected_validation", "protected_testing", "protected",
        "get_protected_metric_calculation_params"}
    assert PredictionCache.__abstractmethods__ == {"get_data", "get_target", "get_protected", "get_predicted"}
    assert AbstractDataset.categorical_features.fset is not None
    assert AbstractDataset.__doc__ == "Abstract dataset class"
    assert SimpleDataset.__doc__ == "Abstract simple dataset class"
    assert AbstractDataset[int, str] is not None


def test_assigning_a_kind_decides_the_complementary_kind_and_shrinks_id_and_date_lists():
    stored = ["a", "b", "c", "d", "e"]
    ids, dates = ["d"], ["e"]
    assigned, other = assign_feature_kind(["a", "target", "d"], stored, ("target",), ids, dates)
    assert sorted(assigned) == ["a", "d"]
    assert sorted(other) == ["b", "c"]
    assert ids == [] and dates == ["e"]
    assigned, other = assign_feature_kind([], stored, ("target",), ids, dates)
    assert assigned == [] and sorted(other) == ["a", "b", "c", "d"]


def test_assigning_an_unknown_name_fails_and_changes_nothing():
    ids = ["d"]
    with pytest.raises(ValueError, match=r"^Feature\(s\) \{'zz'\} not in dataset features\.$"):
        assign_feature_kind(["a", "zz"], ["a", "d"], ("target",), ids, [])
    assert ids == ["d"]
