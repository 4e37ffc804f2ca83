"""Every function of the module says how it is called: its docstring starts
with its text signature in one form ("name($module, a, b, /)\\n--\\n\\n"
then the summary), inspect.signature reads it (3.x), and the signature is
the truth: positional-only functions refuse keywords, a function that
takes keywords takes the names it shows, and each function asks for as
many arguments as its signature lists."""
import re

import pytest

from childrun import SUPPORTED, result

# Functions that cannot be called without arguments to see how many they
# want, with the reason.
NOT_CALLED_BARE = {
    "bootstrap_new_thread": "sets the calling thread up before it reads its arguments",
    "raise_exception": "needs the calling thread's record before it reads its arguments",
    "sub_language_get_active_hook": "its message says what it expects, not how many",
    "sub_language_get_frame_category": "its message says what it expects, not how many",
}

WALK = r"""
import inspect
init()  # the functions' own state checks pass: only their arguments are in question
not_called_bare = %r
report = {}
for name, fn in sorted(vars(stepcore).items()):
    if not callable(fn):
        continue
    # 3.x hands the signature line out apart (and inspect reads it there).
    text_signature = getattr(fn, "__text_signature__", None)
    doc = fn.__doc__ if text_signature is None else "%%s%%s\n--\n\n%%s" %% (name, text_signature, fn.__doc__)
    entry = {"doc": doc}
    try:
        signature = inspect.signature(fn)
    except AttributeError:  # 2.x has no inspect.signature
        entry["params"] = None
    except (ValueError, TypeError) as e:
        entry["params"] = "no signature: %%s" %% e
    else:
        entry["params"] = [[p.name, str(p.kind)] for p in signature.parameters.values()]
    takes_keywords = "**" in doc.split("\n--\n\n")[0]
    if not takes_keywords:
        try:
            fn(vorn_no_such_parameter=None)
            entry["keyword_call"] = "accepted"
        except TypeError as e:
            entry["keyword_call"] = str(e)
        if name not in not_called_bare and "($module, /)" not in doc:
            try:
                fn()
                entry["bare_call"] = "accepted"
            except TypeError as e:
                entry["bare_call"] = str(e)
    report[name] = entry
# The import hook forwards keywords to the import it replaced.
entry = report["__import__"]
entry["keyword_import"] = stepcore.__import__(name="json", fromlist=["dumps"], level=0).__name__
out(report)
""" % (sorted(NOT_CALLED_BARE),)

SIGNATURE_LINE = re.compile(r"^(?P<name>\w+)\(\$module(?P<rest>(, [^,()]+)*)\)\n--\n\n(?P<summary>.+)$", re.S)


def doc_parameters(name, doc):
    """The parameter names of a docstring's signature line (without "/")."""
    match = SIGNATURE_LINE.match(doc or "")
    assert match and match.group("name") == name, "%s: docstring not in the signature form: %r" % (name, doc)
    assert match.group("summary").strip(), "%s: no summary after the signature" % name
    return [part for part in match.group("rest").split(", ")[1:] if part != "/"]


@pytest.mark.parametrize("version", SUPPORTED)
def test_every_function_states_its_signature_truthfully(version):
    report = result(version, WALK)
    assert {"init", "set_break", "trace_dispatch", "__import__"} <= set(report)  # the module was walked
    faults = []
    for name, entry in sorted(report.items()):
        names = doc_parameters(name, entry["doc"])
        positional = [n for n in names if not n.startswith("*")]
        params = entry["params"]
        if version.startswith("3."):
            if not isinstance(params, list):
                faults.append("%s: %s" % (name, params))
                continue
            if [p for p, _ in params] != [n.lstrip("*") for n in names]:
                faults.append("%s: inspect.signature gives %s, the docstring %s" % (name, params, names))
        if "keyword_call" in entry:
            if "takes no keyword arguments" not in entry["keyword_call"]:
                faults.append("%s: shown positional-only, but a keyword gives %r" % (name, entry["keyword_call"]))
            if version.startswith("3.") and any(kind != "POSITIONAL_ONLY" for _, kind in params):
                faults.append("%s: refuses keywords, but its signature is %s" % (name, params))
        if "bare_call" in entry:
            wanted = re.search(r"takes (exactly|at least) (\d+) argument", entry["bare_call"])
            if wanted is None or int(wanted.group(2)) != len(positional):
                faults.append("%s: shows %d parameters, called bare says %r"
                              % (name, len(positional), entry["bare_call"]))
    assert faults == []
    assert report["__import__"]["keyword_import"] == "json"
    assert doc_parameters("__import__", report["__import__"]["doc"]) == ["*args", "**kwargs"]
