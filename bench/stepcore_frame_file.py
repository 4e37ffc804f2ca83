"""Cost of naming a frame's file, the tracer's most frequent file-name question.

stepcore answers from the code object's registered pathname (a direct read of
the code object's extra slot from 3.6 on, a dictionary lookup before); the
baseline is bdb's canonic() on co_filename, which keeps its own dictionary
cache. Both name the frames of the same 200 functions from 20 modules, whose
modules are registered first. Each interpreter runs in one child process.

    /usr/bin/python3 bench/stepcore_frame_file.py [VERSION ...]   (default: 3.9 2.7)

Prints, per interpreter:
    stepcore_frame_file[3.9]: ours X s, baseline Y s, ratio Z
"""
from __future__ import print_function

import glob
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CHILD = r'''
import bdb, os, sys, time
sys.path.insert(0, sys.argv[1])
import stepcore
try:
    import builtins
except ImportError:
    import __builtin__ as builtins

def cb(*args):
    return None

stepcore.init(0.0, 2, cb, cb, cb, cb, cb, cb, cb, None, builtins.__import__, None, {})
frames = []
for m in range(20):
    module = __import__("mod%d" % m)
    stepcore.register_module(module)
    for f in range(10):
        frames.append(getattr(module, "f%d" % f)())

def ours():
    get = stepcore.get_frame_file
    for _ in range(500):
        for frame in frames:
            get(frame)

debugger = bdb.Bdb()
def baseline():
    canonic = debugger.canonic
    for _ in range(500):
        for frame in frames:
            canonic(frame.f_code.co_filename)

def best(run):
    times = []
    for _ in range(3):
        start = time.time()
        run()
        times.append(time.time() - start)
    return min(times)

assert stepcore.get_frame_file(frames[0]) == debugger.canonic(frames[0].f_code.co_filename)
o, b = best(ours), best(baseline)
print("%.4f %.4f" % (o, b))
'''


def make_modules(folder):
    for m in range(20):
        with open(os.path.join(folder, "mod%d.py" % m), "w") as out:
            out.write("import sys\n")
            for f in range(10):
                out.write("def f%d():\n    return sys._getframe()\n" % f)


def interpreter(version):
    root = subprocess.check_output(["pyenv", "root"], universal_newlines=True).strip()
    found = sorted(glob.glob(os.path.join(root, "versions", version + ".*", "bin", "python")))
    return found[-1] if found else None


def main(versions):
    build = os.environ.get("VORN_BUILD", os.path.join(ROOT, "build"))
    folder = tempfile.mkdtemp(prefix="stepcore-bench-")
    make_modules(folder)
    for version in versions:
        python = interpreter(version)
        if python is None:
            print("stepcore_frame_file[%s]: interpreter not installed, skipped" % version)
            continue
        env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), PYTHONDONTWRITEBYTECODE="1")
        output = subprocess.check_output([python, "-c", CHILD, folder], env=env, universal_newlines=True)
        ours, baseline = (float(x) for x in output.split())
        print("stepcore_frame_file[%s]: ours %.4f s, baseline %.4f s, ratio %.2f"
              % (version, ours, baseline, ours / baseline))


if __name__ == "__main__":
    main(sys.argv[1:] or ["3.9", "2.7"])
