import gc
import random
import sys
import weakref

from vornbase.destroyable import CDestroyable


class Node(CDestroyable):
    def __init__(self):
        CDestroyable.__init__(self, ("changed",))


def handler(*args):
    pass


def expected_counts(edges, class_owners, alive):
    changed = {i: 0 for i in alive}
    destroy = {i: 0 for i in alive}
    for emitter, owner in edges:
        if emitter in alive and owner in alive:
            changed[emitter] += 1
            destroy[owner] += 1
    for owner in class_owners:
        if owner in alive:
            destroy[owner] += 1
    return changed, destroy


def test_random_destruction_leaves_nothing_behind():
    rng = random.Random(7)
    count = 3000
    handler_refs = sys.getrefcount(handler)
    nodes = [Node() for _ in range(count)]
    refs = [weakref.ref(n) for n in nodes]
    edges = []
    for i, node in enumerate(nodes):
        for j in rng.sample(range(count), 3):
            node.connect_while_alive("changed", handler, nodes[j], i)
            edges.append((i, j))
    calls = []
    class_owners = rng.sample(range(count), 20)
    class_records = [Node.class_connect_while_alive("changed", lambda *a: calls.append(a), nodes[j])
                     for j in class_owners]

    order = list(range(count))
    rng.shuffle(order)
    alive = set(range(count))
    for step, i in enumerate(order):
        nodes[i].destroy()
        alive.discard(i)
        if step % 700 == 0:
            changed, destroy = expected_counts(edges, class_owners, alive)
            for k in alive:
                assert nodes[k].num_catchers("changed") == changed[k]
                assert nodes[k].num_catchers("destroy") == destroy[k]

    assert all(r.proc is None for r in class_records)
    probe = Node()
    probe.emit("changed")
    probe.destroy()
    assert calls == []
    del nodes, node, probe, class_records
    gc.collect()
    assert [r for r in refs if r() is not None] == []
    assert sys.getrefcount(handler) == handler_refs
