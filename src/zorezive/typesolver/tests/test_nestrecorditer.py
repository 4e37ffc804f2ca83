"""The scope iterator over the real record cache: the orders of the records
a name may come from (enclosing scopes, the module, star-import sources, a
package's implicit record, the builtins), what it does with missing records,
cycles and unlocatable star imports, its pool, and bad arguments."""
import pytest

from zorezive import typesolver as ts


def walk(project, loc, scope, for_attrib=False, leaf_only=False, include_builtins=True, ctx=None):
    own = ctx is None
    ctx = ctx or project.engine.NewContext()
    it = project.engine.NestRecordIter(loc, scope, for_attrib, leaf_only, include_builtins, ctx)
    try:
        return [project.label(record) for record in it]
    finally:
        it.Done()
        if own:
            ctx.Done()


MODULE_AND_AFTER = ["m.py", "a.py *", "pkg/__init__.py *", "pkg/__init__.py <dir>", "b.py *", "builtins"]

ORDERS = [
    ("a method: its class is not seen", "K|0|.m|0|", ["m.py K|0|.m|0|"] + MODULE_AND_AFTER),
    ("a function nested in a function", "f|0|.g|0|", ["m.py f|0|.g|0|", "m.py f|0|"] + MODULE_AND_AFTER),
    ("a class body", "K|0|", ["m.py K|0|"] + MODULE_AND_AFTER),
    ("a nested class sees its class", "A|0|.B|0|", ["m.py A|0|.B|0|", "m.py A|0|"] + MODULE_AND_AFTER),
    ("a class in a function", "f|0|.C|0|", ["m.py f|0|.C|0|", "m.py f|0|"] + MODULE_AND_AFTER),
    ("a method of a class in a function", "f|0|.C|0|.m|0|", ["m.py f|0|.C|0|.m|0|", "m.py f|0|"] + MODULE_AND_AFTER),
    ("the module", "", MODULE_AND_AFTER),
    ("an enclosing scope without a record is skipped", "lone|0|.g|0|", ["m.py lone|0|.g|0|"] + MODULE_AND_AFTER),
    ("two definitions of a name without index", "h", ["m.py h|0|", "m.py h|1|"] + MODULE_AND_AFTER),
]


@pytest.mark.parametrize("what, scope, expected", ORDERS, ids=[row[0] for row in ORDERS])
def test_the_order_of_the_records_a_name_may_come_from(project, what, scope, expected):
    assert walk(project, project.m, scope) == expected


def test_leaf_only_and_no_builtins(project):
    assert walk(project, project.m, "K|0|.m|0|", leaf_only=True) == ["m.py K|0|.m|0|"]
    # The leaf and what it queued: the module's star-import sources.
    assert walk(project, project.m, "", leaf_only=True) == MODULE_AND_AFTER[:-1]
    assert walk(project, project.m, "K|0|", include_builtins=False) == ["m.py K|0|"] + MODULE_AND_AFTER[:-1]
    # The builtins module's own top level does not end with itself again.
    assert walk(project, project.builtins, "") == ["builtins"]


def test_missing_records(project):
    ctx = project.engine.NewContext()
    assert walk(project, project.m, "nothing|0|", ctx=ctx) == [None]
    ctx.Done()
    init = project.file("other/__init__.py")
    project.file("other/mod.py")
    # A package's __init__ without a record: its implicit record, None for
    # the module, then the builtins.
    assert walk(project, init, "") == ["other/__init__.py <dir>", None, "builtins"]


def test_star_import_cycles_and_self_imports_end(project):
    x, y = project.file("x.py"), project.file("y.py")
    project.store(x, "", STAR=b":f.y *;:f.x *")
    project.store(y, "", STAR=b":f.x *")
    assert walk(project, x, "") == ["x.py", "y.py *", "builtins"]


def test_a_star_source_that_cannot_be_located_leaves_none_and_marks_the_context(project):
    z = project.file("z.py")
    project.store(z, "", STAR=b":f.nosuch *;:f.b *")
    ctx = project.engine.NewContext()
    try:
        assert walk(project, z, "", ctx=ctx) == ["z.py", None, "b.py *", "builtins"]
        assert ctx.fIncomplete and ctx.fReasonIncomplete == "missing-import-star"
    finally:
        ctx.Done()


def test_nt_from_a_standard_library_file_is_dropped_silently(project):
    # ("posix" has a stub in the collection here: it is located like any module.)
    os_loc = project.engine.GetLocForNameInImportNamespace("os", None)
    assert project.mgr.fLocCache.IsStdlibModule(os_loc)
    project.labels[os_loc] = "os.py"
    project.store(os_loc, "", STAR=b":fnt *")
    ctx = project.engine.NewContext()
    try:
        assert walk(project, os_loc, "", ctx=ctx) == ["os.py", "builtins"]
        assert not ctx.fIncomplete
    finally:
        ctx.Done()


