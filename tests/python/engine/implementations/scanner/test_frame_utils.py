import asyncio
import collections
import inspect
import sys
import textwrap
import threading

import pandas as pd
import pytest

from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner
from pellar_navlet.engine.implementations.scanner.frame_utils import (
    MAX_TASK_DEPTH,
    CoroutineHelpers,
    FrameConstants,
    FrameHelpers,
    FrameUtils,
    TaskHelpers,
)


def frame_in_module(module_name, source="frame = sys._getframe()"):
    """Runs `source` in a namespace that names the given module (none for None) and returns it."""
    namespace = {"sys": sys, "asyncio": asyncio}
    if module_name is not None:
        namespace["__name__"] = module_name
    exec(textwrap.dedent(source), namespace)
    return namespace


def outermost_frame_of_a_thread():
    found = {}

    def body():
        frame = sys._getframe()
        while frame.f_back is not None:
            frame = frame.f_back
        found["frame"] = frame

    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
    return found["frame"]


def test_the_constants_name_the_runtime_modules_and_flags():
    assert FrameConstants.ASYNC_FLAGS == inspect.CO_COROUTINE | inspect.CO_ASYNC_GENERATOR | inspect.CO_ITERABLE_COROUTINE
    assert FrameConstants.ASYNC_FLAGS == 0x380
    assert FrameConstants.ASYNCIO_INTERNAL_MODULES == frozenset(
        f"asyncio.{name}"
        for name in (
            "base_events", "base_tasks", "coroutines", "events", "futures", "locks",
            "queues", "runners", "streams", "taskgroups", "tasks",
        )
    )
    assert (FrameConstants.FROZEN_PREFIX, FrameConstants.TMP_PREFIX, FrameConstants.STRING_MARKER) == (
        "<frozen", "/tmp", "<string>")
    assert (FrameConstants.MAIN_FUNC, FrameConstants.LAMBDA_FUNC) == ("main", "<lambda>")
    assert MAX_TASK_DEPTH == 10
    assert TaskHelpers._TASK_GROUP_TYPE is asyncio.TaskGroup


# --- back frames -----------------------------------------------------------------------------


def test_a_plain_function_answers_its_caller_and_the_top_of_a_thread_nothing():
    def callee():
        return sys._getframe()

    def caller():
        return sys._getframe(), callee()

    outer, inner = caller()
    assert FrameUtils.get_back_frame(inner) is outer
    top = outermost_frame_of_a_thread()
    assert FrameUtils.get_back_frame(top, sys._getframe()) is None


def test_a_coroutine_awaited_in_the_same_task_answers_the_awaiting_frame():
    seen = {}

    async def inner():
        seen["back"] = FrameUtils.get_back_frame(sys._getframe())
        seen["task"] = FrameHelpers.find_task_for_frame(sys._getframe())

    async def outer():
        seen["outer"] = sys._getframe()
        await inner()

    asyncio.run(outer())
    assert seen["back"] is seen["outer"]
    assert seen["task"] is None


def test_a_gathered_task_answers_the_frame_waiting_on_the_gather():
    seen = {}

    async def fetch():
        await asyncio.sleep(0)
        me = asyncio.current_task()
        seen["task"] = FrameHelpers.find_task_for_frame(sys._getframe()) is me
        seen["gather_parent"] = TaskHelpers._gather_parent_of(me)
        seen["parent"] = TaskHelpers.find_parent_task(me)
        seen["back"] = FrameUtils.get_back_frame(sys._getframe())
        seen["key"] = FrameUtils.build_frame_key(frame=sys._getframe())

    async def main():
        seen["main"], seen["main_task"] = sys._getframe(), asyncio.current_task()
        await asyncio.gather(fetch())

    asyncio.run(main())
    assert seen["task"] is True
    assert seen["gather_parent"] is seen["main_task"] and seen["parent"] is seen["main_task"]
    assert seen["back"] is seen["main"]
    # The chain ends at main, which waits at its await without a caller of its own.
    assert [triple[0] for triple in seen["key"]][1:] == [id(seen["main"])]


