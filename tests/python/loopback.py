"""Loopback ports for the servers that tests start (daemons, login pages, stand-ins).

Each test process draws its ports from a band of its own below the kernel's ephemeral range:
workers of one run never hand out the same port, and no outgoing connection of another
process takes a port between the moment it is chosen and the moment the server binds it."""

import itertools
import os
import random
import socket

FIRST_PORT = 10000
EPHEMERAL_START = 32768
BAND = 200
BANDS = (EPHEMERAL_START - FIRST_PORT) // BAND

# One offset per run, chosen by the process that starts the workers; they inherit it, so two
# runs on one machine most likely use different bands as well.
os.environ.setdefault("PELLAR_TEST_PORT_BAND", str(random.randrange(BANDS)))


def worker_index():
    """0 for a run without workers, else the xdist worker's number (gw0, gw1, ...)."""
    worker = os.environ.get("PYTEST_XDIST_WORKER", "")
    return int(worker[2:]) if worker.startswith("gw") else 0


_band = (int(os.environ["PELLAR_TEST_PORT_BAND"]) + worker_index()) % BANDS
_candidates = itertools.cycle(range(FIRST_PORT + _band * BAND, FIRST_PORT + (_band + 1) * BAND))


def unused_port():
    """A loopback port of this process's band where nothing listens now."""
    for _ in range(BAND):
        port = next(_candidates)
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("every port of this test process's band is in use")
