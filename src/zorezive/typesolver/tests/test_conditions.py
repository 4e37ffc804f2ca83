"""The condition evaluator: version tests read by our own expression reader
against the configured version (the running interpreter's when none is
configured), hasattr tests answered by resolving the dotted name in the
record's scope, the messages of what it cannot evaluate, its cache, and text
from analysed files that must neither run nor grow nor crash."""
import copy
import os
import subprocess
import sys
import textwrap
import types

import pytest

from zorezive import analysismgr
from zorezive import namefacts as nf
from zorezive import typesolver as ts

SET = nf.kSetPrefix
RUNNING = tuple(sys.version_info[:3])


def Manager(version):
    config = copy.copy(analysismgr.CPyConfig())
    config.version_triple = version
    return analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(config))


@pytest.fixture(scope="module")
def mgr391():
    return Manager((3, 9, 1))


@pytest.fixture
def engine391(mgr391, registry):
    registry.fAnalysisMgr = mgr391
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), mgr391)
    yield engine
    engine.destroy()


@pytest.fixture
def ctx(engine391):
    ctx = engine391.NewContext()
    yield ctx
    ctx.Done()


def evaluate(engine, condition, ctx, loc=None, scope=""):
    return engine._fSimpleConditionEvaluator.EvaluateSimpleCondition(loc, scope, condition, ctx)


def printed(capsys):
    return capsys.readouterr().out.splitlines()


BAD, HASATTR, OTHER = "Bad conditional: ", "Unsupported hasattr condition: ", "Unsupported condition: "

# (condition, answer, message printed): the message shows the condition as
# given (in the display form of bytes for the two "Unsupported" ones).
CASES = [
    # The version tests as the scanners write them, and their else branches.
    (b"(sys.version_info>=(3,0))", True, None),
    (b"(sys.version_info[:2]>=(3,8))", True, None),
    (b"(sys.version_info[0]==2)", False, None),
    (b"(sys.version_info<(3,))", False, None),
    (b"(not sys.version_info>=(3,0))", False, None),
    (b"(not sys.version_info<(3,))", True, None),
    (b"(sys.version_info >= (3, 10))", False, None),
    (b"(sys.version_info<[3,10])", False, BAD),                  # a tuple is not ordered against a list
    # A name is looked up only when the evaluation reaches it.
    (b"(sys.version_info>=(3,0) and sys.platform=='win32')", False, BAD),
    (b"(sys.version_info<(3,) and sys.platform=='win32')", False, None),
    (b"(sys.version_info>=(3,9) or sys.platform)", True, None),
    (b"(sys.version_info.major)", False, BAD),                   # an attribute of a plain tuple
    # The forms the reader knows: chains, indexes, slices, in, is, the
    # operators that return an operand, strings, lists, unary minus.
    (b"((3,0)<=sys.version_info<(3,10))", True, None),
    (b"((3,0)<=sys.version_info<(3,9))", False, None),
    (b"(sys.version_info[-1]==1)", True, None),
    (b"(sys.version_info[::-1]==(1,9,3))", True, None),
    (b"(sys.version_info[1:]==(9,1))", True, None),
    (b"(sys.version_info[:2] in [(3,8),(3,9)])", True, None),
    (b"(sys.version_info[:2] not in ((3,8),(3,9),))", False, None),
    (b"(sys.version_info[0] is 3 and None is None and sys.version_info is not None)", True, None),
    (b"(sys.version_info[:0] or [] or 0)", False, None),
    (b"(sys.version_info>=(3,) and -sys.version_info[0]==-3)", True, None),
    (b"(sys.version_info>(3,) and 'ab' 'c'=='abc' and '\\x41'=='A' and r'\\x41'!='\\x41')", True, None),
    (b"(sys.version_info>(3,) and 'a' in 'cab' and u'\\N{LATIN SMALL LETTER A}'=='a')", True, None),
    (b"(sys.version_info==[3,9,1])", False, None),              # kinds are never equal
    (b"(sys.version_info[0]==True+2)", False, BAD),
    # What the reader refuses: arithmetic, calls, subscripts out of range,
    # orderings across kinds, text that is no expression.
    (b"(sys.version_info[0] ** 3 == 27)", False, BAD),
    (b"(sys.version_info>=(3,0) and 2 ** 3 == 8)", False, BAD),
    (b"(sys.version_info[5])", False, BAD),
    (b"(sys.version_info>=(3,'x'))", False, BAD),
    (b"(sys.version_info>=(3,0)", False, BAD),
    (b"(sys.version_info>=(3,0) if 1 else 0)", False, BAD),
    (b"(sys.version_info>=(3.0,))", False, BAD),
    (b"(sys.version_info>=(3,) and [x for x in ()])", False, BAD),
    (b"(sys.version_info>=(3,) and b'x')", False, BAD),
    (b"(sys.version_info>=(3,) and f'{1}')", False, BAD),
    (b"(sys.version_info[]==())", False, BAD),
    (b"(sys.version_info>=(3,) and '\\N{NO SUCH CHARACTER}')", False, BAD),
    # A version test holding a hasattr call is a version test.
    (b"(sys.version_info>=(3,) and hasattr(os,'fork'))", False, BAD),
    (b"(sys.version_info<(3,) and hasattr(os,'fork'))", False, None),
    # hasattr tests of shapes not understood; their negations are true.
    (b"(hasattr(a.b,'c'))", False, HASATTR),
    (b"(not hasattr(a.b,'c'))", True, None),
    (b"(hasattr(x,y))", False, HASATTR),
    (b"(hasattr(x,'y') and z)", False, HASATTR),
    (b"(hasattr(x,'\\N{NOPE}'))", False, HASATTR),               # a literal the interpreter refuses
    (b"(not hasattr(x,'\\N{NOPE}'))", True, None),
    (b"(hasattr(x,'y(z)'))", False, None),                     # no attribute has a name that is no name
    (b"(hasattr)", False, HASATTR),
    # Neither form.
    (b"(sys.platform=='win32')", False, OTHER),
    (b"(a and b)", False, OTHER),
    (b"\xff\xfe", False, OTHER),
]


