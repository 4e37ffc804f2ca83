"""CreateFDArray, the native entry for callers in the debugged process,
called here through ctypes with the interpreter lock held."""
import pytest

from childrun import SUPPORTED, result


@pytest.mark.parametrize("version", SUPPORTED)
def test_descriptor_arrays(version):
    body = """
        import ctypes
        lib = ctypes.PyDLL(stepcore.__file__)
        lib.CreateFDArray.argtypes = [ctypes.py_object]
        lib.CreateFDArray.restype = ctypes.POINTER(ctypes.c_int)
        libc = ctypes.CDLL(None)
        libc.free.argtypes = [ctypes.c_void_p]

        def fds(items, count):
            try:
                array = lib.CreateFDArray(items)
            except Exception as e:
                return type(e).__name__ + ": " + str(e)
            if not array:
                return "NULL"
            values = [array[i] for i in range(count)]
            libc.free(ctypes.cast(array, ctypes.c_void_p))
            return values

        class HasFileno(object):
            def __init__(self, fd):
                self.fd = fd
            def fileno(self):
                if self.fd is None:
                    raise ValueError("closed")
                return self.fd

        class ListSub(list):
            pass

        out([fds([], 1), fds([HasFileno(7), HasFileno(3)], 2), fds([HasFileno(1), HasFileno(None)], 2),
             fds(ListSub([HasFileno(1)]), 1), fds([1], 1)])
        """
    empty, two, raising, subclass, no_fileno = result(version, body)
    assert empty == [-1]
    assert two == [7, 3]
    assert raising == "ValueError: closed"
    assert subclass.startswith("SystemError")  # only an exact list is taken
    assert no_fileno.startswith("AttributeError")
