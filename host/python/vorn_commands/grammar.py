"""The grammar a project is read with: its Python version picks the 2.7 or
the 3.8 grammar, and lines whose syntax is newer than the grammar are told
apart from syntax errors."""
import sys

# The words a Python 2 line may use as keywords (print and exec among them).
PY27_KEYWORDS = ["and", "as", "assert", "break", "class", "continue", "def", "del", "elif", "else", "except",
                 "exec", "finally", "for", "from", "global", "if", "import", "in", "is", "lambda", "not", "or",
                 "pass", "print", "raise", "return", "try", "while", "with", "yield"]


def python_version(text):
    """X.Y as (X, Y, 0), X.Y.Z as (X, Y, Z); argparse reports the ValueError
    as a usage error."""
    parts = text.split(".")
    if len(parts) not in (2, 3) or not all(part.isdigit() for part in parts) or parts[0] not in ("2", "3"):
        raise ValueError(text)
    return tuple(int(part) for part in parts) + (0,) * (3 - len(parts))


python_version.__name__ = "Python version (X.Y)"


def add_python_option(parser):
    here = "%d.%d" % sys.version_info[:2]
    # The default is the interpreter at hand as it is, its micro version
    # included: stub-conditions asks the stubs' conditions of it.
    parser.add_argument("--python", metavar="X.Y", type=python_version, default=tuple(sys.version_info[:3]),
                        help="the project's Python version: 2.x is read with the 2.7 grammar, 3.x with the 3.8 "
                             "grammar (default: %s, the interpreter at hand)" % here)


def grammar_arguments(version, print_function=False):
    """(version triple, grammar, keywords, whether the grammar is Python 3's)
    for treeprobe's parser and analyzer. print_function: for a Python 2 file
    that imports it from __future__, where "print" is a name (a grammar
    keyword left out of the keywords is read as a name)."""
    from zorezive import treeprobe as tp
    if version[0] == 2:
        keywords = [word for word in PY27_KEYWORDS if not (print_function and word == "print")]
        return (2, 7, 18), tp.kPy2DefaultGrammar, keywords, False
    return (3, 8, 0), tp.kPy3DefaultGrammar, None, True


def _is_string(tok):
    return tok.lstrip("uUbBrR")[:1] in ("'", '"')


def _statements(logicals):
    """The code tokens of each simple statement of the logical lines, in
    order: lines split at their semicolons, comments and continuation
    backslashes left out."""
    for line in logicals:
        statement = []
        for tok in line.fToks:
            if tok.startswith("#") or tok == "\\":
                continue
            if tok == ";":
                yield statement
                statement = []
            else:
                statement.append(tok)
        yield statement


def _future_names(code):
    """The features a "from __future__ import ..." statement names, or None
    for any other statement."""
    if code[:3] != ["from", "__future__", "import"]:
        return None
    return {tok for before, tok in zip(code[2:], code[3:]) if before in ("import", "(", ",")}


def imports_print_function(logicals):
    """Whether a file (its logical lines) imports print_function from
    __future__ as Python 2 takes future imports: in the statements that open
    the file, where one string (the docstring) may stand among them; the
    first other statement ends them."""
    docstring = False
    for code in _statements(logicals):
        if not code:
            continue
        names = _future_names(code)
        if names is not None:
            if "print_function" in names:
                return True
            continue
        if docstring or not all(_is_string(tok) for tok in code):
            return False
        docstring = True
    return False


class GrammarParsers:
    """The parser (or analyzer) each file of a project is read with:
    make(*grammar_arguments(...)) for the project's version, and for Python 2
    files that import print_function a second one, made the first time such a
    file comes."""

    def __init__(self, version, make):
        self.version = version
        self._make = make
        self.plain = make(*grammar_arguments(version))
        self._print_function = None

    def for_file(self, logicals):
        if self.version[0] != 2 or not imports_print_function(logicals):
            return self.plain
        if self._print_function is None:
            self._print_function = self._make(*grammar_arguments(self.version, print_function=True))
        return self._print_function


def grammar_name(version):
    return "2.7" if version[0] == 2 else "3.8"


def newer_syntax(toks, version):
    """The kind of syntax newer than the grammar a line that does not parse
    uses, or None for a plain syntax error. Told from its tokens: the
    interpreter at hand may be too old to read the line either."""
    if version[0] == 2:
        return None
    code = [tok for tok in toks if not tok.startswith("#") and tok != "\\"]
    if not code:
        return None
    first = code[0]
    if first == "type" and len(code) > 2 and code[1].isidentifier() and code[2] in ("=", "["):
        return "type statement (3.12)"
    if first in ("class", "def") or (first == "async" and code[1:2] == ["def"]):
        name_at = 2 if first == "async" else 1
        if len(code) > name_at + 1 and code[name_at + 1] == "[":
            return "type parameters (3.12)"
    if first == "except" and code[1:2] == ["*"]:
        return "except* (3.11)"
    if first in ("with", "async") and "(" in code[:3] and code[-1] == ":":
        return "parenthesized context managers (3.10)"
    if any(_newer_fstring(tok) for tok in code):
        return "f-string (3.12)"
    if first in ("@",) and len(code) > 1:
        return "decorator expression (3.9)"
    return None


def _newer_fstring(tok):
    """Whether a token is (the start or end of) an f-string that only 3.12
    reads: one that reuses its quotes inside a field, which older tokenizers
    cut into pieces with open braces, or a field holding a backslash."""
    quote_at = next((i for i, c in enumerate(tok) if c in "'\""), -1)
    if quote_at < 0:
        return False
    prefix = tok[:quote_at].lower()
    if "f" not in prefix:
        return False
    depth = 0
    at = quote_at
    in_field_backslash = False
    while at < len(tok):
        c = tok[at]
        if c in "{}" and tok[at + 1:at + 2] == c and depth == 0:
            at += 2
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        elif c == "\\" and depth > 0:
            in_field_backslash = True
        at += 1
    return depth != 0 or in_field_backslash


class SyntaxTally:
    """The lines that do not parse: syntax errors, and lines of syntax newer
    than the grammar by kind, each kind with its first example."""

    def __init__(self, version):
        self.version = version
        self.errors = []
        self.newer = {}  # kind -> [count, example]

    def add(self, where, toks, what):
        kind = newer_syntax(toks, self.version)
        if kind is None:
            self.errors.append(where + (what,))
        else:
            entry = self.newer.setdefault(kind, [0, where])
            entry[0] += 1

    def newer_count(self):
        return sum(count for count, _ in self.newer.values())

    def summary(self):
        return "syntax errors %d, lines of syntax newer than the %s grammar %d" % (
            len(self.errors), grammar_name(self.version), self.newer_count())

    def newer_lines(self, show):
        """One line a kind: its count and first example."""
        return ["  newer syntax, %s: %d, e.g. %s" % (kind, count, show(example))
                for kind, (count, example) in sorted(self.newer.items())]
