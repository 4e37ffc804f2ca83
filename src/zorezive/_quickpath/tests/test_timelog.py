import io
import subprocess
import sys
import time

import pytest

from zorezive import _quickpath as qp
from vorntest import quickpath_user as user


@pytest.mark.parametrize("now, out_of_time", [(qp.GetNowTime, qp.OutOfTime), (user.now, user.out_of_time)])
def test_time_budget(now, out_of_time):
    before = time.time()
    assert before <= now() <= time.time()
    assert out_of_time(now() - 1.0) is True
    assert out_of_time(now() + 3600) is False
    assert out_of_time(float("nan")) is False


def test_out_of_time_needs_a_number():
    with pytest.raises(TypeError):
        qp.OutOfTime("soon")


def test_clock_is_time_time_read_through_the_exported_variable():
    # The module keeps the function object itself: importers call what the
    # exported variable holds, so replacing time.time afterwards changes nothing.
    code = (
        "import time, sys\n"
        "from zorezive import _quickpath as qp\n"
        "from vorntest import quickpath_user as user\n"
        "time.time = lambda: 1/0\n"
        "print(user.now() > 1e9, qp.GetNowTime() > 1e9)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout == "True True\n"


class Recorder:
    def __init__(self):
        self.writes = []

    def write(self, text):
        self.writes.append(text)


@pytest.mark.parametrize("name, use_format, args, expected", [
    ("parser", False, ("scanned %d lines", 12), "parser: scanned 12 lines\n"),
    ("", True, ("{} items", 3), "3 items\n"),
    ("", False, ("100%",), "100%\n"),
    ("", False, ("done\n",), "done\n"),
    ("", False, ("cr\r",), "cr\r\n"),
    ("n", False, ("{x}",), "n: {x}\n"),
])
def test_logger_writes_one_message(name, use_format, args, expected):
    log = qp.CLogger(name, use_format)
    out = Recorder()
    log.SetOutputFile(out)
    assert log(*args) is None
    assert out.writes == [expected]


def test_logger_without_output_does_nothing():
    log = qp.CLogger("x")
    assert log.fOutputFile is None
    log("%d %d", "not", "numbers")  # not even formatted


@pytest.mark.parametrize("name, args, exc", [
    ("", ("100%", 1), (TypeError, ValueError)),
    ("", (b"bytes",), TypeError),
    (None, ("text",), TypeError),
])
def test_logger_errors_write_nothing(name, args, exc):
    log = qp.CLogger(name)
    out = Recorder()
    log.SetOutputFile(out)
    with pytest.raises(exc):
        log(*args)
    assert out.writes == []


def test_logger_name_none_message():
    log = qp.CLogger(None)
    log.SetOutputFile(io.StringIO())
    with pytest.raises(TypeError, match=r"object of type 'NoneType' has no len\(\)"):
        log("x")


def test_logger_write_errors_propagate():
    log = qp.CLogger()
    log.SetOutputFile(object())
    with pytest.raises(AttributeError):
        log("x")


def test_logger_fields_and_reconstruction():
    log = qp.CLogger("p", use_format=1)
    assert (log.fName, log.fUseFormat, log.fOutputFile) == ("p", True, None)
    out = io.StringIO()
    log.SetOutputFile(out)
    log.__init__("q")
    assert (log.fName, log.fUseFormat, log.fOutputFile) == ("q", False, None)
    log.SetOutputFile(None)
    log("ignored")
    assert out.getvalue() == ""
    assert qp.CLogger().fName == ""


class StrSub(str):
    pass


@pytest.mark.parametrize("name", [b"x", StrSub("x"), 3])
def test_logger_name_must_be_str(name):
    with pytest.raises(TypeError, match="Expected unicode, got"):
        qp.CLogger(name)


def test_logger_binds_with_its_size():
    assert user.logger_size() == qp.CLogger.__basicsize__


@pytest.mark.parametrize("tok, expected", [(None, None), ("x", "x"), (b"\xc3\xa9\xff", "\u00e9\ufffd")])
def test_tok_as_str(tok, expected):
    result = user.tok_as_str(tok)
    assert result == expected
    if isinstance(tok, str):
        assert result is tok


def test_tok_as_str_refuses_what_is_not_text():
    with pytest.raises(TypeError, match="Expected bytes, got int"):
        user.tok_as_str(5)