@pytest.mark.parametrize("duck_typed", [False, True])
def test_a_task_of_a_task_group_answers_the_frame_holding_the_group(monkeypatch, duck_typed):
    if duck_typed:
        # Without the runtime's class a group is known by its members.
        monkeypatch.setattr(TaskHelpers, "_TASK_GROUP_TYPE", None)
    seen = {}

    async def fetch():
        me = asyncio.current_task()
        seen["gather_parent"] = TaskHelpers._gather_parent_of(me)
        seen["group_parent"] = TaskHelpers._taskgroup_parent_of(me)
        seen["back"] = FrameUtils.get_back_frame(sys._getframe())

    async def main():
        seen["main"], seen["main_task"] = sys._getframe(), asyncio.current_task()
        async with asyncio.TaskGroup() as tg:
            tg.create_task(fetch())
        seen["last"] = FrameHelpers.last_user_frame_in_task(asyncio.current_task())

    asyncio.run(main())
    assert seen["gather_parent"] is None
    assert seen["group_parent"] is seen["main_task"]
    assert seen["back"] is seen["main"]
    assert seen["last"] is seen["main"]


def test_a_task_without_parent_answers_its_back_link_else_the_default_base():
    seen = {}

    async def probe(main_frame, base):
        seen["suspended_main"] = FrameUtils.get_back_frame(main_frame, base)

    async def main():
        frame = sys._getframe()
        seen["running_main"] = FrameUtils.get_back_frame(frame, "base")
        seen["back_link"] = frame.f_back
        base = sys._getframe(0)
        await asyncio.create_task(probe(frame, base))
        seen["base"] = base

    asyncio.run(main())
    assert seen["running_main"] is seen["back_link"]
    assert seen["back_link"].f_globals["__name__"] == "asyncio.events"
    # Waiting at its await, the top-level frame has no back link.
    assert seen["suspended_main"] is seen["base"]


RELAYS = frame_in_module(
    "asyncio.tasks",
    """
    async def relay(depth, leaf):
        if depth == 0:
            return await asyncio.gather(leaf())
        return await asyncio.gather(relay(depth - 1, leaf))
    """,
)


@pytest.mark.parametrize(("internal_parents", "reaches_top"), [(MAX_TASK_DEPTH - 1, True), (MAX_TASK_DEPTH, False)])
def test_parents_without_user_frames_are_followed_at_most_ten_levels(internal_parents, reaches_top):
    seen = {}

    async def leaf():
        seen["back"] = FrameUtils.get_back_frame(sys._getframe())

    async def top():
        seen["top"] = sys._getframe()
        await asyncio.gather(RELAYS["relay"](internal_parents - 1, leaf))

    asyncio.run(top())
    assert (seen["back"] is seen["top"]) is reaches_top
    if not reaches_top:
        assert seen["back"] is None


def test_without_a_running_loop_coroutine_frames_raise_and_the_rest_answers():
    async def pending():
        pass

    coro = pending()
    try:
        with pytest.raises(RuntimeError):
            FrameUtils.get_back_frame(coro.cr_frame)
        with pytest.raises(RuntimeError):
            FrameHelpers.find_task_for_frame(coro.cr_frame)
    finally:
        coro.close()
    here = sys._getframe()
    assert FrameUtils.get_back_frame(here) is here.f_back

    loop = asyncio.new_event_loop()
    try:
        task = loop.create_task(asyncio.sleep(0))
        assert TaskHelpers._gather_parent_of(task) is None
        assert TaskHelpers._taskgroup_parent_of(task) is None
        assert TaskHelpers.find_parent_task(task) is None
        loop.run_until_complete(task)
    finally:
        loop.close()


def test_generator_frames_and_awaited_coroutines_have_no_task():
    seen = {}

    async def stream():
        seen["generator"] = FrameHelpers.find_task_for_frame(sys._getframe())
        yield 1

    async def main():
        async for _ in stream():
            pass

    asyncio.run(main())
    assert seen["generator"] is None


# --- coroutine chains ------------------------------------------------------------------------


class Probe:
    """An awaitable stand-in whose await link is read lazily and may point at itself."""

    def __init__(self):
        self.reads = 0
        self.target = None

    @property
    def cr_await(self):
        self.reads += 1
        return self.target


def test_the_await_chain_ends_at_nothing_at_a_finished_coroutine_and_at_a_repeat():
    assert list(CoroutineHelpers.iter_coro_chain(None)) == []

    async def done():
        return 1

    coro = done()
    with pytest.raises(StopIteration):
        coro.send(None)
    assert list(CoroutineHelpers.iter_coro_chain(coro)) == [(coro, None)]

    looped = Probe()
    looped.target = looped
    assert list(CoroutineHelpers.iter_coro_chain(looped)) == [(looped, None)]


