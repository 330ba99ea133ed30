"""The engine behind the editor daemon; loading it sets the process's log configuration."""

from pellar_navlet._native.engine import _configure_logging

_configure_logging()

__all__: list[str] = []
