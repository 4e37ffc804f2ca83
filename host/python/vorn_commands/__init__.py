"""Commands of the main job, one module per area of the system."""
import ast
import io
import os
import stat
import sys
import time
import tokenize

COMMANDS = {}
# The module of this package that defines each command: running one command
# imports its own module, not every module of the package (a start then
# costs less). The main job's tests hold it to what the modules register.
COMMAND_MODULES = {
    "analyze": "analyze", "bodies": "bodies", "class-details": "classdetails", "complete": "complete",
    "debug": "debug", "derive": "derive", "embedded-code": "embedded", "engine-records": "engine",
    "file-cache": "signals", "index": "index", "infer": "infer", "lexfeed-tokens": "lexfeed",
    "location-cache": "loccache", "lookup": "lookup", "overloads": "overloads", "parse": "parse",
    "poll": "files", "qt-idle": "qtidle", "queue": "scanqueue", "record-cache": "recordcache",
    "records": "records", "scan": "scan", "scope-changes": "scopes", "scope-names": "namefacts",
    "statements": "statements", "stub-conditions": "conditions", "text-measures": "textkit",
    "tokenize-files": "text", "type-hints": "hints", "values": "values",
}
# What the progress line names: the command running.
RUNNING = {"name": "", "start": time.perf_counter()}


def program_name():
    """The main job's name as the user runs it (the launcher script passes it on)."""
    return os.environ.get("VORN_MAIN_NAME") or "scripts/main"


def say_error(text, name=None):
    """Tells, in one line on standard error, why a command (name, else the
    one running) cannot do what it was asked: the line begins with the
    command as the user ran it ("scripts/main values: ...")."""
    sys.stdout.flush()
    print("%s %s: %s" % (program_name(), name or RUNNING["name"] or "index", text), file=sys.stderr)


def command(fn):
    """Registers fn(args) -> exit status under its name (underscores become dashes).
    A command whose PROJECT may be one file whose bytes are no Python
    source (it measures or lists files, it reads no source) says so with
    fn.reads_any_bytes = True."""
    COMMANDS[fn.__name__.replace("_", "-")] = fn
    return fn


def has_code(line):
    """Whether a logical line holds code: a token other than a comment or a
    continuation backslash."""
    return any(not (tok.startswith("#") or tok == "\\") for tok in line.fToks)


def standard_library():
    """The folder of the standard library of the interpreter at hand, links
    resolved: the launcher's interpreter has its home inside the build, and
    its library is a link to the one the interpreter reports on its path,
    where the analysis finds the standard modules."""
    import sysconfig
    return os.path.realpath(sysconfig.get_paths()["stdlib"])


def python_files(root, suffixes=(".py",), unreadable=None, left_out=None):
    """The files under root whose names end in one of suffixes, in a stable
    order; root itself when it is a file (whatever its name: the user named
    it). A folder that cannot be listed is passed over: unreadable, when
    given, is called with the OSError that names it. So is an entry named
    like a source file that is no regular file (a pipe, a device, a link to
    nothing or to itself): left_out, when given, is called with its path
    and the reason (text)."""
    if os.path.isfile(root):
        yield root
        return
    for folder, dirs, files in os.walk(root, onerror=unreadable):
        dirs[:] = sorted(d for d in dirs if d not in ("__pycache__", "site-packages"))
        for name in sorted(files):
            if not name.endswith(suffixes):
                continue
            path = os.path.join(folder, name)
            problem = _entry_problem(path)
            if problem is None:
                yield path
            elif left_out is not None:
                left_out(path, problem)


