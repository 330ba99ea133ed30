"""The library's configuration file, the pipeline context and configuration-filled arguments."""

from pellar_navlet._native.core.config import (
    INSTANCE_MAPPINGS,
    ConfiguredOperation,
    DataclassEnhancedJSONEncoder,
    PipelineDetails,
    _build_actual_config,
    _current_config,
    _current_overriden_config,
    _current_pipeline_and_run_ids,
    _current_scan_names,
    clear_config,
    get_config,
    get_function_config,
    get_pipeline_details,
    load_config,
    pellar_config,
    pellar_pipeline_details,
    use_config_for_missing_args,
    use_config_section_for_missing_args,
)

__all__ = [
    "INSTANCE_MAPPINGS",
    "ConfiguredOperation",
    "DataclassEnhancedJSONEncoder",
    "PipelineDetails",
    "clear_config",
    "get_config",
    "get_function_config",
    "get_pipeline_details",
    "load_config",
    "pellar_config",
    "pellar_pipeline_details",
    "use_config_for_missing_args",
    "use_config_section_for_missing_args",
]
