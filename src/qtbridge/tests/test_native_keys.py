"""Native key events: the native-key callable's answers, the views it gets,
and native messages that are not key events."""
import pytest

KEY_PRELUDE = """
seen = []
def send(kind=qtbridge.MacNSKeyDown, code=qtbridge.MackVK_Return, flags=0, chars="\\r", plain="\\r"):
    return hooks.SendNativeKeyEvent(kind, code, flags, chars, plain)
"""


@pytest.mark.parametrize("answer,consumed", [("True", True), ("1", True), ("False", False), ("None", False),
                                             ("0", False)])
def test_key_down_is_consumed_when_the_callable_answers_true(clean_child, answer, consumed):
    child = clean_child("""
        app.SetNativeKeyEventCallback(lambda event: seen.append(event.type()) or %s)
        out(send(), send(qtbridge.MacNSKeyUp), seen)
    """ % answer, setup=KEY_PRELUDE)
    assert child.lines == ["%s %s [10, 11]" % (consumed, consumed)]


# The callable raises, with the key sent from Python code or from within the
# event loop: an error is printed and the event swallowed, the program runs
# on; a Ctrl-C is not printed but reaches the program, as itself, where the
# Python code goes on (the loop ended).
RAISING = """
raised = {error}("from the key callback")
def broken(event):
    raise raised
app.SetNativeKeyEventCallback(broken)
try:
    {send}
    out("ran on")
except KeyboardInterrupt as error:
    frames = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
    out("interrupt", error is raised, "broken" in frames)
"""

FROM_PYTHON = "out(send(code=qtbridge.MackVK_Escape))"
FROM_THE_LOOP = """QtCore.QTimer.singleShot(0, functools.partial(hooks.SendNativeKeyEvent, 10, 53, 0, "", ""))
    QtCore.QTimer.singleShot(3000, app.quit)  # the loop's end when the interrupt is lost
    out(app.exec_())"""


@pytest.mark.parametrize("error, send, lines", [
    ("ValueError", FROM_PYTHON, ["True", "ran on"]),
    ("KeyboardInterrupt", FROM_PYTHON, ["interrupt True True"]),
    ("KeyboardInterrupt", FROM_THE_LOOP, ["interrupt True True"]),
], ids=["error", "interrupt", "interrupt in the loop"])
def test_raising_callable(qt_child, error, send, lines):
    child = qt_child(RAISING.format(error=error, send=send), setup=KEY_PRELUDE + "import functools, traceback\n")
    assert child.returncode == 0 and child.lines == lines, child
    if error == "KeyboardInterrupt":
        assert child.stderr == "", child
    else:
        assert "Traceback" in child.stderr and "ValueError: from the key callback" in child.stderr


def test_only_key_down_and_up_reach_the_callable(clean_child):
    child = clean_child("""
        out(send())  # no callable
        app.SetNativeKeyEventCallback(lambda event: seen.append(event.type()) or True)
        out(send(qtbridge.MacNSFlagsChanged, qtbridge.MackVK_Shift, qtbridge.MacNSShiftKeyMask, "", ""), seen)
        app.SetNativeKeyEventCallback(None)
        out(send(), seen)
    """, setup=KEY_PRELUDE)
    assert child.lines == ["False", "False []", "False []"]


def test_view_reports_the_event(clean_child):
    child = clean_child("""
        def report(event):
            out(event.type(), hex(event.keyCode()), event.modifierFlags(),
                ascii(event.characters()), ascii(event.charactersIgnoringModifiers()))
        app.SetNativeKeyEventCallback(report)
        flags = qtbridge.MacNSAlternateKeyMask | qtbridge.MacNX_DEVICELALTKEYMASK
        send(code=0x0E, flags=flags, chars="\\u00e9", plain="e")                 # one accented letter
        send(qtbridge.MacNSKeyUp, 0x00, 0, "\\U0001F600", "\\U0001F600")        # outside the BMP
        send(code=qtbridge.MackVK_F1, chars="", plain="")                         # no characters
    """, setup=KEY_PRELUDE)
    assert child.lines == [
        "10 0xe 524320 '\\xe9' 'e'",
        "11 0x0 0 '\\ud83d\\ude00' '\\ud83d\\ude00'",
        "10 0x7a 0 '' ''",
    ]


