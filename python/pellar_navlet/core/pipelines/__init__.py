from pellar_navlet.core.pipelines.data_pipeline import DataPipeline
from pellar_navlet.core.pipelines.debias_pipeline import DebiasPipeline, EvaluateSourcesBiasStep
from pellar_navlet.core.pipelines.ge_pipeline import GEPipeline
from pellar_navlet.core.pipelines.identify_pipeline import (
    IdentifyBiasSources,
    IdentifyDemographicLeakagePipeline,
    IdentifyLeakagePipeline,
    IdentifyTargetLeakagePipeline,
)
from pellar_navlet.core.pipelines.identify_pipeline_auto import IdentifyBiasSourcesAuto, IdentifyFeatureLeakPipelineAuto
from pellar_navlet.core.pipelines.identify_metric_issues_pipeline import (
    AccuracyMetricsScanPipeline,
    BiasMetricsScanPipeline,
)
from pellar_navlet.core.pipelines.identify_drift_pipeline import IdentifyFeatureDriftPipeline, IdentifyTargetDriftPipeline
from pellar_navlet.core.pipelines.identify_concept_drift_pipeline import IdentifyConceptDriftPipeline
from pellar_navlet.core.pipelines.identify_rca_drift_pipeline import (
    IdentifyFeatureDriftIssuesRCA,
    IdentifyTargetDriftIssuesRCA,
)
from pellar_navlet.core.pipelines.identify_metric_issues_rca_pipeline import (
    IdentifyAccuracyMetricIssuesRCA,
    IdentifyBiasMetricIssuesRCA,
)
from pellar_navlet.core.pipelines.identify_rca_concept_drift_pipeline import IdentifyConceptDriftIssuesRCA
from pellar_navlet.core.pipelines.repair_pipeline import RepairResamplePipeline
from pellar_navlet.core.pipelines.evaluate_debias_pipeline import EvaluateDebiasPipeline
from pellar_navlet.core.pipelines.eda_pipeline import BiasEDAPipeline
from pellar_navlet.core.pipelines.infer_protected_pipeline import InferProtectedDataPipeline
from pellar_navlet.core.pipelines.data_issues_pipeline.data_issues_pipeline import (
    IdentifyDataIssuesPipeline,
    IdentifySoloDatasetIssuesPipeline,
)
from pellar_navlet.core.pipelines.steps import (
    BinningStep,
    CalculateMetricsStep,
    CalculatePipelineChangeStatsStep,
    CalculateRepairedMetricsStep,
    DataPipelineKPIsStep,
    DebiasPipelineKPIsStep,
    DemographicLeakageStep,
    FitModelStep,
    FitRepairedModelStep,
    FitSegmentStep,
    GetGroupLabelStep,
    make_binned_dataset,
    make_repaired_dataset,
    NearestNeighborsStep,
    ProfilerStep,
    ProtectedStatsStep,
    RankBiasedSegmentsStep,
    resample_group,
    ResampleBiasedSegmentsStep,
    ResampleCustomSegmentsStep,
    ResampleUnbiasedSegmentsStep,
    TargetLeakageStep,
)
from pellar_navlet.core.pipelines.identify_timeseries_pipeline import TimeseriesPipeline
from pellar_navlet.core.pipelines.pipeline import Pipeline, PipelineState

__all__ = [
    "AccuracyMetricsScanPipeline",
    "BiasEDAPipeline",
    "BiasMetricsScanPipeline",
    "BinningStep",
    "CalculateMetricsStep",
    "CalculatePipelineChangeStatsStep",
    "CalculateRepairedMetricsStep",
    "DataPipeline",
    "DataPipelineKPIsStep",
    "DebiasPipeline",
    "DebiasPipelineKPIsStep",
    "DemographicLeakageStep",
    "EvaluateDebiasPipeline",
    "EvaluateSourcesBiasStep",
    "FitModelStep",
    "FitRepairedModelStep",
    "FitSegmentStep",
    "GEPipeline",
    "GetGroupLabelStep",
    "IdentifyAccuracyMetricIssuesRCA",
    "IdentifyBiasMetricIssuesRCA",
    "IdentifyBiasSources",
    "IdentifyBiasSourcesAuto",
    "IdentifyConceptDriftIssuesRCA",
    "IdentifyConceptDriftPipeline",
    "IdentifyDataIssuesPipeline",
    "IdentifyDemographicLeakagePipeline",
    "IdentifyFeatureDriftIssuesRCA",
    "IdentifyFeatureDriftPipeline",
    "IdentifyFeatureLeakPipelineAuto",
    "IdentifyLeakagePipeline",
    "IdentifySoloDatasetIssuesPipeline",
    "IdentifyTargetDriftIssuesRCA",
    "IdentifyTargetDriftPipeline",
    "IdentifyTargetLeakagePipeline",
    "InferProtectedDataPipeline",
    "make_binned_dataset",
    "make_repaired_dataset",
    "NearestNeighborsStep",
    "ProfilerStep",
    "ProtectedStatsStep",
    "RankBiasedSegmentsStep",
    "RepairResamplePipeline",
    "resample_group",
    "ResampleBiasedSegmentsStep",
    "ResampleCustomSegmentsStep",
    "ResampleUnbiasedSegmentsStep",
    "TargetLeakageStep",
    "TimeseriesPipeline",
    "PipelineState",
    "Pipeline",
]
