"""Parses every logical line of the Python files under a folder with one of
the grammars and prints the outcome as JSON: the number of files and lines
and every line that failed (file, first line number, token texts, text,
error). Run as a child process by test_stdlib_lines.py; arguments: grammar
version ("3.8" or "2.7") and folder."""
import io
import json
import os
import sys
import tokenize

import config
import linefeed
from conftest import make_grammar
from zorezive import sprout
from zorezive.utils import GetLogicalsFromText


def SourceFiles(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "__pycache__"))
        for name in sorted(files):
            if name.endswith(".py"):
                yield os.path.join(folder, name)


def ReadSource(path):
    """The decoded text, or None when it cannot be decoded."""
    with open(path, "rb") as f:
        raw = f.read()
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
        return raw.decode(encoding).lstrip("\ufeff")
    except (SyntaxError, UnicodeDecodeError, LookupError):
        return None


def IsCode(toks):
    return any(not (tok.startswith("#") or tok == "\\") for tok in toks)


def main(version, root):
    py3 = version != "2.7"
    grammar = make_grammar(config.GetVornFilename("resources/pgen-grammars/Python-Grammar-" + version))
    parser = sprout.CreateParser(grammar, sprout.NodeConverter(), True)
    start = grammar.symbol2number["file_input"]
    result = {"files": 0, "unreadable": [], "lines": 0, "failures": []}
    for path in SourceFiles(root):
        text = ReadSource(path)
        if text is None:
            result["unreadable"].append(path)
            continue
        result["files"] += 1
        for line in GetLogicalsFromText(text):
            if not IsCode(line.fToks):
                continue
            result["lines"] += 1
            fed = linefeed.FeedLine(line.fToks, line.fPositions, py3_grammar=py3, async_keywords=py3)
            try:
                linefeed.ParseFed(parser, start, fed)
            except sprout.ParseError as error:
                result["failures"].append([path, line.fFirstLine, list(line.fToks), line.fLineText, str(error)])
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
