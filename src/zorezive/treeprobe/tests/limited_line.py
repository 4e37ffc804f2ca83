"""Analyses one logical line in a child process under a time and memory
limit, for the tables of hostile lines (test_deep_nesting.py,
test_long_lines.py).

As a script (the child):  python3 limited_line.py SHAPE COUNT
analyses the line that SHAPES[SHAPE] makes of COUNT with the interpreter's
recursion limit raised far past what the stack holds (so only the module's
own limits stand between the line and a stack overflow) and prints one JSON
object: the outcome's class, the CPU seconds the analysis took (the wall
clock of a loaded machine would measure the other processes too), the reports of
internal failures and the walks cut short."""
import json
import os
import resource
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(shape, count, seconds, megabytes):
    """The child's JSON answer for SHAPE at COUNT; fails the test when the
    child crashes, runs past `seconds` or asks for more than `megabytes` of
    address space."""
    import pytest

    def limit():
        size = megabytes << 20
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    try:
        child = subprocess.run([sys.executable, os.path.join(HERE, "limited_line.py"), shape, str(count)],
                               capture_output=True, text=True, timeout=seconds, preexec_fn=limit)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{shape} x {count}: no answer in {seconds} s")
    assert child.returncode == 0, f"{shape} x {count}: exit {child.returncode}\n{child.stderr[-2000:]}"
    answer = json.loads(child.stdout.splitlines()[-1])
    answer["printed"] = child.stdout.splitlines()[:-1]
    return answer


def type_comment(n):
    return "x = 1  # type: " + "List[" * n + "int" + "]" * n


def fstring(n):
    return "x = f'" + "{a}" * n + "'"


SHAPES = {
    # deep
    "unary": lambda n: "x = " + "-" * n + "x",
    "not": lambda n: "x = " + "not " * n + "x",
    "braces": lambda n: "x = " + "{" * n + "}" * n,
    "brackets": lambda n: "[" * n + "a" + "]" * n + " = 1",
    "parens": lambda n: "x = " + "(" * n + "a" + ")" * n,
    "calls": lambda n: "x = " + "f(" * n + "a" + ")" * n,
    "subscripts": lambda n: "x = a" + "[b" * n + "]" * n,
    "power": lambda n: "x = " + "a**" * n + "a",
    "lambda": lambda n: "x = " + "lambda: " * n + "a",
    "conditional": lambda n: "x = " + "a if b else " * n + "c",
    "walrus": lambda n: "x = " + "(a:=" * n + "b" + ")" * n,
    "type-comment": type_comment,
    "annotation": lambda n: "y: " + "L[" * n + "x" + "]" * n + " = 1",
    # long and flat
    "f-string": fstring,
    "f-string-nested": lambda n: "x = f'" + '{f"{a}"}' * n + "'",  # an f-string in each field
    "f-string-format": lambda n: "x = f'" + "{a:>{b}}" * n + "'",  # a field in each format spec
    "f-strings": lambda n: "x = " + "f'{a}' " * n,                  # many f-strings in one line
    "decorator": lambda n: "@a" + ".a" * n + ".b",
    "attributes": lambda n: "x = a" + ".b" * n,
    "call-chain": lambda n: "x = f" + "()" * n,
    "method-chain": lambda n: "x = a" + ".b()" * n,
    "subscript-chain": lambda n: "x = a" + "[0]" * n,
    "import": lambda n: "import a" + ".b" * n,
    "sum": lambda n: "x = a" + "+a" * n,
    "call-args": lambda n: "f(" + "a," * n + ")",
    "list": lambda n: "x = [" + "1," * n + "]",
    "strings": lambda n: "x = " + "'s' " * n,
}


def main():
    sys.setrecursionlimit(1000000)
    from zorezive import treeprobe as tp
    from zorezive.utils import GetLogicalsFromText

    shape, count = sys.argv[1], int(sys.argv[2])
    reports = []
    tp.reflect.ReportCurrentException = lambda *args, **kwargs: reports.append(repr(sys.exc_info()[1])[:200])
    analyzer = tp.CPGenAnalyzerImpl((3, 9, 0), embedded_code_ops=tp.CEmbeddedCodeOps())
    line, = GetLogicalsFromText(SHAPES[shape](count) + "\n")
    start = time.process_time()
    outcome = analyzer.AnalyzeSingleLogical(line, False)
    seconds = time.process_time() - start
    print(json.dumps({"outcome": type(outcome).__name__, "message": str(outcome)[:200], "seconds": seconds,
                      "reports": reports,
                      "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024}))


if __name__ == "__main__":
    main()