@pytest.mark.parametrize("condition, answer, message", CASES)
def test_conditions_under_3_9_1(engine391, ctx, capsys, condition, answer, message):
    assert evaluate(engine391, condition, ctx) is answer
    if message is None:
        assert printed(capsys) == []
    elif message is BAD:
        assert printed(capsys) == [BAD + condition.decode("utf-8", "backslashreplace")]
    else:
        assert printed(capsys) == [message + repr(condition)]


def test_the_message_shows_the_condition_before_the_version_is_written_in(engine391, ctx, capsys):
    assert evaluate(engine391, b"(sys.version_info.major>=3)", ctx) is False
    assert printed(capsys) == ["Bad conditional: (sys.version_info.major>=3)"]


def test_a_cached_answer_prints_nothing_and_another_scope_is_evaluated_again(engine391, ctx, capsys, locs):
    condition = b"(sys.version_info>=(3,0) and sys.platform=='linux')"
    assert evaluate(engine391, condition, ctx, locs.a, "") is False
    assert len(printed(capsys)) == 1
    assert evaluate(engine391, condition, ctx, locs.a, "") is False
    assert printed(capsys) == []
    assert evaluate(engine391, condition, ctx, locs.a, "f|0|") is False
    assert evaluate(engine391, condition, ctx, locs.b, "") is False
    assert len(printed(capsys)) == 2
    # The cache holds the answer itself, keyed by location, scope and condition.
    cache = engine391._fSimpleConditionEvaluator._fEvaluationCache
    assert cache.FindCachedResult((locs.a, "", condition), None) is False


def test_everything_is_evaluated_again_after_import_resolution_changes(engine391, mgr391, capsys, locs):
    """The configured version may change with import resolution: the answers
    follow it."""
    condition = b"(sys.version_info>=(3,8))"
    unreadable = b"(sys.version_info.major)"
    ctx = engine391.NewContext()
    try:
        assert evaluate(engine391, condition, ctx, locs.a) is True
        evaluate(engine391, unreadable, ctx, locs.a)
        assert len(printed(capsys)) == 1
        config = mgr391.fAnalysisFactory.fPyConfig
        config.version_triple = (3, 7, 0)
        mgr391.fAnalysisFactory.ImportResolutionChanged()
        assert evaluate(engine391, condition, ctx, locs.a) is False
        evaluate(engine391, unreadable, ctx, locs.a)
        assert len(printed(capsys)) == 1
    finally:
        ctx.Done()
        mgr391.fAnalysisFactory.fPyConfig.version_triple = (3, 9, 1)
        mgr391.fAnalysisFactory.ImportResolutionChanged()