def test_the_await_chain_is_computed_one_pair_at_a_time():
    first, second = Probe(), Probe()
    first.target = second
    chain = CoroutineHelpers.iter_coro_chain(first)
    assert iter(chain) is chain and first.reads == 0
    assert next(chain) == (first, None) and first.reads == 0
    assert next(chain) == (second, None) and first.reads == 1 and second.reads == 0
    assert list(chain) == [] and second.reads == 1


def test_the_await_chain_of_a_waiting_task_leads_to_its_innermost_frame():
    seen = {}

    async def inner(event):
        seen["inner"] = sys._getframe()
        await event.wait()

    async def worker(event):
        seen["worker"] = sys._getframe()
        await inner(event)

    async def main():
        event = asyncio.Event()
        task = asyncio.create_task(worker(event))
        await asyncio.sleep(0)
        chain = list(CoroutineHelpers.iter_coro_chain(task.get_coro()))
        seen["frames"] = [frame for _, frame in chain]
        seen["last"] = FrameHelpers.last_user_frame_in_task(task)
        event.set()
        await task

    asyncio.run(main())
    frames = seen["frames"]
    assert frames[:2] == [seen["worker"], seen["inner"]]
    # Then the runtime's own frames and the future the event waits on.
    assert frames[-1] is None and all(FrameHelpers.is_internal_frame(f) for f in frames[2:-1])
    assert seen["last"] is seen["inner"]


def test_frames_and_await_links_come_from_coroutines_and_asynchronous_generators():
    async def gen():
        yield 1

    agen = gen()
    assert CoroutineHelpers._coro_frame(agen) is agen.ag_frame
    assert CoroutineHelpers._coro_await(agen) is None
    assert CoroutineHelpers._coro_frame(object()) is None and CoroutineHelpers._coro_await(None) is None


def test_a_running_coroutine_awaits_nothing_and_searches_from_inside_it_are_safe():
    # The interpreter would read a running coroutine's await link off its live value stack.
    async def idle():
        await asyncio.sleep(0.2)

    holder = []

    async def gen():
        chains = [list(CoroutineHelpers.iter_coro_chain(asyncio.current_task().get_coro())),
                  CoroutineHelpers._coro_await(holder[0])]
        yield chains

    async def main():
        tasks = [asyncio.ensure_future(idle()) for _ in range(5)]
        await asyncio.sleep(0)
        coro = asyncio.current_task().get_coro()
        assert CoroutineHelpers._coro_await(coro) is None
        assert [pair[0] for pair in CoroutineHelpers.iter_coro_chain(coro)] == [coro]
        agen = gen()
        holder.append(agen)
        async for chains in agen:
            # Inside the generator's step the task's coroutine and the generator both run.
            assert [pair[0] for pair in chains[0]] == [coro] and chains[1] is None
        for _ in range(300):
            assert TaskHelpers.find_parent_task(tasks[0]) is None
            assert TaskHelpers._taskgroup_parent_of(tasks[0]) is None
        await asyncio.gather(*tasks)

    asyncio.run(main())


# --- internal and user frames ----------------------------------------------------------------


@pytest.mark.parametrize(
    ("module_name", "internal"),
    [("asyncio.tasks", True), ("asyncio.taskgroups", True), ("asyncio", False), ("__main__", False),
     ("asyncio.tasks.sub", False), (None, False)],
)
def test_internal_frames_are_those_of_the_runtime_modules(module_name, internal):
    assert FrameHelpers.is_internal_frame(frame_in_module(module_name)["frame"]) is internal


ASYNC_SOURCE = """
async def coroutine():
    pass

async def generator():
    yield 1
"""


@pytest.mark.parametrize(
    ("module_name", "kind", "user"),
    [(__name__, "coroutine", True), (__name__, "generator", True), ("asyncio.tasks", "coroutine", False),
     (__name__, "sync", False)],
)
def test_async_user_frames_run_asynchronous_code_outside_the_runtime(module_name, kind, user):
    namespace = frame_in_module(module_name, ASYNC_SOURCE)
    if kind == "sync":
        assert FrameHelpers.is_async_user_frame(sys._getframe()) is user
        return
    made = namespace[kind]()
    try:
        frame = made.cr_frame if kind == "coroutine" else made.ag_frame
        assert FrameHelpers.is_async_user_frame(frame) is user
    finally:
        if kind == "coroutine":
            made.close()


