"""Fixtures of the typesolver tests: the registry's analysis manager (whose
engine's logger every context made without one takes), terms, chains of
contexts and loggers whose lines the tests read (locations and the tests'
own main loop come from the package's conftest)."""
import types

import pytest

import singleton
from zorezive import _quickpath
from zorezive import namefacts as nf
from zorezive import typesolver as ts


@pytest.fixture(scope="session")
def analysis_mgr():
    """The analysis manager stand-in for the interpreter at hand."""
    from zorezive import analysismgr
    return analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig()))


@pytest.fixture(autouse=True)
def registry(analysis_mgr):
    """The registry holds the analysis manager; its managers are put back
    after the test."""
    registry = singleton.GetSingletons()
    saved = registry.fAnalysisMgr
    registry.fAnalysisMgr = analysis_mgr
    yield registry
    registry.fAnalysisMgr = saved


class LogLines:
    """An output file for a CLogger that keeps what it writes, line by line."""

    def __init__(self, logger):
        self.lines = []
        logger.SetOutputFile(self)

    def write(self, text):
        self.lines.append(text)


@pytest.fixture
def logged(registry):
    """An engine logger with an output file, made the registry's: contexts
    made without a logger log, and their lines are in `logged.lines`."""
    logger = _quickpath.CLogger("TypeSolver")
    out = LogLines(logger)
    registry.fAnalysisMgr = types.SimpleNamespace(fTypeSolver=types.SimpleNamespace(fLog=logger))
    return types.SimpleNamespace(logger=logger, lines=out.lines)


@pytest.fixture
def terms(locs):
    """term(name): the term of `name` at the top level of file a."""
    return lambda name: nf.FullyScopedName(locs.a, "", name)


def Chain(length, whole_exprs=None, isolated=()):
    """A top-level context and `length - 1` descendants, each the child of
    the one before: [top, ..., bottom]. whole_exprs gives each child's whole
    expression (the top's is set on it); `isolated` lists the positions of
    the children made isolated."""
    whole_exprs = whole_exprs or [None] * length
    chain = [ts.CInferContextImpl(whole_expr=whole_exprs[0])]
    for i in range(1, length):
        chain.append(chain[-1].SubContext(whole_exprs[i], i in isolated))
    return chain


@pytest.fixture
def chain():
    return Chain


def State(ctx):
    """(fIncomplete, fReasonIncomplete) of a context."""
    return ctx.fIncomplete, ctx.fReasonIncomplete


def Reasons(contexts):
    """The reason of each context, None for a complete one."""
    return tuple(ctx.fReasonIncomplete if ctx.fIncomplete else None for ctx in contexts)
