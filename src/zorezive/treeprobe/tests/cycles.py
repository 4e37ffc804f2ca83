"""Reference cycles through each collectable class of zorezive.treeprobe,
one maker per object field a script can reach (see
src/common/tests/test_every_module.py). Each maker builds a cycle that
holds the canary and keeps no reference to it."""
import types

from vorntest import treeprobeprobe as probe
from zorezive import treeprobe as tp

NAME, RULE = 1, 256
VERSION = (3, 9, 0)


def small_factory(classes=None, keywords=None):
    """A factory over a grammar of one rule (number 256)."""
    classes = classes if classes is not None else [tp.CNode] * (RULE + 1)
    grammar = types.SimpleNamespace(number2symbol={RULE: "rule"})
    return tp.CNodeFactory(grammar, classes, keywords, {}, {})


class Node(tp.CNode):
    """A node with a dict, to close a cycle through a native field."""


# ---- node kinds and nodes ----

def kind_through_its_class(canary):
    holder = [canary]
    holder.append(tp.CNodeClassInfo(holder, 1, None))


def kind_through_its_free_list(canary):
    info = tp.CNodeClassInfo(canary, 1, None)
    tp.FinishedWithNode(tp.CNode(info))  # info.fFirstFree -> node, node.fClsInfo -> info


def node_through_its_kind(cls):
    def make(canary):
        holder = [canary]
        holder.append(cls(tp.CNodeClassInfo(holder, 1, None)))
    make.__name__ = f"{cls.__name__}_through_its_kind"
    return make


def node_through_its_children(canary):
    factory = small_factory()
    children = [probe.convert(factory, NAME, "x", canary, None), probe.convert(factory, NAME, "y", 1, None)]
    children.append(probe.convert(factory, RULE, None, 0, children))


def node_through_its_context(canary):
    context = [canary]
    context.append(probe.convert(small_factory(), NAME, "x", context, None))


def node_through_the_next_free(canary):
    info = tp.CNodeClassInfo([canary], 1, None)
    first, second = tp.CNode(info), tp.CNode(info)
    tp.FinishedWithNode(first)
    tp.FinishedWithNode(second)  # info -> second -> first (fNextFree) -> info


NODE_CLASSES = sorted((cls for cls in vars(tp).values() if isinstance(cls, type) and issubclass(cls, tp.CNode)),
                      key=lambda cls: cls.__name__)


# ---- the factory ----

def factory_through_its_keywords(canary):
    keywords = {"if": canary}
    keywords["factory"] = small_factory(keywords=keywords)


def factory_through_its_operators(canary):
    factory = small_factory()
    factory._fOperatorStrToNumber["x"] = (factory, canary)


def factory_through_its_kinds(canary):
    holder = [canary]
    holder.append(small_factory(classes=[holder]))


# ---- the parser driver and the match/case parser ----

class Parser(tp.CPGenParserImpl):
    pass


class VersionTriple(tuple):
    pass


def parser_through_its_version(canary):
    version = VersionTriple(VERSION)
    version.parser = tp.CPGenParserImpl(version)
    version.canary = canary


def parser_through_its_own_parsers(canary):
    # The grammar parser's converter and the match/case parser's driver are
    # the driver itself.
    Parser(VERSION).canary = canary


def match_case_through_its_driver(canary):
    parser = Parser(VERSION)
    parser.match_case = tp.CMatchCaseStatementParser(parser)
    parser.canary = canary


# ---- records ----

def arg_info_through(field):
    def make(canary):
        info = tp.CArgInfo()
        node = Node()
        node.info, node.canary = info, canary
        setattr(info, field, node)
    make.__name__ = f"arg_info_through_its_{field}"
    return make


def part_through(position):
    def make(canary):
        holder = [canary]
        fields = [1, "x", None]
        fields[position] = holder
        holder.append(tp.CEmbeddedCodePart(*fields))
    make.__name__ = f"part_through_field_{position}"
    return make


# ---- walkers and the analyzer ----

class EmbeddedCodeOps(tp.CEmbeddedCodeOps):
    pass


class NodeWalker(tp.CNodeWalker):
    pass


def analyzer_through_its_embedded_code_ops(canary):
    ops = EmbeddedCodeOps()
    ops.analyzer = tp.CPGenAnalyzerImpl(VERSION, embedded_code_ops=ops)
    ops.canary = canary


def embedded_code_ops_through_its_dict(canary):
    # Its one object field holds a driver it makes itself.
    ops = EmbeddedCodeOps()
    ops.me, ops.canary = ops, canary


def dispatch_walker_through_its_table(canary):
    table = {"canary": canary}
    table["walker"] = tp.CDispatchWalker(table)


def hint_walker_through_its_node_walker(canary):
    general = NodeWalker(VERSION)
    general.hints = tp.CTypeHintWalker(VERSION, tp.kPy3DefaultGrammar, general)
    general.canary = canary


def node_walker_through_its_dict(canary):
    # No field of a node walker holds a script's object between walks.
    walker = NodeWalker(VERSION)
    walker.me, walker.canary = walker, canary


CYCLES = {
    "zorezive.treeprobe.CNodeClassInfo": [kind_through_its_class, kind_through_its_free_list],
    **{f"zorezive.treeprobe.{cls.__name__}": [node_through_its_kind(cls)] for cls in NODE_CLASSES},
    "zorezive.treeprobe.CNodeFactory": [factory_through_its_keywords, factory_through_its_operators,
                                        factory_through_its_kinds],
    "zorezive.treeprobe.CPGenParserImpl": [parser_through_its_version, parser_through_its_own_parsers],
    "zorezive.treeprobe.CMatchCaseStatementParser": [match_case_through_its_driver],
    "zorezive.treeprobe.CArgInfo": [arg_info_through("name"), arg_info_through("value"),
                                    arg_info_through("type_expr")],
    "zorezive.treeprobe.CEmbeddedCodePart": [part_through(0), part_through(1), part_through(2)],
    "zorezive.treeprobe.CEmbeddedCodeOps": [embedded_code_ops_through_its_dict],
    "zorezive.treeprobe.CPGenAnalyzerImpl": [analyzer_through_its_embedded_code_ops],
    "zorezive.treeprobe.CDispatchWalker": [dispatch_walker_through_its_table],
    "zorezive.treeprobe.CTypeHintWalker": [hint_walker_through_its_node_walker],
    "zorezive.treeprobe.CNodeWalker": [node_walker_through_its_dict],
}
CYCLES["zorezive.treeprobe.CNode"] += [node_through_its_children, node_through_its_context,
                                       node_through_the_next_free]