@pytest.mark.parametrize("condition, answer", [
    (b"(sys.version_info>=(3,0))", True),
    (b"(sys.version_info==(2,7))", False),
    (b"(not sys.version_info==(2,7))", True),
    (b"(sys.version_info==%r)" % (RUNNING,), True),
])
def test_with_no_configured_version_the_running_interpreter_decides(registry, capsys, condition, answer):
    """Reading an unknown version as no version would drop a name defined in
    both branches of a version test from both."""
    mgr = Manager(None)
    registry.fAnalysisMgr = mgr
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), mgr)
    ctx = engine.NewContext()
    try:
        assert evaluate(engine, condition, ctx) is answer
        assert printed(capsys) == []
    finally:
        ctx.Done()
        engine.destroy()


def test_a_configured_version_that_is_no_tuple_raises_and_caches_nothing(registry, capsys):
    mgr = Manager([3, 9, 1])
    registry.fAnalysisMgr = mgr
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), mgr)
    ctx = engine.NewContext()
    try:
        with pytest.raises(TypeError):
            evaluate(engine, b"(sys.version_info>=(3,))", ctx)
        assert engine._fSimpleConditionEvaluator._fEvaluationCache.FindCachedResult(
            (None, "", b"(sys.version_info>=(3,))"), None) is None
        with pytest.raises(TypeError):
            evaluate(engine, b"(sys.version_info>=(3,))", ctx)
    finally:
        ctx.Done()
        engine.destroy()


# ---- hasattr tests over stored records ----

def Attribute(project, obj, attr, scope=""):
    return nf.FullyScopedName(project.m, scope, obj + "." + attr)


def Plant(project, term, meanings, scope_seen):
    """Stores the answer of Resolve for a term in the engine's result cache,
    as an attribute resolution would, depending on one scope."""
    sub = project.engine.NewContext()
    try:
        sub.AddScopeSeen(*scope_seen)
        project.engine._fResolvedCache.StoreCachedResult(term, frozenset(meanings), sub)
    finally:
        sub.Done()


@pytest.fixture
def classes(project):
    project.store(project.m, "", names={"K": SET + b"1;" + nf.BuildClassInfo("K", 0, None, "")})
    project.store(project.m, "K|0|", "c", names={"attr": SET + b"1"})
    return project


def test_hasattr_asks_resolve_for_the_dotted_name_in_the_records_scope(classes, capsys):
    """True exactly when the engine finds a meaning for K.attr where the record
    stands; the answer depends on the scopes that resolution saw."""
    evaluator = classes.engine._fSimpleConditionEvaluator
    meaning = nf.SingleResolvedInfo(b":c" + b"K|0|", classes.m, "", None)
    Plant(classes, Attribute(classes, "K", "attr"), {meaning}, (classes.m, "K|0|"))
    ctx = classes.engine.NewContext()
    try:
        assert evaluator.EvaluateSimpleCondition(classes.m, "", b"(hasattr(K,'attr'))", ctx) is True
        assert evaluator.EvaluateSimpleCondition(classes.m, "", b"(not hasattr(K,'attr'))", ctx) is False
        assert evaluator.EvaluateSimpleCondition(classes.m, "", b"(hasattr(K,'other'))", ctx) is False
        assert evaluator.EvaluateSimpleCondition(classes.m, "f|0|", b"(hasattr(K,'attr'))", ctx) is False
        assert (classes.m, "K|0|") in ctx.fScopesSeen
        assert printed(capsys) == []
        # A change of the scope the resolution saw drops the cached answer.
        cache = evaluator._fEvaluationCache
        key = (classes.m, "", b"(hasattr(K,'attr'))")
        assert cache.FindCachedResult(key, None) is True
        records = classes.mgr.fInfoCache
        records.emit("scopes-modified", records, {classes.m: {""}})
        assert cache.FindCachedResult(key, None) is True             # another scope
        records.emit("scopes-modified", records, {classes.m: {"K|0|"}})
        assert cache.FindCachedResult(key, None) is None
    finally:
        ctx.Done()


