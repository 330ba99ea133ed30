"""A record class's constructor is its native `__init__`: `inspect.signature` takes the names,
order, kinds and defaults from nanobind's declaration, and the annotations and the `None` result a
data class's constructor shows, from the field table. Documentation stays the class's own."""

import dataclasses
import importlib
import inspect

import pytest

# (module under pellar_navlet, class, its parameters as `name` or `name=repr(default)`)
RECORDS = [
    ("core.biasparams", "BiasParams",
     "protected, privileged, unprivileged, positive_outcome_label, negative_outcome_label"),
    ("core.config", "PipelineDetails", "name, run_id"),
    ("core.datasets.dataprofile", "DataProfile", "name, type=DatasetType.Base, hash='', feature_profiles=<factory>"),
    ("core.datasets.dataprofile", "FeatureDataProfile",
     "feature, type=FeatureType.Continuous, distinct_values=0, minimum=nan, maximum=nan, missing_values=0, "
     "missing_values_percentage=0.0, condition=None"),
    ("core.db.migrate", "Migration", "name, version, webapi"),
    ("core.issues.data_issues", "DataIssue", "name, feature, value, segment"),
    ("core.issues.issues", "Issue",
     "name, feature, segment, measure=None, measure_value=nan, metric=None, metric_value=nan, threshold=None, "
     "value=None, record=None, error_overview=None, impact_analysis=None, recommended_actions=None, "
     "potential_causes=None"),
    ("core.issues.issues", "IssueAggregate",
     "name, metric=None, measure=None, features=<factory>, segments=<factory>, total_issues_tested=0, "
     "issues_found=0, threshold=(0.0, 1.0)"),
    ("core.issues.issues", "Segment",
     "name, business_rule, mask, tags, is_global=False, number_of_samples=0, total_number_of_samples=0, "
     "raw_business_rule='', parent_segment_business_rule=None"),
    ("core.measures.drift_measures", "DriftMeasure", "name, value"),
    ("core.measures.measures", "Measure", "name, value"),
    ("core.metrics.accuracy.metrics", "AccuracyMetric", "name, value"),
    ("core.metrics.bias.metrics", "BiasMetric", "name, value"),
    ("core.metrics.categorical_data.metrics", "CategoricalDataMetric", "name, value"),
    ("core.metrics.distribution_change.metrics", "DistributionChangeMetric", "name, value"),
    ("core.metrics.encodings.metrics", "EncodingMetric", "name, value"),
    ("core.metrics.mixed_datatypes.metrics", "MixedDatatypesMetric", "name, value"),
    ("core.metrics.recommender.metrics", "RecommenderMetric", "name, value"),
    ("core.metrics.timeseries.metrics", "TimeseriesMetric", "name, value"),
    ("core.pipelines.fingerprint.fingerprint", "FingerPrint", "feature, type, metrics, group=None"),
    ("core.pipelines.fingerprint.fingerprint", "Match", "grouping, similarity"),
    ("core.pipelines.fingerprint.fingerprint", "Metric", "name, types, method"),
    ("core.pipelines.fingerprint.fingerprint", "Result",
     "description, passed, feature, group=None, metric=None, metric_value=None, metric_value_other=None"),
    ("core.scans", "Aggregate",
     "issue_name, feature_count, segment_count, issues_tested_count, issues_found_count, metric, measure, "
     "lower_threshold, upper_threshold"),
    ("core.scans", "Issue",
     "issue, feature, metric, metric_value, measure, measure_value, lower_threshold, upper_threshold, value, record"),
    ("core.scans", "Scan",
     "id, name, created, modified, start_time, end_time, status, log, meta, type, segments, issues, aggregates"),
    ("core.scans", "Segment", "name, business_rule, volume, volume_percent_total, metric_tag"),
]


def record_class(module, name):
    return getattr(importlib.import_module(f"pellar_navlet.{module}"), name)


def shown(parameter):
    if parameter.default is inspect.Parameter.empty:
        return parameter.name
    return f"{parameter.name}={parameter.default!r}"


@pytest.mark.parametrize("module, name, parameters", RECORDS, ids=[f"{m}.{n}" for m, n, _ in RECORDS])
class TestRecordSignatures:
    def test_the_signature_is_that_of_the_native_constructor(self, module, name, parameters):
        cls = record_class(module, name)
        signature = inspect.signature(cls)
        assert ", ".join(shown(p) for p in signature.parameters.values()) == parameters
        assert {p.kind for p in signature.parameters.values()} == {inspect.Parameter.POSITIONAL_OR_KEYWORD}
        # Nothing is kept beside the constructor: the class answers from nanobind's declaration.
        assert "__signature__" not in vars(cls)
        native = list(inspect.signature(cls.__init__).parameters.values())
        assert native[0].name == "self"
        assert [shown(p) for p in native[1:]] == [shown(p) for p in signature.parameters.values()]
        assert cls.__init__.__doc__.startswith("__init__(self, ")

    def test_parameters_are_annotated_with_the_field_types_and_return_none(self, module, name, parameters):
        cls = record_class(module, name)
        signature = inspect.signature(cls)
        assert [p.annotation for p in signature.parameters.values()] == [f.type for f in dataclasses.fields(cls)]
        assert signature.return_annotation is None

    def test_a_default_made_per_record_is_the_data_classes_factory_marker(self, module, name, parameters):
        cls = record_class(module, name)
        factories = {f.name for f in dataclasses.fields(cls) if f.default_factory is not dataclasses.MISSING}
        for parameter in inspect.signature(cls).parameters.values():
            assert (parameter.default is dataclasses._HAS_DEFAULT_FACTORY) == (parameter.name in factories)

    def test_the_class_keeps_its_own_documentation(self, module, name, parameters):
        doc = record_class(module, name).__doc__
        assert isinstance(doc, str) and doc and not doc.startswith("__init__")


def test_a_record_without_a_docstring_of_its_own_is_documented_as_a_data_class_would_be():
    assert record_class("core.metrics.timeseries.metrics", "TimeseriesMetric").__doc__ == (
        "TimeseriesMetric(name: str, value: float)")


def test_left_out_name_sets_and_profiles_are_new_for_each_record():
    from pellar_navlet.core.datasets.dataprofile import DataProfile
    from pellar_navlet.core.issues.issues import IssueAggregate

    first, second = IssueAggregate("a"), IssueAggregate("a", features=None)
    first.features.add("x")
    assert second.features == set() and IssueAggregate("a").segments == set()
    assert first.features is not second.features
    profile, other = DataProfile("p"), DataProfile("q")
    assert profile.feature_profiles == [] and profile.feature_profiles is not other.feature_profiles
