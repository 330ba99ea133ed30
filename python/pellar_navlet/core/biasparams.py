"""Bias parameters: the protected attribute, its groups and the outcome labels."""

from pellar_navlet._native.core.biasparams import BiasParams

__all__ = ["BiasParams"]
