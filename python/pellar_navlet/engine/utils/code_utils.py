"""Code-fix regions, splicing fixes into source text, and checking the result."""

from pellar_navlet._native.engine.utils.code_utils import (
    CodeFixRegion,
    apply_code_fix,
    apply_multiline_code_fix,
    verify_code,
)

__all__ = ["CodeFixRegion", "apply_code_fix", "apply_multiline_code_fix", "verify_code"]
