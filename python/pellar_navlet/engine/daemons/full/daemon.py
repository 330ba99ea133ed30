"""The editor daemon's entry point: `python -m pellar_navlet.engine.daemons.full.daemon`."""

from pellar_navlet._native.engine.daemons.full.daemon import ExitProgram, driver, handle_message, main

__all__ = ["ExitProgram", "driver", "handle_message", "main"]

if __name__ == "__main__":
    raise SystemExit(main())
