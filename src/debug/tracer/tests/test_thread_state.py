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


@pytest.mark.parametrize("version", SUPPORTED)
def test_forked_child_starts_with_the_lock_free_and_its_own_thread_alone(version):
    # Another thread holds the debug-server lock while the main thread
    # forks: in the child that thread does not exist, and the lock is free.
    body = """
        import threading, time
        init()
        stepcore.acquire_dbgserver_mutex()  # the main thread's record
        stepcore.release_dbgserver_mutex()
        held, release = threading.Event(), threading.Event()
        def holder():
            stepcore.acquire_dbgserver_mutex()
            held.set()
            release.wait()
            stepcore.release_dbgserver_mutex()
        thread = threading.Thread(target=holder)
        thread.start()
        held.wait()
        own = stepcore.get_current_tstate_id()
        before = sorted(stepcore.get_threads())
        pid = os.fork()
        if pid == 0:
            stepcore.fork_ok()
            alone = stepcore.get_threads() == [own]
            got = stepcore.acquire_dbgserver_mutex()  # waited forever for the lost thread
            mine = stepcore.dbgserver_mutex_held()
            stepcore.release_dbgserver_mutex()
            os._exit(0 if (alone, got, mine) == (True, 1, 1) else 3)
        # The child gets 10 seconds, then it is taken for hung.
        deadline = time.time() + 10
        done, status = os.waitpid(pid, os.WNOHANG)
        while not done and time.time() < deadline:
            time.sleep(0.01)
            done, status = os.waitpid(pid, os.WNOHANG)
        if not done:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        release.set()
        thread.join()
        out([len(before), bool(done), status])
        """
    threads_before, ended, status = result(version, body)
    assert threads_before == 2
    assert (ended, status) == (True, 0)
