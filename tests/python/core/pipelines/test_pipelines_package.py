"""The pipelines package publishes its 51 names, each its defining module's object."""

import importlib

import pytest

import pellar_navlet.core.pipelines as package
from pellar_navlet.core.pipelines.pipeline import Pipeline, PipelineState
from pellar_navlet.core.pipelines.step import Step

MODULES = {
    "AccuracyMetricsScanPipeline": "identify_metric_issues_pipeline", "BiasEDAPipeline": "eda_pipeline",
    "BiasMetricsScanPipeline": "identify_metric_issues_pipeline", "BinningStep": "steps",
    "CalculateMetricsStep": "steps", "CalculatePipelineChangeStatsStep": "steps",
    "CalculateRepairedMetricsStep": "steps", "DataPipeline": "data_pipeline", "DataPipelineKPIsStep": "steps",
    "DebiasPipeline": "debias_pipeline", "DebiasPipelineKPIsStep": "steps", "DemographicLeakageStep": "steps",
    "EvaluateDebiasPipeline": "evaluate_debias_pipeline", "EvaluateSourcesBiasStep": "debias_pipeline",
    "FitModelStep": "steps", "FitRepairedModelStep": "steps", "FitSegmentStep": "steps", "GEPipeline": "ge_pipeline",
    "GetGroupLabelStep": "steps", "IdentifyAccuracyMetricIssuesRCA": "identify_metric_issues_rca_pipeline",
    "IdentifyBiasMetricIssuesRCA": "identify_metric_issues_rca_pipeline", "IdentifyBiasSources": "identify_pipeline",
    "IdentifyBiasSourcesAuto": "identify_pipeline_auto",
    "IdentifyConceptDriftIssuesRCA": "identify_rca_concept_drift_pipeline",
    "IdentifyConceptDriftPipeline": "identify_concept_drift_pipeline",
    "IdentifyDataIssuesPipeline": "data_issues_pipeline.data_issues_pipeline",
    "IdentifyDemographicLeakagePipeline": "identify_pipeline",
    "IdentifyFeatureDriftIssuesRCA": "identify_rca_drift_pipeline",
    "IdentifyFeatureDriftPipeline": "identify_drift_pipeline",
    "IdentifyFeatureLeakPipelineAuto": "identify_pipeline_auto", "IdentifyLeakagePipeline": "identify_pipeline",
    "IdentifySoloDatasetIssuesPipeline": "data_issues_pipeline.data_issues_pipeline",
    "IdentifyTargetDriftIssuesRCA": "identify_rca_drift_pipeline",
    "IdentifyTargetDriftPipeline": "identify_drift_pipeline", "IdentifyTargetLeakagePipeline": "identify_pipeline",
    "InferProtectedDataPipeline": "infer_protected_pipeline", "make_binned_dataset": "steps",
    "make_repaired_dataset": "steps", "NearestNeighborsStep": "steps", "ProfilerStep": "steps",
    "ProtectedStatsStep": "steps", "RankBiasedSegmentsStep": "steps", "RepairResamplePipeline": "repair_pipeline",
    "resample_group": "steps", "ResampleBiasedSegmentsStep": "steps", "ResampleCustomSegmentsStep": "steps",
    "ResampleUnbiasedSegmentsStep": "steps", "TargetLeakageStep": "steps",
    "TimeseriesPipeline": "identify_timeseries_pipeline", "PipelineState": "pipeline", "Pipeline": "pipeline",
}


def test_the_export_list_holds_the_51_names_in_order():
    assert package.__all__ == list(MODULES) and len(set(package.__all__)) == 51
    for hidden in ("Step", "GEStep", "FingerprintPipeline", "generate_cluster_labels", "GetTreeSegmentLabelStep"):
        assert hidden not in package.__all__


@pytest.mark.parametrize("name", list(MODULES))
def test_each_name_is_the_defining_modules_object(name):
    module = importlib.import_module(f"pellar_navlet.core.pipelines.{MODULES[name]}")
    value = getattr(package, name)
    assert value is getattr(module, name)
    if isinstance(value, type) and name not in ("PipelineState",):
        assert issubclass(value, Pipeline) != issubclass(value, Step)
        assert value.__module__ == module.__name__


def test_the_state_enumeration_is_shared():
    assert package.PipelineState is PipelineState and package.PipelineState.COMPLETE is PipelineState.COMPLETE