def test_the_first_async_user_frame_above_skips_the_frame_itself_and_sync_callers():
    seen = {}

    def sync_probe():
        seen["above"] = FrameHelpers.first_async_user_frame_above(sys._getframe())

    async def outer():
        seen["outer"] = sys._getframe()
        sync_probe()
        seen["own"] = FrameHelpers.first_async_user_frame_above(sys._getframe())

    asyncio.run(outer())
    assert seen["above"] is seen["outer"]
    assert seen["own"] is None


# --- frame keys ------------------------------------------------------------------------------


def key_of_caller(**kwargs):
    """The caller's frame, its instruction (the call of this helper) and its frame key."""
    caller = sys._getframe(1)
    return caller, caller.f_lasti, FrameUtils.build_frame_key(frame=caller, **kwargs)


def test_frame_keys_hold_address_reuse_count_and_instruction_of_each_frame():
    frame, lasti, key = key_of_caller()
    chain = []
    walk = frame
    while walk is not None:
        chain.append(walk)
        walk = walk.f_back
    assert isinstance(key, tuple) and len(key) == len(chain)
    assert key[0] == (id(frame), 0, lasti)
    assert [triple[0] for triple in key] == [id(f) for f in chain]
    assert all(count == 0 for _, count, _ in key)

    counts = {id(f): 3 for f in chain}
    assert {count for _, count, _ in key_of_caller(frame_resuse_dict=counts)[2]} == {3}
    assert {count for _, count, _ in key_of_caller(frame_resuse_dict=collections.defaultdict(int))[2]} == {0}
    with pytest.raises(KeyError):
        key_of_caller(frame_resuse_dict={})

    top = outermost_frame_of_a_thread()
    assert FrameUtils.build_frame_key(frame=top) == ((id(top), 0, top.f_lasti),)

    # The same frame at another instruction: another key, with the same callers.
    _, later_lasti, later = key_of_caller()
    assert later_lasti != lasti and later != key and later[1:] == key[1:]


# --- scans of asynchronous scripts -----------------------------------------------------------


GATHERED = """\
import asyncio
import pandas as pd

async def fetch(n):
    await asyncio.sleep(0)
    return pd.DataFrame({"a": list(range(n))})

async def main():
    parts = await asyncio.gather(fetch(2))
    first = parts[0]
    async with asyncio.TaskGroup() as tg:
        task = tg.create_task(fetch(3))
    grouped = task.result()
    return first, grouped

asyncio.run(main())
"""


def test_values_returned_by_gathered_and_grouped_tasks_reach_the_coroutine_that_started_them():
    result = DebuggerCodeScanner().scan_code(GATHERED)
    assert result.scan_errors is None
    made = {len(state.value): state for state in result.values if state.line_no == 6}
    assert set(made) == {2, 3}
    for state in made.values():
        # Called by main, which waits at its await with no caller of its own: one entry, no
        # "main" entry for the event loop's frames.
        (entry,) = state.func_stack
        assert entry.startswith("fetch,") and len(entry) == len("fetch,") + 16
    # Two logical call points in main give two entries.
    assert made[2].func_stack != made[3].func_stack
    received = {(state.state_name, state.line_no): state for state in result.values}
    for name, line, rows in (("first", 9, 2), ("grouped", 11, 3)):
        # Received at main's await: the gather's line, and the end of the group's block.
        state = received[(name, line)]
        assert isinstance(state.value, pd.DataFrame) and len(state.value) == rows
        assert list(state.parent) == [made[rows]]
        assert state.parent_func_mapping.function_name == "Assign"


DRIVEN_BY_HAND = """\
import pandas as pd
async def make():
    df = pd.DataFrame({"a": [1]})
    return df
coro = make()
try:
    coro.send(None)
except StopIteration as stop:
    frame = stop.value
"""


