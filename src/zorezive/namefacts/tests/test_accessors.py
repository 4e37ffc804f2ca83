"""What the accessors of CSingleResolvedInfo read from a record."""
import pytest

from vornbase import location
from zorezive import namefacts as nf

HERE = location.CreateFromUrl("file:/here.py")


def meaning(ibytes, loc=HERE, scope="S|0|"):
    return nf.SingleResolvedInfo(ibytes, loc, scope, None)


def fields(term):
    return None if term is None else (term.loc, term.scope_name, term.name)


@pytest.mark.parametrize("ibytes, name, matches", [
    (b":cTuple", "Tuple", True),
    (b":cTuple|0|", "Tuple", True),
    (b":cTuple|0|[int, str]", "Tuple", True),
    (b":cTuples|0|", "Tuple", False),
    (b":ca|0|.Tuple|0|", "Tuple", False),
    (b":cTuple|0|", ("List", "Tuple"), True),
    (b":cDict|0|", ("List", "Tuple"), False),
    (b":cTuple|0|", (), False),
    (b":dTuple|0|()", "Tuple", False),
    (b":n3", "Tuple", False),
    (b":pTuple", "Tuple", False),
    (b":tstr|0|: 'a'", "str", True),
    (b"Tuple|0|:", "Tuple", True),
])
def test_class_name_matches(ibytes, name, matches):
    assert meaning(ibytes).ClassNameMatches(name) is matches


def test_an_instance_record_matches_its_class_scope():
    assert meaning(b":i", scope="TypeVar|0|['T']").ClassNameMatches("TypeVar")
    assert not meaning(b":i", scope="TypeVar|0|['T']")._SingleClassNameMatches("Type")


@pytest.mark.parametrize("ibytes, name", [
    (b":pos.path", "os.path"), (b":fos", None), (b":f.. util", "..util"), (b":f. *", ".*"),
    (b":f.pkg mod", ".pkg.mod"), (b":fos path", "os.path"), (b":f. x", ".x"), (b":df|0|()", None)])
def test_import_name(ibytes, name):
    assert meaning(ibytes).GetImportName() == name


@pytest.mark.parametrize("ibytes, scope, name", [
    (b":tstr|0|:", "", "str|0|"), (b":tstr: 'x'", "", "str|0|"), (b":ta|0|.B:", "", "a|0|.B"),
    (b":i", "C|0|", "C|0|"), (b"C|0|:", "", "C|0|"), (b"C|0|", "", None), (b":cC|0|", "", None)])
def test_class_name_of_instance(ibytes, scope, name):
    assert meaning(ibytes, scope=scope).GetClassNameOfInstance() == name


@pytest.mark.parametrize("ibytes, name", [
    (b":cC|0|[Callable[(int), str]](Base)", "C|0|[Callable[(int), str]]"), (b":cC|0|", "C|0|"),
    (b":df|0|(a, b=(1, 2))->int", "f|0|"), (b":mA|0|.m|0|(self)", "A|0|.m|0|"), (b":i", None)])
def test_defined_scope_name(ibytes, name):
    assert meaning(ibytes).GetDefinedScopeName() == name


@pytest.mark.parametrize("ibytes, hint", [
    (b":yType[List[int]]", b"List[int]"), (b":y().Type[int]", b"int"), (b":yType[]", b""),
    (b":yType[int", None), (b":ytyping.Type[int]", None), (b":YType[str]", b"str"), (b":yint", None),
    (b":n1", None)])
def test_instance_hint_from_class_hint(ibytes, hint):
    m = meaning(ibytes)
    assert m.GetInstanceHintFromClassHint() == hint
    assert m.IsClassHint() is (hint is not None)


@pytest.mark.parametrize("ibytes, hint, plain", [
    (b":yList[int]", b"List[int]", None), (b":Yx", b"x", None), (b":!a + b", None, b"a + b"),
    (b"a.b", None, b"a.b"), (b":n1", None, None)])
