"""stepcore imports cleanly under every interpreter whose layouts it knows,
and refuses newer ones before touching their structures."""
import pytest

from childrun import SUPPORTED, TOO_NEW, result, run


@pytest.mark.parametrize("version", SUPPORTED)
def test_import_is_silent_and_log_mask_starts_at_84(version):
    assert result(version, "out([stepcore.get_dprintf_mask(), stepcore.__name__])") == [84, "stepcore"]


@pytest.mark.parametrize("version", TOO_NEW)
def test_newer_interpreter_is_refused_cleanly(version):
    code, stdout, stderr = run(version, """
        try:
            import stepcore
        except RuntimeError as e:
            print("refused: %s" % e)
        else:
            print("imported")
        """)
    major_minor = ".".join(version.split(".")[:2])
    assert code == 0, stderr
    assert stdout.startswith("refused: ") and ("not %s" % major_minor) in stdout
    assert stderr == ""


@pytest.mark.parametrize("version", SUPPORTED)
def test_module_has_the_surface_functions(version):
    names = result(version, "out(sorted(n for n in dir(stepcore) if not n.startswith('__')))")
    for name in ["init", "reset", "destroy", "set_break", "get_breaks", "get_file_breaks", "clear_breaks",
                 "enable_breaks", "ignore_breaks", "set_breaks_cond", "clear_all_breaks", "register_module",
                 "get_changed_bps_lists", "enable_checksums", "get_frame_file", "CopyIntoBuffer",
                 "GetFileBufferCount", "set_dprintf_mask", "get_dprintf_mask", "getpid"]:
        assert name in names
