"""Timing shared by the benchmarks of this folder (imported by name: each
benchmark's folder is on its path when it runs as a script)."""
import gc
import time


def best_of(repeat, func):
    """The best time of `repeat` calls of `func`, and the last call's result.
    The cyclic garbage collector is held off during each call (as timeit
    does): a collection of what an earlier call left would land in one case
    or another at random."""
    best, result = float("inf"), None
    for _ in range(repeat):
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            result = func()
            best = min(best, time.perf_counter() - start)
        finally:
            gc.enable()
    return best, result
