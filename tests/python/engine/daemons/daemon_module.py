"""The module that starts the daemon, as the editor extension runs it with `python -m`."""

DAEMON_MODULE = "pellar_navlet.engine.daemons.full.daemon"