def test_hint_and_plain_equivalent_bytes(ibytes, hint, plain):
    assert meaning(ibytes).GetTypeHintBytes() == hint
    assert meaning(ibytes).GetPlainEquivBytes() == plain


@pytest.mark.parametrize("ibytes, index", [(b":n12", 12), (b":n-1", -1), (b":nx", None), (b":g3", None)])
def test_set_index(ibytes, index):
    assert meaning(ibytes).UnpackSetInfo() == index


@pytest.mark.parametrize("ibytes, unpacked", [
    (b":@0 property", (0, b"property")), (b":@x foo", (None, b"foo")),
    (b":@1 deco(a, b)", (1, b"deco(a, b)")), (b":@1 deco('a b')", (1, b"deco('a b')")),
    (b":@1 a b", (None, None)), (b":@", (None, None)), (b":n1", (None, None))])
def test_decorator(ibytes, unpacked):
    assert meaning(ibytes).UnpackDecoratorInfo() == unpacked


@pytest.mark.parametrize("ibytes, scope, expected", [
    (b":mf|0|.C|0|.m|0|(self)", "f|0|.C|0|", ("f|0|.C", "m")),
    (b":cC|0|", "", ("", "C")),
    (b":i", "a|0|.C|0|", ("a", "C")),
    (b":M", "", ("", "")),
    (b"", "", ("", "")),
    (b":yType[a.B[int]]", "S|0|", ("S|0|", "a.B")),
    (b":n1", "", None), (b":pos", "", None), (b":@0 x", "", None),
])
def test_definition_place(stdlib_mgr, ibytes, scope, expected):
    place = meaning(ibytes, scope=scope).GetDefinitionFullyScoped()
    assert fields(place) == (None if expected is None else (HERE,) + expected)


def test_named_tuple_lives_only_in_the_typing_module(stdlib_mgr):
    typing = stdlib_mgr.fLocCache.GetTypingLoc()
    point = b":cNamedTuple|0|['Point',[('x',int)]]"
    assert meaning(point).GetNamedTupleName() is None
    assert meaning(b":cNamedTuple|0|", loc=typing).GetNamedTupleName() is None
    assert fields(meaning(point, loc=typing).GetNamedTupleName(stdlib_mgr.fLocCache)) == (typing, "S|0|", "Point")
    prefixed = b":cNamedTuple|0|[:u/p.py :sF|0| 'Point',[]]"
    assert fields(meaning(prefixed, loc=typing).GetDefinitionFullyScoped(loc_cache=stdlib_mgr.fLocCache)) == \
        (location.CreateFromUrl("file:/p.py"), "F|0|", "Point")
    assert meaning(b":cList|0|[int]", loc=typing).GetNamedTupleName() is None


def test_a_cache_of_another_type_is_refused(stdlib_mgr, monkeypatch):
    with pytest.raises(TypeError, match="zorezive.namefacts.CLocationCache"):
        meaning(b":cC|0|").GetNamedTupleName(object())
    monkeypatch.setattr(stdlib_mgr, "fLocCache", None)
    with pytest.raises(AttributeError):
        meaning(b":cC|0|").GetDefinitionFullyScoped()


@pytest.mark.parametrize("ibytes, names", [
    (b":yDict[str, List[int]]", ["str", "List[int]"]), (b":yType[List[int]]", ["int"]),
    (b":yList[]", None), (b":cC|0|", None), (b":cA|0|.C|0|[int,(str)]", ["int", "(str)"]),
    (b":tlist|0|[int]:", ["int"]), (b":n1", None)])
def test_fully_scoped_subscripts(ibytes, names):
    m = meaning(ibytes)
    subscripts = m.GetFullyScopedSubscripts()
    assert (None if subscripts is None else [fields(s) for s in subscripts]) == \
        (None if names is None else [(HERE, "S|0|", n) for n in names])
    assert m.HasSubscripts() is (names is not None)
