"""File-buffer utilities."""
import pytest

from childrun import SUPPORTED, result

COPY_CASES = [
    (4, b"ABCDEFGH", 6, b"....ABCDEF"),
    (10, b"ABCDEFGH", 0, b".........."),
    (0, b"XYZ", 3, b"XYZ......."),
    (-1, b"XYZ", "ValueError", b".........."),
    (11, b"XYZ", "ValueError", b".........."),
]


@pytest.mark.parametrize("version", SUPPORTED)
def test_copy_into_buffer_copies_what_fits_and_checks_the_offset(version):
    body = """
        outcomes = []
        for offset, data in %r:
            buffer = bytearray(b"." * 10)
            try:
                count = stepcore.CopyIntoBuffer(buffer, offset, data)
            except ValueError:
                count = "ValueError"
            outcomes.append([count, bytes(buffer).decode("ascii")])
        out(outcomes)
        """ % ([(offset, data.decode()) for offset, data, _, _ in COPY_CASES],)
    assert result(version, body) == [[count, after.decode()] for _, _, count, after in COPY_CASES]


@pytest.mark.parametrize("version", SUPPORTED)
def test_copy_into_buffer_refuses_a_read_only_buffer(version):
    body = """
        try:
            stepcore.CopyIntoBuffer(b"0123456789", 0, "ab")
            out("copied")
        except TypeError:
            out("TypeError")
        """
    assert result(version, body) == "TypeError"


@pytest.mark.parametrize("version", SUPPORTED)
def test_file_buffer_count(version, tmp_path):
    (tmp_path / "data.txt").write_text("first line\n" + "x" * 89 + "\n")
    body = """
        f = open("data.txt")
        f.readline()
        out(stepcore.GetFileBufferCount(f))
        """
    # Python 2 file objects read ahead through stdio; Python 3 has no stdio stream.
    expected = 90 if version.startswith("2.") else -1
    assert result(version, body, cwd=str(tmp_path)) == expected


@pytest.mark.parametrize("version", SUPPORTED)
def test_set_encoding_takes_only_file_objects(version, tmp_path):
    body = """
        outcomes = []
        for obj in (5, "s", [], None, object()):
            try:
                stepcore.PyFile_SetEncoding(obj, "utf-8")
                outcomes.append("set")
            except TypeError as exc:
                outcomes.append(str(exc))
            except RuntimeError:
                outcomes.append("RuntimeError")
        if sys.version_info[0] == 2:
            class Sub(file):
                pass
            for f in (open("data.txt", "w"), Sub("data.txt", "w")):
                stepcore.PyFile_SetEncoding(f, "utf-8")
                outcomes.append(f.encoding)
        out(outcomes)
        """
    outcomes = result(version, body, cwd=str(tmp_path))
    if version.startswith("2."):
        # Nothing but a file object (or a subclass's instance) is written to.
        assert outcomes == ["PyFile_SetEncoding() argument 1 must be file, not %s" % name
                            for name in ("int", "str", "list", "NoneType", "object")] + ["utf-8", "utf-8"]
    else:
        # 3.x file objects carry their encoding themselves.
        assert outcomes == ["RuntimeError"] * 5
