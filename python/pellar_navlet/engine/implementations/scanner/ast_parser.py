"""The parsed view of a source text: line map, function names, node info, loops and imports."""

from pellar_navlet._native.engine.implementations.scanner import AstNode, AstParser

__all__ = ["AstNode", "AstParser"]