def test_skip_import_star_keeps_the_implicit_package_record(project):
    project.store(project.pkg, "", STAR=b":f.a *")
    ctx = project.engine.NewContext()
    it = ts._NestRecordIter(project.pkg, "", project.engine, ctx, True, False, skip_import_star=True)
    try:
        assert [project.label(r) for r in it] == ["pkg/__init__.py", "pkg/__init__.py <dir>", "builtins"]
    finally:
        it.Done()
        ctx.Done()


def test_the_star_entry_is_walked_as_records_are(project):
    # Damaged entries (no blank, another kind, an unbalanced bracket) are
    # skipped or read as the record walk reads them, never raised.
    w = project.file("w.py")
    project.store(w, "", STAR=b":f.a;:g.b *;:f.b *;:f(.a *")
    assert walk(project, w, "") == ["w.py", "b.py *", None, "builtins"]


def test_an_iterator_is_blank_when_exhausted_and_pooled_when_done(project):
    ctx = project.engine.NewContext()
    blank = ts._NestRecordIter(None, None, None, None, True, False)
    assert list(blank) == [] and blank.fLeafLoc is None and blank._fEngine is None
    blank.Done()
    it = ts._NestRecordIter(project.m, "K|0|", project.engine, ctx, False, False, leaf_only=True)
    assert it is blank  # taken from the pool
    assert it.fLeafScope == "K|0|" and it.fLeafIsClass is True and it._fIncludeBuiltins is False
    assert next(it).for_scope == "K|0|"
    with pytest.raises(StopIteration):
        next(it)
    assert (it._fEngine, it._fCtx, it.fLeafLoc, it._fPendingNextInfoList) == (None, None, None, None)
    with pytest.raises(StopIteration):
        it.next()
    it.Done()
    it.Done()  # a second Done does not list it twice
    first, second = (ts._NestRecordIter(None, None, None, None, False, False) for _ in range(2))
    assert first is it and second is not it
    ctx.Done()


def test_bytes_scope_names_and_bad_arguments(project):
    ctx = project.engine.NewContext()
    it = ts._NestRecordIter(project.m, b"K|0|", project.engine, ctx, False, False, True)
    assert it.fLeafScope == "K|0|"
    it.Done()
    for args, name in [((project.m, "", object(), ctx, False, False), "engine"),
                       ((project.m, "", project.engine, object(), False, False), "ctx"),
                       ((project.m, 5, project.engine, ctx, False, False), "scope")]:
        with pytest.raises(TypeError, match=f"'{name}' has incorrect type"):
            ts._NestRecordIter(*args)
    with pytest.raises(TypeError):
        ts._NestRecordIter(project.m, "")
    with pytest.raises(TypeError):
        ts._CNestRecordIter(project.m, "", project.engine, ctx, False, False, False)
    with pytest.raises(TypeError, match="'ctx' has incorrect type"):
        project.engine.NestRecordIter(project.m, "", False, False, True, 5)
    ctx.Done()


def test_attribute_mode(project):
    from zorezive import namefacts as nf
    cls = lambda name: nf.kSetPrefix + b"1;" + nf.BuildClassInfo(name, 0, None, "")
    project.store(project.m, "", names={"K": cls("K")}, STAR=b":f.a *;:f.b *")
    project.store(project.m, "K|0|:")
    project.store(project.builtins, "", names={"object": cls("object"), "type": cls("type")})
    for scope, kind in [("object|0|", "c"), ("object|0|:", None), ("type|0|", "c"), ("type|0|:", None)]:
        project.store(project.builtins, scope, kind)
    # An instance: its class's instance record, then its bases' (object).
    assert walk(project, project.m, "K|0|:", for_attrib=True) == ["m.py K|0|:", "builtins object|0|:"]
    assert walk(project, project.m, "K|0|:", for_attrib=True, leaf_only=True) == ["m.py K|0|:"]
    # A class: itself, its bases, then the instance records of "type".
    assert walk(project, project.m, "K|0|", for_attrib=True) == [
        "m.py K|0|", "builtins object|0|", "builtins type|0|:", "builtins object|0|:"]
    # A module: itself and what it queued; the types module has no records here.
    assert walk(project, project.m, "", for_attrib=True) == MODULE_AND_AFTER[:-1]


@pytest.mark.parametrize("seq, expected", [
    ((), True), ([], True), (["a", b"b"], True), (("a",), True), ("abc", False), ({"a"}, False), (None, False),
    (["a", 1], False), (type("L", (list,), {})(["a"]), True),
])
def test_is_sequence_of_strings(seq, expected):
    assert ts._IsSequenceOfStrings(seq) is expected
