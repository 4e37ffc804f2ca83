"""Splits every f-string token of the Python files under a folder with
CEmbeddedCodeOps and compares the names its expression parts use with the
names that ast finds in the same token, then looks for the code of every
logical line that holds an f-string, a type comment or an annotation
string. Prints the outcome as JSON. Run as a child process by
test_embedded_stdlib.py; argument: the folder."""
import ast
import json
import os
import sys

from library_lines import ReadableFiles
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText

ERROR_PREFIX = "<errortoken> "


def NamesInCode(text):
    """The names an expression loads or binds, by ast; None when it is no expression."""
    try:
        tree = ast.parse("(" + text + "\n)", mode="eval")
    except SyntaxError:
        return None
    return {node.id for node in ast.walk(tree) if isinstance(node, ast.Name)}


def AstFacts(token):
    """The names and the number of replacement fields of an f-string token as
    this interpreter reads it; None for a token it does not take whole."""
    try:
        tree = ast.parse(token, mode="eval")
    except SyntaxError:
        return None
    names = {node.id for node in ast.walk(tree) if isinstance(node, ast.Name)}
    fields = sum(isinstance(node, ast.FormattedValue) for node in ast.walk(tree))
    return names, fields


def CompareToken(ops, token, where, result):
    facts = AstFacts(token)
    # Every token is split, whether or not this interpreter reads it whole.
    parts = ops.GetExpressionPartList(token)
    if facts is None:
        result["not_whole"].append([where, token])
        return
    result["fstrings"] += 1
    # A part whose text makes several logical lines comes once per line.
    fields = {(p.pos_info.lineno, p.pos_info.utf8_col, p.text) for p in parts}
    names = set()
    for _, _, text in fields:
        found = NamesInCode(text)
        if found is None:
            result["mismatches"].append([where, token, "not an expression: " + text])
            return
        names |= found
    ast_names, ast_fields = facts
    if names != ast_names or len(fields) != ast_fields:
        result["mismatches"].append([where, token, "names %s vs %s, fields %d vs %d" % (
            sorted(names), sorted(ast_names), len(fields), ast_fields)])
    result["fields"] += len(fields)


def main(root):
    ops = tp.CEmbeddedCodeOps()
    result = {"files": 0, "fstrings": 0, "fields": 0, "lines_with_code": 0, "code_parts": 0, "not_whole": [],
              "mismatches": []}
    for path, text in ReadableFiles(root):
        result["files"] += 1
        for line in GetLogicalsFromText(text):
            for token in line.fToks:
                if token.startswith(ERROR_PREFIX):
                    token = token[len(ERROR_PREFIX):]
                if ops.IsFString(token):
                    CompareToken(ops, token, "%s:%d" % (os.path.relpath(path, root), line.fFirstLine), result)
            parts = ops.GetExpressionsInLogical(line)
            if parts:
                result["lines_with_code"] += 1
                result["code_parts"] += len(parts)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
