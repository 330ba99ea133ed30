"""What the tracer knows of frames: constants, logical callers across asynchronous tasks, frame keys."""

from pellar_navlet._native.engine.implementations.scanner import (
    MAX_TASK_DEPTH,
    CoroChain,
    CoroutineHelpers,
    FrameConstants,
    FrameHelpers,
    FrameUtils,
    TaskHelpers,
)

__all__ = ["MAX_TASK_DEPTH", "CoroutineHelpers", "FrameConstants", "FrameHelpers", "FrameUtils", "TaskHelpers"]
