"""Every record class of the library keeps the data-class behaviour: field order, defaults,
asdict, replace, field-wise equality and the hash rule, pickling and copies, and frozen records
refuse assignment. Each is a native class, not one made while the package loads."""

import copy
import dataclasses
import importlib
import math
import pickle
from datetime import datetime

import pytest

from pellar_navlet.core.datasets.dataprofile import DatasetType

NAN = float("nan")


def case(module, name, args, fields, defaults=None, frozen=True, change=None, kwargs=None):
    return pytest.param(module, name, args, kwargs or {}, fields, defaults or {}, frozen, change,
                        id=f"{module.rsplit('.', 1)[-1]}.{name}")


METRIC_FAMILIES = [
    ("pellar_navlet.core.metrics.accuracy.metrics", "AccuracyMetric"),
    ("pellar_navlet.core.metrics.bias.metrics", "BiasMetric"),
    ("pellar_navlet.core.metrics.categorical_data.metrics", "CategoricalDataMetric"),
    ("pellar_navlet.core.metrics.distribution_change.metrics", "DistributionChangeMetric"),
    ("pellar_navlet.core.metrics.encodings.metrics", "EncodingMetric"),
    ("pellar_navlet.core.metrics.mixed_datatypes.metrics", "MixedDatatypesMetric"),
    ("pellar_navlet.core.metrics.recommender.metrics", "RecommenderMetric"),
    ("pellar_navlet.core.metrics.timeseries.metrics", "TimeseriesMetric"),
    ("pellar_navlet.core.measures.drift_measures", "DriftMeasure"),
    ("pellar_navlet.core.measures.measures", "Measure"),
]

CASES = [
    case("pellar_navlet.core.biasparams", "BiasParams", ("sex", "m", "f", 1, 0),
         ["protected", "privileged", "unprivileged", "positive_outcome_label", "negative_outcome_label"],
         frozen=False, change={"privileged": "x"}),
    case("pellar_navlet.core.config", "PipelineDetails", ("p", "r"), ["name", "run_id"], change={"run_id": "s"}),
    *[case(module, name, ("m", 0.5), ["name", "value"], change={"value": 0.25}) for module, name in METRIC_FAMILIES],
    case("pellar_navlet.core.issues.issues", "Issue", ("n", "f", "all"),
         ["name", "feature", "segment", "measure", "measure_value", "metric", "metric_value", "threshold", "value",
          "record", "error_overview", "impact_analysis", "recommended_actions", "potential_causes"],
         defaults={"measure": None, "measure_value": NAN, "metric": None, "metric_value": NAN, "value": None,
                   "record": None, "error_overview": None, "impact_analysis": None, "recommended_actions": None,
                   "potential_causes": None},
         kwargs={"threshold": (0.1, 0.9)}, change={"feature": "g"}),
    case("pellar_navlet.core.issues.issues", "Segment", ("s", "`a` > 1", None, frozenset({"t"})),
         ["name", "business_rule", "mask", "tags", "is_global", "number_of_samples", "total_number_of_samples",
          "raw_business_rule", "parent_segment_business_rule"],
         defaults={"is_global": False, "number_of_samples": 0, "total_number_of_samples": 0, "raw_business_rule": "",
                   "parent_segment_business_rule": None},
         change={"number_of_samples": 3}),
    case("pellar_navlet.core.issues.data_issues", "DataIssue", ("n", "f", 1.5, "all"),
         ["name", "feature", "value", "segment"], change={"value": 2}),
    case("pellar_navlet.core.scans", "Segment", ("all", "", 10.0, 1.0, "t"),
         ["name", "business_rule", "volume", "volume_percent_total", "metric_tag"], change={"volume": 3.0}),
    case("pellar_navlet.core.scans", "Issue", ("i", "f", "m", 0.5, "d", 0.1, 0.0, 1.0, "v", "r"),
         ["issue", "feature", "metric", "metric_value", "measure", "measure_value", "lower_threshold",
          "upper_threshold", "value", "record"], change={"record": None}),
    case("pellar_navlet.core.scans", "Aggregate", ("i", 1.0, 1.0, 4.0, 2.0, "m", "d", 0.0, 1.0),
         ["issue_name", "feature_count", "segment_count", "issues_tested_count", "issues_found_count", "metric",
          "measure", "lower_threshold", "upper_threshold"], change={"issues_found_count": 3.0}),
    case("pellar_navlet.core.scans", "Scan",
         ("id", "n", datetime(2024, 1, 1), None, None, None, "completed", "", None, "OUTLIER", (), (), ()),
         ["id", "name", "created", "modified", "start_time", "end_time", "status", "log", "meta", "type", "segments",
          "issues", "aggregates"], change={"log": "done"}),
    case("pellar_navlet.core.datasets.dataprofile", "DataProfile", ("d",), ["name", "type", "hash", "feature_profiles"],
         defaults={"type": DatasetType.Base, "hash": "", "feature_profiles": []}, frozen=False, change={"hash": "ab"}),
    case("pellar_navlet.core.db.migrate", "Migration", ("001_first.sql", 1, False), ["name", "version", "webapi"],
         change={"webapi": True}),
]


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b


