"""A long session in one process: memory across rounds of edits and rescans,
and the planner's longest slice.

Indexes a copy of one package (the `index` command's own run), then runs
rounds: each round edits a few files, queues them again and runs the main
loop until the planner has ended and written, as the editor does after a
save. Before each round's rescans the round builds a tree whose nodes link
back to their parents (cyclic, as records and parse trees are); the first
slice of the round settles and freezes it, and it is dropped right after
that slice, as an old file's records are once its rescan has replaced them.
Frozen objects are given back and collected when the queues run empty, so
the tree goes then; a frozen cycle never given back would stay as long as
the process.

Prints, per round, the resident memory after a full collection, the objects
the collector holds frozen and the trees of earlier rounds still alive; then
the growth of resident memory from the first round to the last, per round,
and the longest slice of the idle callback in the index and in the rounds
(on the thread's processor time and on the wall clock).

Goals: memory flat across rounds (growth per round well under one round's
tree); the rounds' longest slice no longer than the index's.

Run by hand from the repository root:
  /usr/bin/python3 -O bench/long_session.py [--package FOLDER] [--rounds 20] [--edits 5]
"""
import argparse
import gc
import os
import shutil
import sys
import tempfile
import time
import weakref

import _paths  # noqa: F401

kDefaultPackage = "/usr/lib/python3/dist-packages/_pytest"
# Nodes of one round's tree: about 10 MB of cyclic objects.
kTreeNodes = 60000


class TreeNode:
    __slots__ = ("parent", "children", "text", "__weakref__")

    def __init__(self, parent, text):
        self.parent = parent
        self.children = []
        self.text = text


def cyclic_tree(size):
    """A tree of `size` nodes, each holding its parent: one cycle per edge."""
    root = TreeNode(None, "root")
    level = [root]
    made = 1
    while made < size:
        next_level = []
        for node in level:
            for i in range(8):
                child = TreeNode(node, "node %d" % made)
                node.children.append(child)
                next_level.append(child)
                made += 1
        level = next_level
    return root


def resident_mb():
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE") / 1e6


class SliceClock:
    """Times each call of the planner's idle callback on a loop; after the
    first call of a round, calls the round's hook once."""

    def __init__(self, loop, planner):
        self.cpu, self.wall = [], []
        self.after_first = None
        plain_run = loop._run

        def timed_run(source, repeat):
            if getattr(source.callback, "__name__", "") != "_CB_DoIdleAnalysis":
                return plain_run(source, repeat)
            cpu, wall = time.thread_time(), time.perf_counter()
            try:
                return plain_run(source, repeat)
            finally:
                self.cpu.append(time.thread_time() - cpu)
                self.wall.append(time.perf_counter() - wall)
                hook, self.after_first = self.after_first, None
                if hook:
                    hook()
        loop._run = timed_run


class FullCollections:
    """The processor seconds of each full (oldest-generation) collection."""

    def __init__(self):
        self.seconds = []
        self._start = 0.0
        gc.callbacks.append(self._Note)

    def _Note(self, phase, info):
        if phase == "start":
            self._start = time.thread_time()
        elif info["generation"] == 2:
            self.seconds.append(time.thread_time() - self._start)

    def Take(self):
        taken, self.seconds = self.seconds, []
        return taken


def edit(path, round_number):
    """Appends a function to the file, as a save of an edit does."""
    with open(path, "a", encoding="utf-8") as f:
        f.write("\n\ndef _edited_in_round_%d(value):\n    return value + %d\n" % (round_number, round_number))
    stat = os.stat(path)
    # A later modification time even within the clock's resolution.
    os.utime(path, (stat.st_atime, stat.st_mtime + round_number))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--package", default=kDefaultPackage)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--edits", type=int, default=5, help="files edited in each round")
    args = parser.parse_args(argv[1:])

    import analysisstack
    from vorn_commands import index

    folder = tempfile.mkdtemp(prefix="vorn-long-session-")
    project = os.path.join(folder, os.path.basename(args.package.rstrip(os.sep)))
    shutil.copytree(args.package, project, ignore=shutil.ignore_patterns("__pycache__"))
    files = index._Files(project, lambda error: print(error, file=sys.stderr))
    edited = sorted(path for path in files if path.endswith(".py"))
    stack = analysisstack.Open(project)
    try:
        run = index.CIndexRun(project, files, stack, out=open(os.devnull, "w"))
        clock = SliceClock(run.loop, run.planner)
        full = FullCollections()
        started = time.perf_counter()
        run.Run()
        collections = full.Take()
        print("index: %d files, %d slices, longest %.0f ms processor, %.0f ms wall, %.1f s; "
              "%d full collections, longest %.0f ms, total %.2f s"
              % (len(files), len(clock.cpu), 1e3 * max(clock.cpu), 1e3 * max(clock.wall),
                 time.perf_counter() - started, len(collections), 1e3 * max(collections, default=0),
                 sum(collections)))
        index_cpu, index_wall = max(clock.cpu), max(clock.wall)
        clock.cpu, clock.wall = [], []
        trees, memory = [], []
        for number in range(1, args.rounds + 1):
            tree = [cyclic_tree(kTreeNodes)]
            trees.append(weakref.ref(tree[0]))
            clock.after_first = tree.clear
            batch = [edited[(number * args.edits + i) % len(edited)] for i in range(args.edits)]
            for path in batch:
                edit(path, number)
            again = index.CIndexRun(project, batch, stack, out=open(os.devnull, "w"))
            again.loop = run.loop
            first_slice = len(clock.cpu)
            again.Run()
            round_cpu = clock.cpu[first_slice:]
            tree.clear()  # a round with no slice
            collections = full.Take()
            gc.collect()
            full.Take()
            alive = sum(1 for ref in trees if ref() is not None)
            memory.append(resident_mb())
            print("round %2d: resident %.1f MB, frozen %d objects, trees alive %d; "
                  "%d full collections, longest %.0f ms; %d slices, longest %.0f ms (the %s)"
                  % (number, memory[-1], gc.get_freeze_count(), alive, len(collections),
                     1e3 * max(collections, default=0), len(round_cpu), 1e3 * max(round_cpu, default=0),
                     "first" if round_cpu and max(round_cpu) == round_cpu[0] else "not first"))
        growth = (memory[-1] - memory[0]) / max(1, len(memory) - 1)
        print("resident memory: round 1 %.1f MB, round %d %.1f MB, %.2f MB per round"
              % (memory[0], len(memory), memory[-1], growth))
        print("rounds: %d slices, longest %.0f ms processor, %.0f ms wall (index: %.0f ms, %.0f ms)"
              % (len(clock.cpu), 1e3 * max(clock.cpu, default=0), 1e3 * max(clock.wall, default=0),
                 1e3 * index_cpu, 1e3 * index_wall))
    finally:
        stack.close()
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