def test_hasattr_through_attribute_resolution(project):
    """Nothing planted: K.attr resolves through the records. A set record
    alone only says that attr is bound, so attr also carries the value the
    scanner records for `attr = 1`."""
    project.store(project.m, "", names={"K": SET + b"1;" + nf.BuildClassInfo("K", 0, None, "")})
    project.store(project.m, "K|0|", "c", names={"attr": SET + b"2;" + nf.BuildLiteralInfo("int|0|", "1")})
    evaluator = project.engine._fSimpleConditionEvaluator
    ctx = project.engine.NewContext()
    try:
        assert evaluator.EvaluateSimpleCondition(project.m, "", b"(hasattr(K,'attr'))", ctx) is True
        assert evaluator.EvaluateSimpleCondition(project.m, "", b"(hasattr(K,'nope'))", ctx) is False
        assert evaluator.EvaluateSimpleCondition(project.m, "f|0|", b"(hasattr(K,'attr'))", ctx) is True
        assert (project.m, "K|0|") in ctx.fScopesSeen
    finally:
        ctx.Done()


def test_eval_hasattr_reads_only_the_one_shape(classes):
    evaluator = classes.engine._fSimpleConditionEvaluator
    ctx = classes.engine.NewContext()
    try:
        for toks in ([], [b"hasattr", b"(", b"K", b",", b")"], [b"hasattr", b"[", b"K", b",", b"'a'", b")"],
                     [b"isinstance", b"(", b"K", b",", b"'a'", b")"], [b"hasattr", b"(", b"K", b",", b"1", b")"]):
            assert evaluator._EvalHasattr(toks, classes.m, "", ctx) is None
        assert evaluator._EvalHasattr([b"hasattr", b"(", b"K", b",", b"'attr'", b")"], classes.m, "", ctx) is False
        with pytest.raises(TypeError):
            evaluator._EvalHasattr((b"hasattr",), classes.m, "", ctx)
    finally:
        ctx.Done()


# ---- records that carry conditions ----

def test_the_record_iterator_keeps_and_drops_conditional_records(engine391, ctx, capsys, locs):
    """Records written as the scanners write them: a name bound one way under
    a version test and another way in its else branch."""
    records = b";".join([nf.BuildConditionalInfo(b"sys.version_info>=(3,8)", b":d f"),
                         nf.BuildConditionalInfo(b"not sys.version_info>=(3,8)", b":d g"),
                         nf.BuildConditionalInfo(b"sys.platform=='win32'", b":d h"),
                         b":d i"])
    walked = [record for _, _, record in ts._CInfoBytesIter(records, locs.a, "", engine391, ctx)]
    assert walked == [b":d f", b":d i"]
    assert printed(capsys) == ["Unsupported condition: b\"(sys.platform=='win32')\""]
    walked = [record for _, _, record in ts._CInfoBytesIter(records, locs.a, "", engine391, ctx)]
    assert walked == [b":d f", b":d i"] and printed(capsys) == []


def test_conditional_definitions_decide_what_a_name_resolves_to(project, capsys):
    """f is defined one way under `if sys.version_info >= (3, 8):` and another
    in its else branch: the configured version picks one."""
    f_new = nf.BuildDefInfoStr(nf.kFunctionPrefix, "f|0|", "(a)", ())
    f_old = nf.BuildDefInfoStr(nf.kFunctionPrefix, "f|1|", "(a,b)", ())
    project.store(project.m, "", names={"f": b";".join([
        SET + b"1", nf.BuildConditionalInfo(b"sys.version_info>=(3,8)", f_new),
        nf.BuildConditionalInfo(b"not sys.version_info>=(3,8)", f_old)])})
    factory = project.mgr.fAnalysisFactory
    saved = factory.fPyConfig
    try:
        for version, expected in [((3, 9, 1), "f|0|"), ((3, 7, 0), "f|1|"), (None, "f|0|")]:
            factory.fPyConfig = copy.copy(saved)
            factory.fPyConfig.version_triple = version
            factory.ImportResolutionChanged()
            ctx = project.engine.NewContext()
            try:
                resolved = project.engine.Resolve(nf.FullyScopedName(project.m, "", "f"), ctx)
            finally:
                ctx.Done()
            assert [single.GetDefinedScopeName() for single in resolved] == [expected], version
    finally:
        factory.fPyConfig = saved
        factory.ImportResolutionChanged()
    assert printed(capsys) == []