def make(module, name, args, kwargs):
    cls = getattr(importlib.import_module(module), name)
    return cls, cls(*args, **kwargs)


@pytest.mark.parametrize("module, name, args, kwargs, fields, defaults, frozen, change", CASES)
def test_fields_defaults_and_asdict(module, name, args, kwargs, fields, defaults, frozen, change):
    cls, record = make(module, name, args, kwargs)
    assert type(cls) is not type and dataclasses.is_dataclass(cls) and dataclasses.is_dataclass(record)
    assert cls.__module__ == module and cls.__qualname__ == name and cls.__doc__
    assert [f.name for f in dataclasses.fields(cls)] == fields == list(cls.__match_args__)
    values = dict(zip(fields, args), **kwargs)
    for field, default in defaults.items():
        values.setdefault(field, default)
    assert all(same(getattr(record, field), values[field]) for field in fields)
    assert list(dataclasses.asdict(record)) == fields
    assert all(same(dataclasses.asdict(record)[field], values[field]) for field in fields)
    assert repr(record) == f"{name}(" + ", ".join(f"{f}={getattr(record, f)!r}" for f in fields) + ")"


@pytest.mark.parametrize("module, name, args, kwargs, fields, defaults, frozen, change", CASES)
def test_replace_equality_and_hash(module, name, args, kwargs, fields, defaults, frozen, change):
    cls, record = make(module, name, args, kwargs)
    twin = cls(*args, **kwargs)
    changed = dataclasses.replace(record, **change)
    assert record == twin and record is not twin and changed != record
    assert all(same(getattr(changed, f), change.get(f, getattr(record, f))) for f in fields)
    assert record.__eq__(object()) is NotImplemented
    if frozen:
        assert hash(record) == hash(twin)
    else:
        with pytest.raises(TypeError):
            hash(record)


@pytest.mark.parametrize("module, name, args, kwargs, fields, defaults, frozen, change", CASES)
def test_pickling_and_copies_keep_every_field(module, name, args, kwargs, fields, defaults, frozen, change):
    _, record = make(module, name, args, kwargs)
    for duplicate in (pickle.loads(pickle.dumps(record)), copy.copy(record), copy.deepcopy(record)):
        assert type(duplicate) is type(record) and duplicate is not record
        assert all(same(getattr(duplicate, f), getattr(record, f)) for f in fields)
    # Field-wise equality is that of the field tuples: a NaN field is equal only to itself.
    assert copy.copy(record) == record


@pytest.mark.parametrize("module, name, args, kwargs, fields, defaults, frozen, change", CASES)
def test_frozen_records_refuse_assignment_and_mutable_ones_take_it(module, name, args, kwargs, fields, defaults,
                                                                   frozen, change):
    _, record = make(module, name, args, kwargs)
    field, value = next(iter(change.items()))
    if frozen:
        with pytest.raises(dataclasses.FrozenInstanceError, match=f"^cannot assign to field '{field}'$"):
            setattr(record, field, value)
        with pytest.raises(dataclasses.FrozenInstanceError, match=f"^cannot delete field '{field}'$"):
            delattr(record, field)
    else:
        setattr(record, field, value)
        assert getattr(record, field) == value


def test_a_profile_is_frozen_and_equal_by_feature_and_condition_only():
    from pellar_navlet.core.datasets.dataprofile import FeatureDataProfile, FeatureType

    profile = FeatureDataProfile("x", FeatureType.Date, 3, 1, 5, 2, 0.5, "c")
    assert dataclasses.asdict(profile) == {
        "feature": "x", "type": FeatureType.Date, "distinct_values": 3, "minimum": 1, "maximum": 5,
        "missing_values": 2, "missing_values_percentage": 0.5, "condition": "c"}
    assert pickle.loads(pickle.dumps(profile)) == dataclasses.replace(profile, distinct_values=9)
    assert hash(profile) == hash(FeatureDataProfile("x", condition="c"))
    with pytest.raises(dataclasses.FrozenInstanceError):
        profile.condition = None


def test_list_defaults_are_new_for_each_record():
    from pellar_navlet.core.datasets.dataprofile import DataProfile

    first, second = DataProfile("a"), DataProfile("b")
    first.feature_profiles.append(1)
    assert second.feature_profiles == [] and DataProfile("c", feature_profiles=None).feature_profiles is None
