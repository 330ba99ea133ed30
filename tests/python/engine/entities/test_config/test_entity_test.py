import copy
import json
import sys
import types

import pytest

from pellar_navlet.engine.entities import ValidationError
from pellar_navlet.engine.entities.test_config import Category, EntityTest, FeatureType
from pellar_navlet.engine.entities.test_config import entity_test
from pellar_navlet.engine.utils import PellarSemanticVersion

FIELDS = [
    "name", "alias", "category", "parameters", "number_of_datasets_required", "number_of_models_required",
    "description", "feature_type", "version", "active", "metadata", "requires_dataset_features", "condition",
    "dsa_eligible",
]


def definition(**changes):
    base = {
        "name": "drift_test",
        "category": "distribution_differences",
        "parameters": {"dataset": 1, "threshold": 0.5},
        "number_of_datasets_required": 2,
        "number_of_models_required": 0,
        "description": "Feature drift",
        "feature_type": ["numerical", "categorical"],
        "version": "2.0.0",
        "active": True,
    }
    base.update(changes)
    return {k: v for k, v in base.items() if v is not ...}


class TestEnumerations:
    def test_categories_are_their_texts_in_order(self):
        assert [c.value for c in Category] == [
            "general", "great_expectations", "data_patterns", "distribution_differences", "mixed_datatypes",
            "anomaly_detection", "univariate", "model", "categorical_data",
        ]
        assert Category.MODEL == "model" and isinstance(Category.MODEL, str)
        assert Category("general") is Category.GENERAL
        assert [f.value for f in FeatureType] == ["categorical", "numerical", "datetime"]

    def test_text_is_case_sensitive(self):
        with pytest.raises(ValidationError):
            EntityTest.model_validate(definition(category="General"))


class TestValidation:
    def test_json_form_has_every_field_in_order_with_defaults(self):
        test = EntityTest.model_validate(definition())
        assert test.alias == "drift_test"
        assert test.category is Category.DISTRIBUTION_DIFFERENCES
        assert test.feature_type == [FeatureType.NUMERICAL, FeatureType.CATEGORICAL]
        assert isinstance(test.version, PellarSemanticVersion) and str(test.version) == "2.0.0"
        assert test.to_json() == (
            '{"name":"drift_test","alias":"drift_test","category":"distribution_differences",'
            '"parameters":{"dataset":1,"threshold":0.5},"number_of_datasets_required":2,'
            '"number_of_models_required":0,"description":"Feature drift","feature_type":["numerical","categorical"],'
            '"version":"2.0.0","active":true,"metadata":{},"requires_dataset_features":false,"condition":null,'
            '"dsa_eligible":true}'
        )
        assert list(json.loads(test.to_json())) == FIELDS

    def test_dictionary_form_has_thirteen_keys_and_native_values(self):
        d = EntityTest.model_validate(definition()).to_dict()
        assert list(d) == [f for f in FIELDS if f != "version"]
        assert d["category"] is Category.DISTRIBUTION_DIFFERENCES
        assert d["feature_type"] == [FeatureType.NUMERICAL, FeatureType.CATEGORICAL]
        test = EntityTest.model_validate(definition())
        test.to_dict()["parameters"]["dataset"] = 5
        assert test.parameters["dataset"] == 1

    def test_json_round_trip(self):
        test = EntityTest.model_validate(definition(condition={
            "number_of_datasets_required": 1, "number_of_models_required": 0,
            "minimum_number_of_dataset_features": 2}, metadata={"k": [1, 2]}, version="1.2.3-rc.1+build.5"))
        again = EntityTest.model_validate_json(test.to_json())
        assert again.to_json() == test.to_json()
        assert again.condition == entity_test.TestCondition(number_of_datasets_required=1, number_of_models_required=0,
                                                minimum_number_of_dataset_features=2)
        assert str(again.version) == "1.2.3-rc.1+build.5"

    def test_unknown_keys_are_dropped_and_text_alias_kept(self):
        test = EntityTest.model_validate(definition(type="rule", alias="dt"))
        assert test.alias == "dt"
        assert "type" not in json.loads(test.to_json())

    @pytest.mark.parametrize(
        "changes, loc, message",
        [
            ({"alias": None}, ("alias",), "Input should be a valid string"),
            ({"name": ...}, ("name",), "Field required"),
            ({"category": "nope"}, ("category",), "Input should be 'general', 'great_expectations', 'data_patterns', "
             "'distribution_differences', 'mixed_datatypes', 'anomaly_detection', 'univariate', 'model' or "
             "'categorical_data'"),
            ({"feature_type": ["numerical", "text"]}, ("feature_type", "1"),
             "Input should be 'categorical', 'numerical' or 'datetime'"),
            ({"version": "2.0"}, ("version",), "2.0 is not valid SemVer string"),
            ({"version": 2}, ("version",), "Input should be a valid string"),
            ({"active": "yes"}, ("active",), "Input should be a valid boolean"),
            ({"number_of_models_required": "1"}, ("number_of_models_required",), "Input should be a valid integer"),
            ({"condition": {"number_of_datasets_required": 1}}, ("condition", "number_of_models_required"),
             "Field required"),
        ],
    )
    def test_each_failing_rule_names_its_field(self, changes, loc, message):
        with pytest.raises(ValidationError) as caught:
            EntityTest.model_validate(definition(**changes))
        assert isinstance(caught.value, ValueError)
        assert {"loc": loc, "msg": message} in caught.value.errors

    def test_every_failing_field_is_reported_at_once(self):
        with pytest.raises(ValidationError) as caught:
            EntityTest.model_validate(definition(name=..., version="x", active=None))
        assert [e["loc"] for e in caught.value.errors] == [("name",), ("version",), ("active",)]
        assert str(caught.value).startswith("3 validation errors for EntityTest\nname\n  Field required")

    @pytest.mark.parametrize("text", ["2.0", "v2.0.0", "", "01.0.0", "1.0.0-01"])
    def test_versions_parse_strictly(self, text):
        with pytest.raises(ValueError):
            PellarSemanticVersion.parse(text)

    def test_a_version_value_is_taken_as_it_is(self):
        version = PellarSemanticVersion.parse("3.1.4")
        assert EntityTest(**definition(version=version)).version == version


