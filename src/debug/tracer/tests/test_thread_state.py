"""The calling thread state's counters, read and written at the offsets
computed for the running interpreter."""
import pytest

from childrun import SUPPORTED, result


@pytest.mark.parametrize("version", SUPPORTED)
def test_counters_seen_from_inside_and_outside_a_trace_function(version):
    body = """
        seen = []
        def tracer(frame, event, arg):
            if event == "call" and frame.f_code.co_name == "traced":
                # The interpreter raises `tracing` while it runs a trace function.
                seen.append([stepcore.get_tstate_tracing(), stepcore.get_tstate_use_tracing()])
            return None
        def traced():
            pass
        outside = [stepcore.get_tstate_tracing(), stepcore.get_tstate_use_tracing()]
        sys.settrace(tracer)
        traced()
        sys.settrace(None)
        stepcore.add_to_tstate_tracing(1)
        raised = stepcore.get_tstate_tracing()
        stepcore.add_to_tstate_tracing(-1)
        out([outside, seen, raised, stepcore.get_tstate_tracing(), stepcore.getpid() == os.getpid()])
        """
    outside, seen, raised, after, same_pid = result(version, body)
    # 3.10 has no use_tracing field: the accessor answers 1 there.
    no_field = version.startswith("3.10")
    assert outside == [0, 1 if no_field else 0]
    assert seen == [[1, 1 if no_field else 0]]  # the interpreter clears use_tracing meanwhile
    assert (raised, after, same_pid) == (1, 0, True)
