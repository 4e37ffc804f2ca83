"""Answers as a user reads them. What the engine resolves an expression to is
reduced as the engine reduces it (a hint to the instances it describes, a
literal to an instance of its class, a generic class giving way to its
specialization, the subscripts of a class to what they stand for), and each
meaning is shown once: its kind, its name ("instance tuple[int, str]",
"class A", "def A.m", "module json.decoder") and the place that holds it, a
file of the project by its path in the project, any other by its module."""
import os
import re

from vorn_commands import meaning_display, printable as _Printable, shown


def reduced(engine, resolved, ctx):
    """The meanings of a resolved set after the engine's reduction, Any kept
    (it is an answer too); the subscripts of each class and instance reduced
    as the reducer reduces a generic class's, so that subscripts that stand
    for nothing known go, and a generic class then met beside its
    specialization gives way to it. A meaning the reduction leaves nothing
    of (a type variable, a hint of a name that resolves to nothing) is kept
    as it stands: it is all the answer says. A type variable beside other
    meanings is not one of them: it stands for those."""
    from zorezive import typesolver
    resolved = set(resolved or ())
    reducer = typesolver.CResolvedReducer(engine, keep_any=True)
    meanings = {_WithReducedSubscripts(reducer, single, ctx) for single in reducer.ReduceResolved(resolved, ctx)}
    meanings = typesolver.CResolvedReducer(engine, keep_any=True).ReduceResolved(meanings, ctx)
    as_they_stand = set()
    for single in resolved:
        reducer.Clear()
        if not reducer.ReduceResolved({single}, ctx):
            as_they_stand.add(_WithReducedSubscripts(reducer, single, ctx))
    others = {single for single in as_they_stand if not _IsTypeVariable(reducer, single)}
    return meanings | (others if meanings or others else as_they_stand)


def _IsTypeVariable(reducer, single):
    """Whether the meaning is an instance of typing's TypeVar."""
    from zorezive import namefacts as nf
    cls = single.GetClassNameOfInstance() if single.IsInstance() else None
    return bool(cls) and nf.SplitScopeNameFromSuffixes(cls)[0] == "TypeVar" and reducer._fLocCache.IsTypingLoc(
        single.loc)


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
    # A named tuple's subscripts are its name and fields, not types: the
    # reducer keeps them as they are, and so does this.
    if name == "NamedTuple" and reducer._fLocCache.IsTypingLoc(single.loc):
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
    shown_texts = set()
    for text, loc in shown_forms(engine, reduced(engine, resolved, ctx), ctx, loc_cache):
        shown_texts.add("%s (%s)" % (text, place(loc, loc_cache, root)))
    return sorted(shown_texts)


# typing's names of builtin classes: one class, shown in one form (the
# builtins', as the engine gives Dict and List) whichever name it came by.
kTypingAliasOf = {"Tuple": "tuple", "List": "list", "Dict": "dict", "Set": "set", "FrozenSet": "frozenset",
                  "Type": "type"}
kAliasForm = re.compile(r"^(class|instance) (%s)(?=\[|$)" % "|".join(kTypingAliasOf))


def shown_forms(engine, meanings, ctx, loc_cache):
    """(text, location) of each meaning, a value named once, by the module
    that defines it: typing's alias of a builtin class in the builtins form;
    typing's view of a class another module defines (Iterator of
    collections.abc) given way to that module's; typing's own alias objects
    (an instance of _Alias) left out beside the class they stand for; a hint
    kept as it stands placed where the class it names is."""
    shown_as = []
    for single in meanings:
        text, loc = meaning_display(single, loc_cache)
        if single.IsTypeHint():
            loc = _HintPlace(engine, single, ctx, loc)
        if loc is not None and loc_cache.IsTypingLoc(loc):
            match = kAliasForm.match(text)
            builtins = loc_cache.GetBuiltinLoc()
            if match and builtins is not None:
                text = "%s %s%s" % (match.group(1), kTypingAliasOf[match.group(2)], text[match.end():])
                loc = builtins
        shown_as.append((single, text, loc))
    has_class = any(single.IsClass() for single, _, _ in shown_as)
    elsewhere = {text for _, text, loc in shown_as if loc is None or not loc_cache.IsTypingLoc(loc)}
    kept = []
    for single, text, loc in shown_as:
        in_typing = loc is not None and loc_cache.IsTypingLoc(loc)
        if in_typing and text in elsewhere:
            continue
        if in_typing and has_class and single.IsInstance() and text.startswith("instance _"):
            continue
        kept.append((text, loc))
    return kept


def _HintPlace(engine, single, ctx, written_at):
    """Where the class a hint names is defined (its first such place in
    order of the files' names), or where the hint was written when its
    name stands for no class."""
    from zorezive import namefacts as nf
    text = single.GetInstanceHintFromClassHint() or single.GetTypeHintBytes()  # X of Type[X]
    if isinstance(text, bytes):
        text = text.decode("utf-8", "surrogateescape")
    base = nf.SplitScopeNameFromSuffixes(text)[0].strip() if text else ""
    if not base:
        return written_at
    found = engine.Resolve(nf.FullyScopedName(single.loc, single.scope_name, base), ctx)
    places = sorted((s.loc for s in found if s.IsClass() and s.loc is not None), key=lambda loc: loc.fUrl)
    return places[0] if places else written_at
