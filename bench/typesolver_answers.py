"""How often the engine answers, and how fast, on real packages: this build
against another tree's (a clone or worktree holding its own build). Three packages
are copied from Debian's dist-packages (httplib2, without annotations;
packaging and exceptiongroup, annotated), and every name and attribute
expression loaded in their modules (as ast sees them, each in its scope) is
resolved: cold on a fresh analysis stack (scans included), then warm (each
expression's best of ten passes). Printed per package and build: the share of expressions
whose answer, reduced, is not empty, the share marked incomplete, and the
time per expression cold and warm (warm also apart for the expressions
Resolve finds something for and the others: a cached answer that holds
meanings costs more to hand out than an empty one); then the warm ratio
of this build to the other. Each build runs in a child interpreter of its own; the rounds
take turns between the builds (which goes first alternating), and each
figure is the best of its rounds.

    taskset -c 3 /usr/bin/python3 -O bench/typesolver_answers.py OTHER_TREE [rounds]

Goal: the share goes up and warm time stays within 10% of the other
build's (ratio at most 1.10)."""

import ast
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from _bench import source_paths

DIST = "/usr/lib/python3/dist-packages"
PACKAGES = ("httplib2", "packaging", "exceptiongroup")
OTHER = sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("--") else None
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 and OTHER else 3
WARM_PASSES = 10  # a warm pass takes a few milliseconds: its best of ten


def asked_expressions(root):
    """(path, scope, text) of every name and attribute expression loaded in
    the modules below root."""
    from vorn_commands.infer import expressions
    asked = []
    for path in source_paths(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        try:
            found, _ = expressions(text, ast.parse(text))
        except (SyntaxError, ValueError):
            continue
        asked.extend((path, scope, expr) for scope, expr, _, _, _ in found)
    return asked


def child(root, asked_file):
    """Run in the child: resolves the expressions of asked_file on a stack
    opened at root and prints the figures as JSON."""
    import analysisstack
    from guiutils import vgtk
    from zorezive import namefacts as nf
    vgtk.set_loop(vgtk.MainLoop())
    with open(asked_file) as f:
        asked = json.load(f)
    stack = analysisstack.Open(root)
    try:
        stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7  # the sample stays in memory
        terms = [nf.FullyScopedName(stack.loc(path), scope, text) for path, scope, text in asked]

        def one_pass(best, incomplete=None):
            """Each resolve's time, kept in best where it is lower; whether
            each found something."""
            found_any = []
            for i, term in enumerate(terms):
                ctx = stack.ctx(60.0)
                start = time.perf_counter()
                found = stack.engine.Resolve(term, ctx)
                best[i] = min(best[i], time.perf_counter() - start)
                found_any.append(bool(found))
                if incomplete is not None and ctx.fIncomplete:
                    incomplete.append(str(ctx.fReasonIncomplete))
                ctx.Done()
            return found_any

        incomplete = []
        cold_times = [float("inf")] * len(terms)
        one_pass(cold_times, incomplete)
        warm_times = [float("inf")] * len(terms)
        for _ in range(WARM_PASSES):
            found_any = one_pass(warm_times)
        cold, warm = sum(cold_times), sum(warm_times)
        warm_found = sum(t for t, found in zip(warm_times, found_any) if found)
        found_count = sum(found_any)
        answered = 0
        for term in terms:
            ctx = stack.ctx(60.0)
            found = stack.engine.Resolve(term, ctx)
            answered += bool(stack.engine.ReduceResolved(found, False, False, ctx))
            ctx.Done()
    finally:
        stack.close()
    reasons = {reason: incomplete.count(reason) for reason in sorted(set(incomplete))}
    print(json.dumps({"count": len(terms), "answered": answered, "incomplete": len(incomplete),
                      "reasons": reasons, "cold": cold, "warm": warm, "found": found_count,
                      "warm_found": warm_found}))


def run_build(tree, root, asked_file):
    """The figures of one child run of the build in `tree`."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        (os.path.join(tree, "build", "python"), os.path.join(tree, "host", "python"))))
    out = subprocess.run([sys.executable, "-O", os.path.abspath(__file__), "--child", root, asked_file],
                         env=env, check=True, capture_output=True, text=True, timeout=3600).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    if OTHER is None:
        sys.exit("usage: typesolver_answers.py OTHER_TREE [rounds]")
    import _paths  # this tree's build first on the path: only the parent takes it
    builds = (("old", OTHER), ("new", _paths.ROOT))
    with tempfile.TemporaryDirectory() as temp:
        projects = []
        for package in PACKAGES:
            root = os.path.join(temp, package)
            shutil.copytree(os.path.join(DIST, package), os.path.join(root, package),
                            ignore=shutil.ignore_patterns("__pycache__"))
            asked_file = os.path.join(temp, package + ".json")
            asked = asked_expressions(root)
            with open(asked_file, "w") as f:
                json.dump(asked, f)
            projects.append((package, root, asked_file))
        best = {}
        for turn in range(ROUNDS):
            for package, root, asked_file in projects:
                for name, tree in builds[::-1] if turn % 2 else builds:
                    figures = run_build(tree, root, asked_file)
                    kept = best.setdefault((package, name), figures)
                    kept["cold"] = min(kept["cold"], figures["cold"])
                    if figures["warm"] < kept["warm"]:
                        kept.update(warm=figures["warm"], warm_found=figures["warm_found"])
    for package, _, _ in projects:
        for name, tree in builds:
            f = best[(package, name)]
            n = max(f["count"], 1)
            found, empty = f["found"], f["count"] - f["found"]
            print("%s %s (%s): %d expressions, answered %.1f%%, incomplete %.1f%%%s, cold %.1f us, warm %.2f us per "
                  "expression (%.2f us where Resolve found something, %.2f us where not)" % (
                      package, name, tree, f["count"], 100.0 * f["answered"] / n, 100.0 * f["incomplete"] / n,
                      "".join(" (%s %d)" % item for item in sorted(f["reasons"].items())), 1e6 * f["cold"] / n,
                      1e6 * f["warm"] / n, 1e6 * f["warm_found"] / max(found, 1),
                      1e6 * (f["warm"] - f["warm_found"]) / max(empty, 1)))
        old, new = best[(package, "old")], best[(package, "new")]
        print("typesolver_answers %s warm: ours %.4f s, baseline %.4f s, ratio %.3f; answered %+.1f points" % (
            package, new["warm"], old["warm"], new["warm"] / old["warm"],
            100.0 * (new["answered"] - old["answered"]) / max(new["count"], 1)))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3])
    else:
        main()
