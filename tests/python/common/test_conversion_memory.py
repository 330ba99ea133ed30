"""A text too large for the memory left to hold a native copy of: converting it (a bound
function's argument, a text native code reads from a caller's object) raises MemoryError,
never ends the process. Run in
a child process whose address space is capped a little above what it holds, where an abort
would show as the child's exit status."""

import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    """
    import gc, resource, sys

    from pellar_navlet.agent.prompts import get_prompt
    from pellar_navlet.engine.utils.data_utils import unique_cols_for_dataframe

    big = "x" * (256 << 20)

    class Frame:
        columns = [big]

    calls = {
        "argument": lambda: get_prompt(big),
        "read": lambda: unique_cols_for_dataframe(Frame()),
    }
    call = calls[sys.argv[1]]

    def address_space():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))

    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    gc.collect()
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + (64 << 20), hard))
    try:
        call()
        print("no error")
    except Exception as error:
        print(type(error).__name__, str(error).splitlines()[0])
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    print(get_prompt.__name__, len(unique_cols_for_dataframe(Frame())[0]) == len(big))
    """
)


@pytest.mark.parametrize("call, raised", [
    ("argument", "MemoryError There was not enough memory for this call (a native allocation failed)."),
    ("read", "MemoryError There was not enough memory for this call (a native allocation failed)."),
])
def test_a_text_memory_cannot_copy_raises_and_the_process_goes_on(call, raised):
    child = subprocess.run([sys.executable, "-c", CHILD, call], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.splitlines() == [raised, "get_prompt True"]