# ---- text from analysed files ----

def test_code_in_a_condition_is_never_run(engine391, ctx, capsys, tmp_path):
    marker = tmp_path / "ran"
    condition = b"(sys.version_info >= (3, 0) and __import__('os').system('touch %s'))" % str(marker).encode()
    assert evaluate(engine391, condition, ctx) is False
    assert not marker.exists()
    assert printed(capsys) == [BAD + condition.decode()]
    escape = b"(sys.version_info>=(3,0) and ().__class__.__base__.__subclasses__())"
    assert evaluate(engine391, escape, ctx) is False
    assert printed(capsys) == [BAD + escape.decode()]


def test_no_text_builds_a_large_value(engine391, ctx, capsys):
    for condition in (b"(sys.version_info>=(3,) and (1,)*10**10)", b"(sys.version_info>=(3,) and 9**9**9**9)",
                      b"(sys.version_info[0]==" + b"1" * 100000 + b")"):
        assert evaluate(engine391, condition, ctx) is False
        assert printed(capsys)[0].startswith(BAD)


CHILD = textwrap.dedent("""
    import resource, sys, types
    import singleton
    from zorezive import analysismgr
    from zorezive import typesolver as ts
    with open("/proc/self/status") as f:
        vm = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + (256 << 20),) * 2)
    mgr = analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig()))
    singleton.GetSingletons().fAnalysisMgr = mgr
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), mgr)
    ctx = engine.NewContext()
    evaluator = engine._fSimpleConditionEvaluator
    deep = 5000
    for condition in [b"(sys.version_info>=" + b"(" * deep + b"3," + b")" * deep + b")",
                      b"(sys.version_info>=(3,) and " + b"not " * deep + b"0)",
                      b"(sys.version_info[0]==" + b"-" * deep + b"3)",
                      b"(sys.version_info[0]==" + b"[" * deep + b"3" + b"]" * deep + b")",
                      b"(sys.version_info>=(3,) and x" + b"(" * deep + b")" * deep + b")",
                      b"(sys.version_info>=" + b"(" * deep + b")"]:
        print(evaluator.EvaluateSimpleCondition(None, "", condition, ctx))
    ctx.Done()
    engine.destroy()
""")


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer reserves more address space than the cap allows")
def test_deep_nesting_answers_false_without_a_crash():
    done = subprocess.run([sys.executable, "-O", "-c", CHILD], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    answers = [line for line in done.stdout.splitlines() if not line.startswith("Bad conditional")]
    assert answers == ["False"] * 6
    assert done.stdout.count("Bad conditional: ") == 6


# ---- the faces ----

def test_arguments_are_checked_before_anything_runs(engine391, ctx):
    evaluator = engine391._fSimpleConditionEvaluator
    with pytest.raises(TypeError, match="condition"):
        evaluator.EvaluateSimpleCondition(None, "", "(sys.version_info>=(3,))", ctx)
    with pytest.raises(TypeError, match="inference context"):
        evaluator.EvaluateSimpleCondition(None, "", b"(a)", object())
    with pytest.raises(TypeError):  # None passes the face and fails in the evaluation
        evaluator._EvaluateSimpleConditionImpl(None, "", None, ctx)
    with pytest.raises(TypeError, match="positional argument"):
        evaluator.EvaluateSimpleCondition(None, "", b"(a)")


def test_the_impl_evaluates_each_time_and_caches_nothing(engine391, ctx, capsys):
    evaluator = engine391._fSimpleConditionEvaluator
    for _ in range(2):
        assert evaluator._EvaluateSimpleConditionImpl(None, "", b"(a)", ctx) is False
    assert printed(capsys) == [OTHER + "b'(a)'"] * 2
    assert evaluator._fEvaluationCache.FindCachedResult((None, "", b"(a)"), None) is None


def test_a_scope_name_that_is_not_text_fails_an_assertion_only_with_assertions_on(engine391, ctx, run_optimized):
    with pytest.raises(AssertionError):
        engine391._fSimpleConditionEvaluator._EvaluateSimpleConditionImpl(None, b"", b"(a)", ctx)
    out = run_optimized(textwrap.dedent("""
        import types
        import singleton
        from zorezive import analysismgr
        from zorezive import typesolver as ts
        mgr = analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig()))
        singleton.GetSingletons().fAnalysisMgr = mgr
        engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), mgr)
        ctx = engine.NewContext()
        print(engine._fSimpleConditionEvaluator._EvaluateSimpleConditionImpl(None, b"", b"(a)", ctx))
    """))
    assert out.splitlines() == ["Unsupported condition: b'(a)'", "False"]


def test_without_a_context_the_engine_gives_one(engine391, capsys):
    """The native table, as a walk of records made without a context calls it."""
    from vorntest import typesolverprobe as probe
    evaluator = engine391._fSimpleConditionEvaluator
    assert probe.support_call(evaluator, "EvaluateSimpleCondition", None, "", b"(sys.version_info>(3,))") is True
    assert probe.support_call(evaluator, "EvaluateSimpleCondition", None, "", b"(sys.version_info.x)") is False
    assert evaluator.EvaluateSimpleCondition(None, "", b"(sys.version_info.x)", None) is False  # cached
    assert printed(capsys) == ["Bad conditional: (sys.version_info.x)"]
    assert probe.support_call(evaluator, "_EvalHasattr", [b"hasattr", b"("], None, "") is None


def test_destroying_the_engine_destroys_the_evaluator_and_its_cache(registry, mgr391):
    registry.fAnalysisMgr = mgr391
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), mgr391)
    evaluator = engine._fSimpleConditionEvaluator
    ended = []
    for obj in (evaluator, evaluator._fEvaluationCache):
        obj.connect("destroy", lambda *unused, obj=obj: ended.append(type(obj).__name__))
    engine.destroy()
    assert ended == ["CSimpleConditionEvaluator", "_CContextAwareCache"]
    assert evaluator._fEngine is engine and evaluator._fEvaluationCache is not None  # both fields stay set


