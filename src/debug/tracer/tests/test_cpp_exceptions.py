"""A C++ exception in the tracer (here std::bad_alloc, with the address space
held to what is in use) becomes a Python error at the entry the interpreter
called, a module function or the trace function, and leaves the tracer in
order."""
import os
import textwrap

import pytest

from childrun import SUPPORTED, result

if "asan" in os.environ.get("LD_PRELOAD", ""):
    pytest.skip("AddressSanitizer reserves more address space than any limit allows", allow_module_level=True)

SHORT_OF_MEMORY = """
import resource

def vm_size():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

class ShortOfMemory(object):
    # Room for the interpreter's small allocations, none for the tracer's
    # work on a long file name.
    def __enter__(self):
        self.limits = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (vm_size() + 256 * 1024, self.limits[1]))
    def __exit__(self, *exc):
        resource.setrlimit(resource.RLIMIT_AS, self.limits)

def deep_file_function(tag):
    # A relative file name of 15000 parts: making it absolute takes the
    # tracer a few hundred kilobytes.
    ns = {}
    exec(compile("import sys\\ndef f():\\n    return sys._getframe()\\n", "a/" * 15000 + tag + ".py", "exec"), ns)
    return ns["f"]
"""


@pytest.mark.parametrize("version", SUPPORTED)
def test_module_function_raises_memory_error(version):
    body = """
        frame = deep_file_function("m")()
        with ShortOfMemory():
            try:
                stepcore.get_frame_file(frame)
                outcome = "no error"
            except MemoryError:
                outcome = "MemoryError"
        out([outcome, stepcore.get_frame_file(frame).endswith("m.py")])
        """
    assert result(version, SHORT_OF_MEMORY + textwrap.dedent(body)) == ["MemoryError", True]


@pytest.mark.parametrize("version", SUPPORTED)
def test_trace_event_raises_memory_error_and_releases_the_lock(version):
    body = """
        init()
        f = deep_file_function("t")
        limit = sys.getrecursionlimit()
        stepcore.start_trace()
        with ShortOfMemory():
            try:
                f()
                outcome = "no error"
            except MemoryError:
                outcome = "MemoryError"
        # The failed call event gave back what it held: the lock, the
        # recursion limit; the next call is traced as usual.
        state = [stepcore.dbgserver_mutex_held(), sys.getrecursionlimit() == limit]
        again = f().f_code.co_name
        stepcore.stop_trace()
        out([outcome] + state + [again])
        """
    assert result(version, SHORT_OF_MEMORY + textwrap.dedent(body)) == ["MemoryError", 0, True, "f"]