def _entry_problem(path):
    """Why the folder entry at path is no regular file to read (text), or
    None. os.walk lists what is not a folder among the files: a dangling
    link among them."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return "a link to nothing"
    except OSError as exc:
        return exc.strerror or str(exc)
    return None if stat.S_ISREG(st.st_mode) else "not a regular file"


def read_file(path):
    """The bytes of a regular file; OSError for anything else (a pipe or a
    device named like a source file is never opened to wait or read without
    end) and when it cannot be read. Every command reads files through it."""
    from zorezive import utils
    return utils.ReadRegularFile(path)


def _kind_problem(path):
    """Why path is not a regular file (text), or None."""
    if os.path.isdir(path):
        return "is a folder"
    if not os.path.exists(path):
        return "no such file"
    if not os.path.isfile(path):
        return "not a regular file"
    return None


def read_problem(path):
    """Why the regular file or the folder at path cannot be read (text), or
    None: what a command would otherwise take for an empty file or folder."""
    try:
        if os.path.isdir(path):
            with os.scandir(path):
                pass
        else:
            from zorezive import utils
            # Opened without blocking: a pipe put in the file's place is
            # never waited on.
            os.close(utils.OpenRegularFile(path))
    except OSError as exc:
        return "cannot be read: %s" % (exc.strerror or exc)
    return None


def file_problem(path):
    """Why a command cannot read the one file it was given (text), or None
    when it is a regular file it can read."""
    return _kind_problem(path) or read_problem(path)


# The names of the files read as Python source.
kSourceSuffixes = (".py", ".pyi")


def source_problem(path):
    """Why a command cannot take the one file it was given as Python source
    (text), or None: file_problem's reasons, or a name that does not end in
    .py or .pyi (notes, data: a folder's other files are skipped alike)."""
    problem = _kind_problem(path)
    if problem is None and not path.endswith(kSourceSuffixes):
        problem = "not Python source (a .py or .pyi file)"
    return problem or read_problem(path)


def project_problem(path, as_source=True):
    """Why a command cannot take path as its PROJECT (text), or None: a
    folder that cannot be read or holds no .py file, or a file that is no
    Python source (python_source_problem; source_problem alone for a
    command that reads any bytes, as_source false)."""
    if not os.path.exists(path):
        return "no such project folder or file"
    if not os.path.isdir(path):
        return python_source_problem(path) if as_source else source_problem(path)
    problem = read_problem(path)
    if problem is None and not any(python_files(path)):
        problem = "holds no .py files"
    return problem


def python_source_problem(path):
    """Why a command that reads one file cannot take it as Python source
    (text), or None: source_problem's reasons, bytes that do not decode in
    the encoding the file declares, or a NUL among them, which the
    interpreter refuses in source as well (the analysis would read the text
    around it and answer as if the file were whole)."""
    problem = source_problem(path)
    if problem is not None:
        return problem
    try:
        raw = read_file(path)
        encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
        text = raw.decode(encoding)
    except OSError as exc:
        return "cannot be read: %s" % (exc.strerror or exc)
    except (SyntaxError, UnicodeDecodeError, LookupError):
        return "not Python source (a .py or .pyi file that can be read and decoded)"
    if "\0" in text:
        return "not Python source (it holds NUL bytes)"
    return None


def given_name(path):
    """A file or folder name as the user gave it, for a message: an empty
    one shown as ''."""
    return path or "''"


def source_file(given):
    """(absolute path, None) of the one file a command reads as Python
    source, named as the user gave it; or (None, the text of the line that
    says why the command cannot take it). The checks come first: a
    relative name in a current folder that was removed names no file, and
    cannot be made absolute."""
    problem = python_source_problem(given)
    if problem is None:
        try:
            return os.path.abspath(given), None
        except OSError as exc:
            problem = "cannot be read: %s" % (exc.strerror or exc)
    return None, "%s: %s" % (given_name(given), problem)


# What ast.parse raises for a text it cannot take: bad syntax, NUL bytes, and
# nesting deeper than its parser or compiler allows.
kAstRefusals = (SyntaxError, ValueError, MemoryError, RecursionError)

class ProjectFiles:
    """The .py files of a project. One that cannot be read (or that a command
    cannot decode) is skipped: a line on standard error names it, and
    `skipped` counts it for the command's summary."""

    def __init__(self, root):
        self.root = root
        self.skipped = 0
        # Files the running interpreter's ast cannot parse (Python 2 code,
        # syntax newer than the interpreter): counted, with the first one.
        self.not_by_ast = 0
        self.first_not_by_ast = None
        self.ast_seconds = 0.0

    def skip(self, path, reason):
        self.skipped += 1
        self._say_skipped(path, reason)

    def skip_folder(self, error):
        """A folder of the project that cannot be listed (error: the
        OSError): named, its files left out."""
        self._say_skipped(error.filename, "cannot be read: %s" % (error.strerror or error))

    @staticmethod
    def _say_skipped(path, reason):
        sys.stdout.flush()
        print("skipped %s: %s" % (path, reason), file=sys.stderr)

    def read(self, path):
        """The file's bytes, or None when it cannot be read (or is not a
        regular file)."""
        try:
            return read_file(path)
        except OSError as exc:
            self.skip(path, exc.strerror or exc)
            return None

    def decode(self, path, raw):
        """The file's text in the encoding it declares, without a byte-order
        mark, or None when it cannot be decoded (skipped)."""
        try:
            encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
            return raw.decode(encoding).lstrip("\ufeff")
        except (SyntaxError, UnicodeDecodeError, LookupError) as exc:
            self.skip(path, "cannot be decoded: %s" % exc)
            return None

    def parse(self, path, raw):
        """(text, syntax tree) of the file, or None when it cannot be decoded
        (skipped) or ast cannot parse it (counted in not_by_ast, told once by
        ast_note)."""
        text = self.decode(path, raw)
        if text is None:
            return None
        began = time.perf_counter()
        try:
            return text, ast.parse(text)
        except kAstRefusals as exc:
            self.beyond_ast(path, exc)
            return None
        finally:
            self.ast_seconds += time.perf_counter() - began

    def beyond_ast(self, path, exc):
        """Counts a file ast cannot parse (exc its error), the first kept as
        the example."""
        self.not_by_ast += 1
        if self.first_not_by_ast is None:
            line = getattr(exc, "lineno", None)
            self.first_not_by_ast = "%s%s: %s" % (relative(path, self.root), ":%d" % line if line else "",
                                                  getattr(exc, "msg", None) or exc)

    def ast_note(self, what):
        """One line on the files ast cannot parse, or None when there are none."""
        if not self.not_by_ast:
            return None
        return "ast of Python %d.%d cannot parse %d files: %s left out (e.g. %s)" % (
            sys.version_info[0], sys.version_info[1], self.not_by_ast, what, shown(self.first_not_by_ast, 100))

    def paths(self):
        return Progress(list(python_files(self.root, unreadable=self.skip_folder, left_out=self.skip)))

    def __iter__(self):
        """(path, bytes) of each file that can be read."""
        for path in self.paths():
            data = self.read(path)
            if data is not None:
                yield path, data

    def texts(self):
        """(path, text) of each file that can be read and decoded."""
        for path, raw in self:
            text = self.decode(path, raw)
            if text is not None:
                yield path, text


def printable(text):
    """Text as it can be printed: undecodable bytes (a file name's) escaped."""
    return text.encode("utf-8", "backslashreplace").decode("utf-8")


def shown(text, limit=80):
    """Source text for the terminal: control characters escaped, cut to
    limit characters with "..." at the cut."""
    text = "".join(c if c.isprintable() else c.encode("unicode_escape").decode("ascii") for c in text.strip())
    return text if len(text) <= limit else text[:limit - 3] + "..."


def meaning_display(single, loc_cache):
    """(text, location) of one meaning, as a user reads it: its kind and the
    name the environment shows for it ("instance tuple[int, str]", "class
    A", "def A.m", "module json.decoder"), and the file that holds what it
    names (a named tuple's is the file of its definition, not the typing
    module's). A meaning whose name cannot be formed is shown in its stored
    form with a note: one odd meaning never fails a query."""
    if single.IsModule():
        return ("module %s" % (loc_cache.GetImportNameForLoc(single.loc) or "")).rstrip(), single.loc
    kind = _kind_word(single)
    try:
        scoped, code = single.disable_GetDisplayName(True, loc_cache)
    except Exception as exc:
        stored = single.ibytes.decode("utf-8", "backslashreplace")
        if single.IsInstance() and len(stored) == 2:  # the class is the scope name
            stored += single.scope_name
        return "%s %s (stored form; no display name: %s: %s)" % (kind, shown(stored), type(exc).__name__,
                                                                  shown(str(exc), 60)), single.loc
    if single.IsTypeHint() and code == ord("c"):
        kind = "class"
    # A hint is named in the scope where it was written, which is no part of
    # the name of what it describes.
    name = "%s.%s" % (scoped.scope_name, scoped.name) if scoped.scope_name and not single.IsTypeHint() else scoped.name
    return ("%s %s" % (kind, shown(name))).rstrip(), scoped.loc if scoped.loc is not None else single.loc


def _kind_word(single):
    if single.IsClass():
        return "class"
    if single.IsDef():
        return "def"
    if single.IsInstance() or single.IsLiteral() or single.IsTypeHint():
        return "instance"
    return "other"


def relative(path, root):
    """A path as the user knows it: relative to the project."""
    if os.path.isfile(root):
        return os.path.basename(path)
    return os.path.relpath(path, root)


def rate(count, seconds, unit):
    """'N unit/s', or nothing measurable when no time was measured."""
    if seconds <= 0 or count == 0:
        return "too fast to measure"
    return "%.0f %s/s" % (count / seconds, unit)


class Progress:
    """The files of a long command with its progress on standard error: after
    two seconds, files done of all on one line that updates on a terminal,
    else a line at each tenth."""

    kQuiet = 2.0

    def __init__(self, paths, out=None):
        self.paths = paths
        self.out = out or sys.stderr

    def __len__(self):
        return len(self.paths)

    def __iter__(self):
        total = len(self.paths)
        tty = self.out.isatty()
        start = time.perf_counter()
        last = start - 1.0
        step = shown = 0
        for done, path in enumerate(self.paths):
            yield path
            now = time.perf_counter()
            if now - start < self.kQuiet:
                continue
            if tty and now - last >= 0.2:
                last = now
                shown = 1
                self.out.write("\r%s: files %d of %d" % (RUNNING["name"] or "working", done + 1, total))
                self.out.flush()
            elif not tty and (done + 1) * 10 // total > step:
                step = (done + 1) * 10 // total
                self.out.write("%s: files %d of %d\n" % (RUNNING["name"] or "working", done + 1, total))
                self.out.flush()
        if shown:
            self.out.write("\r\033[K")
            self.out.flush()


def step(text):
    """A step of a long command, on standard error once it has run for two
    seconds (a command working through files shows them instead)."""
    if time.perf_counter() - RUNNING["start"] >= Progress.kQuiet:
        print("%s: %s" % (RUNNING["name"] or "working", text), file=sys.stderr)
        sys.stderr.flush()


def start_command(name):
    RUNNING["name"] = name
    RUNNING["start"] = time.perf_counter()
