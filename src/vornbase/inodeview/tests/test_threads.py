"""The sequence operations while another thread changes the lists they read."""

MUTATOR = r"""
import sys, threading
from vornbase.inodeview import StatAndCompareFileSeq, StatFileSeq

sys.setswitchinterval(1e-6)
names = [%(folder)r + "/f%%d" %% i for i in range(40)] + [%(folder)r + "/gone"]
files, olds = list(names), [0] * len(names)
done = threading.Event()

def mutate():
    # Fresh objects each time, so that the ones taken out are freed.
    while not done.is_set():
        files.clear()
        olds.clear()
        files.extend((n + "#")[:-1] for n in names[:len(names) // 2])
        olds.extend(object() for _ in names)
        files.extend((n + "#")[:-1] for n in names[len(names) // 2:])

thread = threading.Thread(target=mutate)
thread.start()
for _ in range(%(rounds)d):
    for file, new, old in StatAndCompareFileSeq(files, 6, None, olds):
        assert file in names and new in (3, None), (file, new, old)
    for value in StatFileSeq(files, (6, 8), None):
        assert value is None or value[0] == 3, value
done.set()
thread.join()
# How often the race let a list be read non-empty depends on the machine's
# load; the lists still read right once nothing changes them.
changed = StatAndCompareFileSeq(names, 6, None, [0] * len(names))
print("ok", sorted((new for _, new, _ in changed), key=str) == [3] * 40 + [None])
"""


def test_lists_changed_while_the_lock_is_released(tmp_path, run_child):
    for i in range(40):
        (tmp_path / ("f%d" % i)).write_text("abc")
    child = run_child(MUTATOR % {"folder": str(tmp_path), "rounds": 2000}, optimize=False)
    assert (child.returncode, child.stdout, child.stderr) == (0, "ok True\n", "")
