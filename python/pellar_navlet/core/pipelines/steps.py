"""The steps of the library's bias workflows."""

from pellar_navlet._native.core.pipelines.steps import (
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
    generate_cluster_labels,
    GetGroupLabelStep,
    GetTreeSegmentLabelStep,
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

__all__ = ["FitModelStep", "CalculateMetricsStep", "GetGroupLabelStep", "generate_cluster_labels", "FitSegmentStep", "RankBiasedSegmentsStep", "ResampleBiasedSegmentsStep", "ResampleUnbiasedSegmentsStep", "resample_group", "make_repaired_dataset", "ResampleCustomSegmentsStep", "FitRepairedModelStep", "CalculateRepairedMetricsStep", "CalculatePipelineChangeStatsStep", "BinningStep", "make_binned_dataset", "NearestNeighborsStep", "ProfilerStep", "ProtectedStatsStep", "DataPipelineKPIsStep", "DebiasPipelineKPIsStep", "TargetLeakageStep", "DemographicLeakageStep", "GetTreeSegmentLabelStep"]
