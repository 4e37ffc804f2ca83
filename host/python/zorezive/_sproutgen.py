"""The table builder of zorezive.sprout: reads a grammar file in pgen notation
and makes the grammar object whose tables the native parser runs on.

It is the standard library's pgen generator with one change: every token
label of the grammar gets its number from the caller's token numbering
(tok_number2name), never from the standard library's own. An operator is
numbered by its token name ("->" is RARROW), so two operators with different
names never share a number even where a given operator table merges them; an
operator whose name the numbering lacks (the tokenizer never produces it) has
no number, and a grammar that uses it is refused."""
import warnings

with warnings.catch_warnings():
    # The package announces its own removal; the generator is all we use of it.
    warnings.simplefilter("ignore", DeprecationWarning)
    warnings.simplefilter("ignore", PendingDeprecationWarning)
    from lib2to3.pgen2 import grammar as _std_grammar
    from lib2to3.pgen2 import pgen as _std_pgen


def _StandardOperatorNames():
    """Operator text -> token name, as the standard library names them."""
    names = {}
    for line in _std_grammar.opmap_raw.splitlines():
        if line.split():
            text, name = line.split()
            names[text] = name
    return names


_kStandardOperatorNames = _StandardOperatorNames()


def OperatorNumbers(tok_number2name, op_text2number):
    """Operator text -> token number in the numbering tok_number2name gives.

    Operators the standard library names take the number of their name, or
    none when the numbering lacks the name; op_text2number adds the operators
    it does not name ("..." for one)."""
    number_for_name = {name: number for number, name in tok_number2name.items()}
    numbers = {}
    for text, name in _kStandardOperatorNames.items():
        if name in number_for_name:
            numbers[text] = number_for_name[name]
    for text, number in op_text2number.items():
        if text not in _kStandardOperatorNames:
            numbers[text] = number
    return numbers


class ParserGenerator(_std_pgen.ParserGenerator):
    """ParserGenerator(filename, tok_number2name=..., op_text2number=...):
    make_grammar() gives the grammar object of the file; its first rule is the
    start rule and rules are numbered from 256 in name order."""

    def __init__(self, filename, tok_number2name, op_text2number):
        self._fTokenNumbers = {name: number for number, name in tok_number2name.items()}
        self.opmap = OperatorNumbers(tok_number2name, op_text2number)
        self._fFilename = filename
        super().__init__(filename)

    def make_label(self, c, label):
        """The label index for one grammar item: a rule name, a token name, a
        quoted keyword or a quoted operator."""
        if label in c.symbol2number:
            return self._Label(c, c.symbol2label, label, (c.symbol2number[label], None))
        if label[0].isalpha():
            if label not in self._fTokenNumbers:
                raise ValueError("%s: unknown token name %r" % (self._fFilename, label))
            number = self._fTokenNumbers[label]
            return self._Label(c, c.tokens, number, (number, None))
        if len(label) < 3 or label[0] not in "'\"" or label[-1] != label[0]:
            raise ValueError("%s: bad grammar item %r" % (self._fFilename, label))
        text = label[1:-1]
        if text[0].isalpha():
            return self._Label(c, c.keywords, text, (self._fTokenNumbers["NAME"], text))
        if text not in self.opmap:
            raise ValueError("%s: operator %r has no token number" % (self._fFilename, text))
        number = self.opmap[text]
        return self._Label(c, c.tokens, number, (number, None))

    @staticmethod
    def _Label(c, index, key, entry):
        """The label of key in index, appending entry as a new label the first time."""
        if key not in index:
            index[key] = len(c.labels)
            c.labels.append(entry)
        return index[key]
