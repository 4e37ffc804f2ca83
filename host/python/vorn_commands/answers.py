"""Answers as a user reads them. What the engine resolves an expression to is
reduced as the engine reduces it (a hint to the instances it describes, a
literal to an instance of its class, a generic class giving way to its
specialization, the subscripts of a class to what they stand for), and each
meaning is shown once: its kind, its name ("instance tuple[int, str]",
"class A", "def A.m", "module json.decoder") and the place that holds it, a
file of the project by its path in the project, any other by its module."""
import os
import re

from vorn_commands import meaning_text, printable as _Printable, shown


def reduced(engine, resolved, ctx):
    """The meanings of a resolved set after the engine's reduction, Any kept
    (it is an answer too); the subscripts of each class and instance reduced
    as the reducer reduces a generic class's, so that subscripts that stand
    for nothing known go, and a generic class then met beside its
    specialization gives way to it. A meaning the reduction leaves nothing
    of (a type variable, a hint of a name that resolves to nothing) is kept
    as it stands: it is all the answer says."""
    from zorezive import typesolver
    resolved = set(resolved or ())
    reducer = typesolver.CResolvedReducer(engine, keep_any=True)
    meanings = {_WithReducedSubscripts(reducer, single, ctx) for single in reducer.ReduceResolved(resolved, ctx)}
    meanings = typesolver.CResolvedReducer(engine, keep_any=True).ReduceResolved(meanings, ctx)
    for single in resolved:
        reducer.Clear()
        if not reducer.ReduceResolved({single}, ctx):
            meanings.add(_WithReducedSubscripts(reducer, single, ctx))
    return meanings


def _WithReducedSubscripts(reducer, single, ctx):
    """The class or instance with its subscripts reduced; any other meaning,
    and one without subscripts, as it is."""
    from zorezive import namefacts as nf
    if single.IsInstance():
        cls = single.GetClassNameOfInstance()
    elif single.IsClass():
        cls = single.GetDefinedScopeName()
    else:
        return single
    if not cls:
        return single
    name, index, subscripts = nf.SplitScopeNameFromSuffixes(cls)
    if subscripts is None:
        return single
    # The subscripts are read where the class is defined, as the reducer
    # reads a class hint's.
    where = single.scope_name if single.IsClass() else nf.ParentScopeName(name)
    kept = reducer._ReduceGenericSubscripts(subscripts, single.loc, where, ctx)
    plain = nf.AppendScopeSuffixes(name, index, kept)
    if isinstance(plain, bytes):
        plain = plain.decode("utf-8", "surrogateescape")
    if plain == cls:
        return single
    if single.IsInstance():
        return nf.SingleResolvedInfo(b":i", single.loc, plain, single.conditional)
    body = single.ibytes[len(b":c") + len(cls.encode("utf-8", "surrogateescape")):]
    return nf.SingleResolvedInfo(b":c" + plain.encode("utf-8", "surrogateescape") + body, single.loc,
                                 single.scope_name, single.conditional)


def place(loc, loc_cache, root):
    """Where a meaning is: a file under root by its path from root; any other
    file by its module's import name (`collections`, not `__init__.py`),
    or by its whole path when it is no module."""
    from vornbase import location
    if loc is None:
        return "?"
    path = location.PathForLocation(loc)
    if path is None:
        return shown(loc.fUrl)
    inside = os.path.relpath(path, root)
    if not inside.startswith(os.pardir):
        return _Printable(inside)
    return _Printable(loc_cache.GetImportNameForLoc(loc) or path)


# A part of a hint text pinned to the file and scope it is read in, with no
# parenthesis inside: "(:u<file> :s<scope> text)".
kPinnedPart = re.compile(r"\(:u[^\s()]+ (?::s[^\s()]* )?([^()]*)\)")


def hint_text(text):
    """A hint text as a user reads it: without the file and scope prefixes
    the engine pins its parts with ("Match[(:u/re.py :s str)]" is
    "Match[str]"); the innermost first, a bounded number of times."""
    for _ in range(kMaxPinnedDepth):
        plain = kPinnedPart.sub(r"\1", text)
        if plain == text:
            break
        text = plain
    return text


# Nesting of pinned parts undone at most (deeper ones stay as written).
kMaxPinnedDepth = 32


def answer_texts(engine, resolved, ctx, loc_cache, root):
    """Each meaning of the reduced set as "kind name (place)", each text
    once, sorted."""
    return sorted({"%s (%s)" % (meaning_text(single, loc_cache), place(single.loc, loc_cache, root))
                   for single in reduced(engine, resolved, ctx)})
