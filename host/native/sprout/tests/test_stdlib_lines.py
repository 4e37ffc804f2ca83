"""Every logical line of the Python 3.8 standard library parses with the
3.8 grammar. A line may fail only where its source is no valid 3.8 code or
where our tokenizer reads it otherwise than Python's own; the test lists
those and fails on any other."""
import io
import json
import os
import subprocess
import sys
import tokenize

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))


def pyenv_python38():
    root = subprocess.run(["pyenv", "root"], capture_output=True, text=True).stdout.strip() \
        if _has_pyenv() else os.path.expanduser("~/.pyenv")
    version = os.path.join(root, "versions", "3.8.18")
    return os.path.join(version, "bin", "python"), os.path.join(version, "lib", "python3.8")


def _has_pyenv():
    try:
        subprocess.run(["pyenv", "--version"], capture_output=True)
        return True
    except OSError:
        return False


def invalid_files(python38, paths):
    """The files among paths that Python 3.8 refuses to compile."""
    code = ("import sys\n"
            "for p in sys.argv[1:]:\n"
            "    try:\n"
            "        compile(open(p, 'rb').read(), p, 'exec', dont_inherit=True)\n"
            "    except (SyntaxError, ValueError):\n"
            "        print(p)\n")
    out = subprocess.run([python38, "-c", code] + sorted(paths), capture_output=True, text=True, check=True)
    return set(out.stdout.split())


def python_token_texts(line_text):
    """The token texts Python's own tokenizer reads in one logical line."""
    skip = {tokenize.NEWLINE, tokenize.NL, tokenize.INDENT, tokenize.DEDENT, tokenize.ENDMARKER, tokenize.COMMENT}
    try:
        return [t.string for t in tokenize.generate_tokens(io.StringIO(line_text).readline) if t.type not in skip]
    except (tokenize.TokenError, SyntaxError):
        return None


def our_token_texts(toks):
    return [tok for tok in toks if not tok.startswith("#") and tok != "\\"]


def explain_failures(result, python38, stdlib):
    """Sorts the lines a parse of the library refused by why (the source is
    no valid 3.8 code, our tokenizer reads it otherwise than Python's own, or
    unexplained), prints the sorting and returns it."""
    failures = result["failures"]
    invalid = invalid_files(python38, {path for path, *_ in failures})
    report = {"invalid 3.8 source": [], "tokenized otherwise": [], "unexplained": []}
    for path, lineno, toks, line_text, error in failures:
        where = "%s:%d: %s (%s)" % (os.path.relpath(path, stdlib), lineno, " ".join(toks), error)
        if path in invalid:
            report["invalid 3.8 source"].append(where)
        elif python_token_texts(line_text) != our_token_texts(toks):
            report["tokenized otherwise"].append(where)
        else:
            report["unexplained"].append(where)
    print("%d files, %d logical lines, %d failures" % (result["files"], result["lines"], len(failures)))
    for kind, lines in report.items():
        print("%s: %d" % (kind, len(lines)))
        for where in lines:
            print("    " + where)
    return report


def test_every_logical_line_of_the_standard_library_parses():
    python38, stdlib = pyenv_python38()
    if not os.path.isdir(stdlib) or not os.path.isfile(python38):
        pytest.skip("no Python 3.8 standard library at %s" % stdlib)
    child = subprocess.run([sys.executable, "-O", os.path.join(HERE, "stdlib_lines.py"), "3.8", stdlib],
                           capture_output=True, text=True, cwd=HERE, timeout=300)
    assert child.returncode == 0, child.stderr
    result = json.loads(child.stdout)
    report = explain_failures(result, python38, stdlib)
    assert result["lines"] > 100000
    assert report["unexplained"] == []