class TestIdentity:
    @pytest.mark.parametrize(
        "left, right, equal",
        [
            ({}, {"description": "other"}, True),
            ({"alias": "a1", "version": "2.0.0"}, {"alias": "a", "version": "12.0.0"}, False),
            ({"alias": "a", "version": "2.0.0"}, {"alias": "a", "version": "2.0.1"}, False),
            ({"parameters": {"dataset": 1}}, {"parameters": {"dataset": 2}}, False),
            ({"parameters": {"dataset": 1, "b": 2}}, {"parameters": {"b": 2, "dataset": 1}}, True),
        ],
    )
    def test_equality_compares_alias_and_version_as_a_pair_and_the_parameters(self, left, right, equal):
        a = EntityTest.model_validate(definition(**left))
        b = EntityTest.model_validate(definition(**right))
        assert (a == b) is equal
        if equal:
            assert hash(a) == hash(b)
            assert len({a, b}) == 1

    def test_a_test_never_equals_another_kind(self):
        assert EntityTest.model_validate(definition()) != definition()

    def test_defaults_are_not_shared(self, fakes):
        a = EntityTest.model_validate(definition())
        b = EntityTest.model_validate(definition())
        a.update_parameters(fakes.DataState(7, ["x"], 4), "dataset")
        assert b.metadata == {}


class TestBinding:
    def test_update_parameters_replaces_the_binding_and_keeps_other_metadata(self, fakes):
        test = EntityTest.model_validate(definition(metadata={"source": "pool"}))
        first, second = fakes.DataState(7, ["x"], 4), fakes.DataState(8, ["y", "z"], 5)
        test.update_parameters(first, "dataset")
        test.update_parameters(second, "dataset")
        assert test.parameters["dataset"] == 8
        record = test.metadata["parameters"]["dataset"]
        assert list(record) == ["names", "line_no", "state_id"]
        assert sorted(record["names"]) == ["y", "z"] and record["line_no"] == 5
        assert record["state_id"] == str(second.state_id) and len(record["state_id"]) == 36
        assert test.metadata["source"] == "pool"

    def test_the_binding_lists_the_names_in_the_order_of_their_texts(self, fakes):
        # A set of texts iterates in the order of the process's text hashes; the reply does not.
        names = ["model", "best", "candidate", "clf", "estimator", "fitted", "pipe", "search"]
        test = EntityTest.model_validate(definition())
        test.update_parameters(fakes.DataState(7, set(names), 4), "model")
        assert test.metadata["parameters"]["model"]["names"] == sorted(names)

    def test_create_entity_binds_a_deep_copy(self, fakes):
        template = EntityTest.model_validate(definition(metadata={"source": "pool"}))
        state = fakes.DataState(9, ["df"], 2)
        bound = template.create_entity(state, ["a", "b"])
        assert bound.parameters == {"dataset": 9, "threshold": 0.5, "features": ["a", "b"]}
        assert list(bound.metadata) == ["parameters"]
        assert list(bound.metadata["parameters"]) == ["dataset"]
        assert template.parameters == {"dataset": 1, "threshold": 0.5}
        assert template.metadata == {"source": "pool"}

    def test_create_entity_without_a_dataset_parameter_returns_an_equal_copy(self, fakes):
        template = EntityTest.model_validate(definition(parameters={"rule": "x"}, metadata={"m": {"n": 1}}))
        copy_ = template.create_entity(fakes.DataState(9), ["a"])
        assert copy_.to_json() == template.to_json()
        copy_.metadata["m"]["n"] = 2
        assert template.metadata["m"]["n"] == 1

    def test_deep_copy_carries_the_memo_slots(self):
        test = EntityTest.model_validate(definition())
        test._rank = 3
        duplicate = copy.deepcopy(test)
        assert duplicate._rank == 3 and duplicate == test
        duplicate.parameters["dataset"] = 5
        assert test.parameters["dataset"] == 1

    def test_details_give_object_ids_as_text(self):
        test = EntityTest.model_validate(definition(parameters={"dataset": 140, "model": None}))
        assert test.get_test_details() == {
            "test_name": "drift_test", "description": "Feature drift", "dataset_object_id": "140",
            "comparison_dataset_object_id": None, "model_object_id": None,
        }


class TestNativeTestLookup:
    @pytest.fixture
    def registry(self, monkeypatch):
        module = types.ModuleType("pellar_navlet.engine.implementations.pellar_tests.pellar_test_mappings")
        z_score = object()
        module.PELLAR_TEST_MAPPING = {"z_score": z_score}
        monkeypatch.setitem(sys.modules, module.__name__, module)
        return z_score

    def test_the_alias_finds_its_native_test(self, registry):
        assert EntityTest.model_validate(definition(alias="z_score")).test is registry

    def test_an_unknown_alias_is_a_lookup_error(self, registry):
        with pytest.raises(KeyError, match="nothing"):
            EntityTest.model_validate(definition(alias="nothing")).test


def test_record_errors_keep_their_own_type_beside_the_login_records():
    import pellar_navlet.authenticate as authenticate

    with pytest.raises(ValidationError) as caught:
        EntityTest.model_validate({})
    assert type(caught.value) is not authenticate.ValidationError
    assert caught.value.errors[0] == {"loc": ("name",), "msg": "Field required"}