def test_kept_view_is_dead_and_copies_keep_the_event(clean_child):
    child = clean_child("""
        def keep(event):
            seen.append(event)
            seen.append(qtbridge.MacNSEventRef(event))
            return True
        app.SetNativeKeyEventCallback(keep)
        send(chars="a", plain="a")
        kept, copy = seen
        try:
            kept.characters()
        except RuntimeError as exc:
            out(exc)
        out(sip.isdeleted(kept), ascii(copy.characters()), copy.keyCode(), copy.type())
        again = qtbridge.MacNSEventRef(copy)
        empty = qtbridge.MacNSEventRef()
        out(ascii(again.characters()), [empty.characters(), empty.charactersIgnoringModifiers(),
            empty.keyCode(), empty.modifierFlags(), empty.type()], ascii(qtbridge.MacNSEventRef(empty).characters()))
    """, setup=KEY_PRELUDE)
    assert child.lines == [
        "wrapped C/C++ object of type MacNSEventRef has been deleted",
        "True 'a' 36 10",
        "'a' ['', '', 0, 0, 0] ''",
    ]


@pytest.mark.parametrize("runner", ["clean_child", "valgrind_child"])
@pytest.mark.parametrize("ending", ["sip.delete", "sip.setdeleted"])
def test_callable_may_end_the_view_it_is_handed(request, runner, ending):
    # Deleted (freed) or only marked deleted inside the call, the view is
    # neither used after it nor freed twice, nor left unfreed: under valgrind
    # no block the bridge allocated for an event is lost.
    child = request.getfixturevalue(runner)("""
        def end(event):
            seen.append(event.keyCode())
            %s(event)
            return True
        app.SetNativeKeyEventCallback(end)
        out(send(), send(qtbridge.MacNSKeyUp, code=qtbridge.MackVK_Tab), seen)
        for _ in range(20):
            send()
        app.SetNativeKeyEventCallback(lambda event: seen.append(event) or False)
        out(send(), sip.isdeleted(seen[-1]))
    """ % ending, setup=KEY_PRELUDE)
    assert child.lines == ["True True [36, 48]", "False True"]
    assert "macEventFilter" not in child.stderr, child


def test_kept_view_reads_as_empty_when_it_cannot_be_invalidated(qt_child):
    child = qt_child("""
        del sip.setdeleted  # invalidation now fails, and says so
        app.SetNativeKeyEventCallback(lambda event: seen.append(event) or True)
        out(send(chars="x", plain="x"), send(chars="y", plain="y"))
        out([(v.characters(), v.keyCode(), v.type(), sip.isdeleted(v)) for v in seen])
        del seen[:]
        gc.collect()
        out("collected")
    """, setup=KEY_PRELUDE)
    assert child.returncode == 0, child
    assert child.lines == ["True True", "[('', 0, 0, False), ('', 0, 0, False)]", "collected"]
    assert child.stderr.count("AttributeError") == 2


def test_native_messages_of_other_types_go_on_unread(clean_child):
    # Shaped like a key-down record full of wild pointers: read as one, the
    # view's texts would come from them.
    child = clean_child("""
        app.SetNativeKeyEventCallback(lambda event: seen.append(event.characters()) or True)
        payload = b"\\x0a\\x00\\x00\\x00" + b"\\x41" * 60
        out([hooks.SendForeignNativeEvent(name, payload) for name in ("xcb_generic_event_t", "windows_generic_MSG")])
        out(send(chars="k", plain="k"), seen)
    """, setup=KEY_PRELUDE)
    assert child.lines == ["[False, False]", "True ['k']"]