def test_a_coroutine_driven_without_an_event_loop_scans_through_its_back_link():
    result = DebuggerCodeScanner().scan_code(DRIVEN_BY_HAND)
    assert result.scan_errors is None
    states = {state.state_name: state for state in result.values}
    assert states["df"].func_stack[0] == "main" and states["df"].func_stack[1].startswith("make,")
    assert [p.state_name for p in states["frame"].parent] == ["df"]


def gather_parents_by_enumeration(child):
    """The tasks blocked on a gathering future that lists the child, found as the definition
    says: every unfinished task of the running loop is a candidate."""
    return [
        task
        for task in asyncio.all_tasks()
        if task is not child
        and getattr(task, "_fut_waiter", None) is not None
        and child in (getattr(task._fut_waiter, "_children", None) or ())
    ]


def task_of_frame_by_enumeration(frame):
    found = []
    for task in asyncio.all_tasks():
        coro = task.get_coro()
        current = coro.cr_frame if inspect.iscoroutine(coro) else None
        while current is not None:
            if current is frame:
                found.append(task)
                break
            current = current.f_back
    return found


async def failing():
    await asyncio.sleep(0)
    raise ValueError("planted")


async def gathered_shapes(shape, probe):
    """Runs `probe` as a gathered task in one of several shapes of gather."""
    if shape == "plain":
        await asyncio.gather(probe(), asyncio.sleep(0))
    elif shape == "nested":
        await asyncio.gather(asyncio.gather(probe()))
    elif shape == "repeated":
        task = asyncio.ensure_future(probe())
        await asyncio.gather(task, task)
    elif shape == "sibling failed":
        # The gathering future is done once the sibling fails, while the probe still runs and
        # its waiter is not woken yet.
        try:
            await asyncio.gather(probe(), failing())
        except ValueError:
            pass
        await asyncio.sleep(0.01)


@pytest.mark.parametrize("shape", ["plain", "nested", "repeated", "sibling failed"])
def test_the_gather_parent_and_the_task_of_a_frame_agree_with_a_search_of_every_task(shape):
    answers = []

    async def probe():
        for _ in range(4):
            me = asyncio.current_task()
            expected = gather_parents_by_enumeration(me)
            parent = TaskHelpers._gather_parent_of(me)
            answers.append((parent is None and not expected) or parent in expected)
            frame = sys._getframe()
            answers.append(FrameHelpers.find_task_for_frame(frame) in task_of_frame_by_enumeration(frame))
            await asyncio.sleep(0)

    asyncio.run(gathered_shapes(shape, probe))
    assert answers and all(answers)


def test_a_waiting_frame_asked_about_from_another_task_answers_its_task():
    seen = {}

    async def probe(main_frame):
        seen["task"] = FrameHelpers.find_task_for_frame(main_frame)
        seen["expected"] = task_of_frame_by_enumeration(main_frame)

    async def main():
        seen["main_task"] = asyncio.current_task()
        await asyncio.create_task(probe(sys._getframe()))

    asyncio.run(main())
    assert seen["task"] is seen["main_task"] and seen["expected"] == [seen["main_task"]]


REGATHERED = """\
import asyncio
import pandas as pd
async def fetch(i, gate):
    if gate is None:
        await asyncio.sleep(0)
    else:
        await gate.wait()
    frame = pd.DataFrame({"a": [i]})
    return frame
async def inner(gate):
    return await asyncio.gather(fetch(1, None), fetch(2, gate))
async def outer():
    gate = asyncio.Event()
    started = asyncio.create_task(inner(gate))
    for _ in range(5):
        await asyncio.sleep(0)
    async def release():
        await asyncio.sleep(0)
        gate.set()
    opener = asyncio.create_task(release())
    parts = await asyncio.gather(started)
    await opener
    return parts
results = asyncio.run(outer())
"""


def test_a_task_gathered_after_its_frame_was_reached_answers_the_gathering_frame_from_then_on():
    result = DebuggerCodeScanner().scan_code(REGATHERED)
    assert result.scan_errors is None
    made = {state.value["a"].iloc[0]: state for state in result.values if state.state_name == "frame"}
    # The first value is made while the task running inner has no parent: inner's frame waits
    # without a caller. The second once outer gathers that task: outer's frame calls inner.
    assert [entry.split(",")[0] for entry in made[1].func_stack] == ["fetch"]
    assert [entry.split(",")[0] for entry in made[2].func_stack] == ["inner", "fetch"]