# ---- end to end through the analysis stack ----

GATED = textwrap.dedent("""\
    import sys
    if sys.version_info >= (3, 8):
        def f(a): ...
    else:
        def f(a, b): ...
    class K:
        attr = 1
    if hasattr(K, 'attr'):
        def g(): ...
    if hasattr(K, 'nope'):
        def h(): ...
""")


@pytest.fixture
def gated(tmp_path):
    from guiutils import vgtk
    (tmp_path / "gated.py").write_text(GATED)
    previous = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    opened = []

    def open_for(version):
        import analysisstack
        stack = analysisstack.Open(str(tmp_path), python_version=version)
        opened.append(stack)
        record = stack.engine.GetNestRecord(stack.loc("gated.py"), "", stack.ctx())
        assert b":I" in record.type_equivs["f"]  # the primary scan recorded the conditions
        return stack
    yield open_for
    for stack in opened:
        stack.close()
    vgtk.set_loop(previous)


@pytest.mark.parametrize("version, expected", [((3, 9, 1), "f|0|"), ((3, 7, 0), "f|1|"), (None, "f|0|")])
def test_a_version_gated_definition_through_the_stack(gated, version, expected):
    stack = gated(version)
    assert [single.GetDefinedScopeName() for single in stack.resolve("gated.py", "", "f")] == [expected]


def test_a_hasattr_gated_definition_through_the_stack(gated):
    stack = gated((3, 9, 1))
    assert stack.resolve("gated.py", "", "K.attr")
    assert [single.GetDefinedScopeName() for single in stack.resolve("gated.py", "", "g")] == ["g|0|"]
    assert not stack.resolve("gated.py", "", "h")
