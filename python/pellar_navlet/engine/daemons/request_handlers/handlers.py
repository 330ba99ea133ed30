"""The daemon's request handlers."""

from pellar_navlet._native.engine.daemons.request_handlers.handlers import (
    AwaitUserLogin,
    DSAAgentNotFoundError,
    get_ipython,
    handle_authenticate,
    handle_code_assessment,
    handle_get_authentication_status,
    handle_logout,
    handle_run_dsa,
    handle_run_rca,
    handle_run_test,
    handle_scan,
    handle_scan_cell,
    handle_support_info,
    handle_update_llm_config,
    run_test,
)

__all__ = [
    "AwaitUserLogin",
    "DSAAgentNotFoundError",
    "get_ipython",
    "handle_authenticate",
    "handle_code_assessment",
    "handle_get_authentication_status",
    "handle_logout",
    "handle_run_dsa",
    "handle_run_rca",
    "handle_run_test",
    "handle_scan",
    "handle_scan_cell",
    "handle_support_info",
    "handle_update_llm_config",
    "run_test",
]
