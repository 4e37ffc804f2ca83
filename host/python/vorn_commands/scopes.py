"""The scope change finder at work: every logical line of a project named
with its scope, the bodies of the scopes found, and two sample edits per
file (a line changed in a def body, a same-named def put in before a def)
with the scopes each reports and its time against naming the whole file."""
import collections
import os

from vorn_commands import ProjectFiles, command


def _names(lines):
    return [(line.fScopeName, line.fLocalScopeName) for line in lines]


def _sample_edits(lines, stanza):
    """(label, first row, end row, new rows) of the two sample edits, where
    the file has a place for them."""
    middle = len(lines) // 2
    order = list(range(middle, len(lines))) + list(range(middle))
    edits = []
    body_line = next((lines[i] for i in order if lines[i].fScopeName and lines[i].fLineCount == 1
                      and lines[i].fType in (stanza.kAssignment, stanza.kReturn, stanza.kPass)), None)
    if body_line is not None:
        row = body_line.fFirstLine - 1
        edits.append(("line", row, row + 1, [" " * body_line.fIndentLevel + "changed = 1\n"]))
    def_line = next((lines[i] for i in order if lines[i].fType == stanza.kFunctionDef
                     and lines[i].fIndentLevel == 0 and lines[i].fLocalScopeName), None)
    if def_line is not None:
        name = def_line.fLocalScopeName.split("|")[0]
        row = def_line.fFirstLine - 1
        edits.append(("def", row, row, ["def %s(): pass\n" % name]))
    return edits


def _show(changes):
    return "; ".join("%s %s" % (label, sorted(names)[:4] + (["..."] if len(names) > 4 else []))
                     for label, names in zip(("content", "classes", "defs"), changes) if names)


@command
def scope_changes(args):
    """Finds the scopes an edit changes, against naming the whole file. Names
    every logical line of the project's .py files with its scope, finds the
    scopes' bodies, and makes two sample edits per file: each
    edit's changed scopes, its time against naming the whole file again, and
    whether its names agree with naming the whole edited file."""
    from zorezive import stanza
    from zorezive.logicalcache import CLogicalLineCache, SplitLogicals
    from zorezive.nestblockstore import CChangeFinder, CNestBlockStore

    files = lines_named = classes = defs = 0
    whole_time = 0.0
    largest = (0, "", "")
    deepest = (0, "", "")
    edit_times = collections.defaultdict(list)
    whole_times = collections.defaultdict(list)
    reported = collections.defaultdict(list)
    disagree = []
    examples = {}
    biggest = (0, "", 0.0, 0.0)  # logical lines, file, a line's edit time, the whole pass's
    project = ProjectFiles(args.project)
    for path, text in project.texts():
        files += 1
        rel = os.path.relpath(path, args.project)
        cache = CLogicalLineCache(text)
        lines = cache.fLogicals
        whole_time += cache.fLastFindTime
        lines_named += len(lines)
        _, class_names, def_names = cache.fLastChanges
        classes += len(class_names)
        defs += len(def_names)
        store = CNestBlockStore(lines)
        for scope in sorted(class_names | def_names):  # ties go the same way in every run
            body = store.GetBodyOfScope(scope)
            if len(body) > largest[0]:
                largest = (len(body), scope, rel)
            depth = scope.count(".") + 1
            if depth > deepest[0]:
                deepest = (depth, scope, rel)
        store.destroy()
        whole = cache.fLastFindTime
        for label, first, end, rows in _sample_edits(lines, stanza):
            _, _, changes = cache.Edit(first, end, rows)
            edit_times[label].append(cache.fLastFindTime)
            whole_times[label].append(whole)
            reported[label].append(sum(len(names) for names in changes))
            fresh = SplitLogicals(cache.GetText())
            CChangeFinder(fresh).FindChanges(list(fresh), [])
            if _names(cache.fLogicals) != _names(fresh):
                disagree.append((rel, label, first + 1))
            examples.setdefault(label, (rel, first + 1, rows[0].strip(), changes))
            if label == "line" and len(lines) > biggest[0]:
                biggest = (len(lines), rel, cache.fLastFindTime, whole)
        cache.destroy()

    print("files %d, skipped %d: %d logical lines named, %d classes and %d defs found in %.1f ms" % (
        files, project.skipped, lines_named, classes, defs, whole_time * 1e3))
    if largest[0]:
        print("largest body: %s in %s (%d lines); deepest scope: %s in %s (%d parts)" % (
            largest[1], largest[2], largest[0], deepest[1], deepest[2], deepest[0]))
    for label, what in (("line", "a line changed in a body"), ("def", "a same-named def put in before a def")):
        times = edit_times[label]
        if not times:
            continue
        mean, mean_whole = sum(times) / len(times), sum(whole_times[label]) / len(times)
        print("%s: %d edits, %.1f scopes reported on average, %.1f us each against %.1f us to name the "
              "whole file (ratio %.3f)" % (what, len(times), sum(reported[label]) / len(times), mean * 1e6,
                                           mean_whole * 1e6, mean / mean_whole if mean_whole else 0.0))
        rel, row, source, changes = examples[label]
        print("  e.g. %s:%d %r: %s" % (rel, row, source, _show(changes)))
    if biggest[0]:
        print("in the largest file, %s (%d logical lines): a line changed in %.1f us, the whole file named in "
              "%.1f us" % (biggest[1], biggest[0], biggest[2] * 1e6, biggest[3] * 1e6))
    edits = sum(len(times) for times in edit_times.values())
    if disagree:
        print("names after %d of %d edits differ from naming the whole file:" % (len(disagree), edits))
        for rel, label, row in disagree[:5]:
            print("  %s:%d (%s)" % (rel, row, label))
    else:
        print("names after every edit (%d) agree with naming the whole edited file" % edits)
    return 1 if disagree else 0
