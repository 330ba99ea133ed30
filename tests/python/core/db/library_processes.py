"""Running a short script in a second Python process, as a user's program would run."""

import subprocess
import sys


def run_python(script, env, *args):
    done = subprocess.run([sys.executable, "-c", script, *args], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout
