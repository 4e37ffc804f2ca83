"""CWritableOctetPool: appending, growth by 4096 bytes of slack, reuse."""
import pytest

from vorntest import octetprobe as probe
from zorezive import octetpool


def test_single_byte_writes_fill_the_inline_storage_first():
    pool = octetpool.CWritableOctetPool()
    assert probe.pool_state(pool) == (4096, 0, True)
    for i in range(4095):
        pool.WriteByte(i & 0xFF)
    assert probe.pool_state(pool) == (4096, 4095, True)
    pool.WriteByte(7)
    assert probe.pool_state(pool) == (8192, 4096, False)
    assert pool.ToString() == bytes(i & 0xFF for i in range(4095)) + b"\x07"


@pytest.mark.parametrize("size, capacity", [(0, 4096), (4095, 4096), (4096, 8192), (5000, 9096)])
def test_write_str_growth(size, capacity):
    pool = octetpool.CWritableOctetPool()
    data = bytes(range(256)) * (size // 256) + bytes(size % 256)
    pool.WriteStr(data)
    assert probe.pool_state(pool) == (capacity, size, capacity == 4096)
    assert pool.ToString() == data


def test_growth_from_the_heap_keeps_contents():
    pool = octetpool.CWritableOctetPool()
    pool.WriteStr(b"a" * 5000)
    pool.WriteStr(b"b" * 5000)
    assert probe.pool_state(pool) == (14096, 10000, False)
    assert pool.ToString() == b"a" * 5000 + b"b" * 5000


def test_reset_keeps_capacity_and_to_string_copies():
    pool = octetpool.CWritableOctetPool()
    pool.WriteStr(b"x" * 5000)
    earlier = pool.ToString()
    pool.Reset()
    assert pool.ToString() == b""
    assert probe.pool_state(pool) == (9096, 0, False)
    pool.WriteStr(b"new")
    assert earlier == b"x" * 5000
    assert pool.ToString() == b"new"


@pytest.mark.parametrize("value, error, message", [
    (256, OverflowError, "value too large to convert to unsigned char"),
    (2 ** 80, OverflowError, "value too large to convert to unsigned char"),
    (-1, OverflowError, "can't convert negative value to unsigned char"),
    (-2 ** 80, OverflowError, "can't convert negative value to unsigned char"),
    (1.0, TypeError, None),
    (b"a", TypeError, None),
])
def test_write_byte_range(value, error, message):
    pool = octetpool.CWritableOctetPool()
    pool.WriteByte(255)
    with pytest.raises(error) as info:
        pool.WriteByte(value)
    if message:
        assert str(info.value) == message
    assert pool.ToString() == b"\xff"


@pytest.mark.parametrize("value, type_name", [
    ("s", "str"), (bytearray(b"x"), "bytearray"), (None, "NoneType"),
    (type("B", (bytes,), {})(b"x"), "B"),
])
def test_write_str_takes_exact_bytes(value, type_name):
    pool = octetpool.CWritableOctetPool()
    with pytest.raises(TypeError) as info:
        pool.WriteStr(value)
    assert str(info.value) == f"Argument 's' has incorrect type (expected bytes, got {type_name})"
    assert pool.ToString() == b""


def test_constructor_takes_no_arguments():
    with pytest.raises(TypeError):
        octetpool.CWritableOctetPool(1)
    with pytest.raises(TypeError):
        octetpool.CWritableOctetPool(size=1)


def test_help_texts():
    cls = octetpool.CWritableOctetPool
    assert cls.__doc__ == (" Simple class to write into potentially malloced byte array.  Starts\n"
                           "  with a 4K static buffer and over allocates by 4K when buffer needs to\n"
                           "  expand. ")
    assert cls.WriteByte.__doc__ == " Write a single byte to the buffer. "
    assert cls.WriteStr.__doc__ == " Write bytes in python bytes instance; does not write terminating 0 byte. "
    assert cls.ToString.__doc__ == " Return new string with contents of buffer. "
    assert cls.Reset.__doc__ == " Reset fLength to 0; does not deallocate buffer. "
    assert not hasattr(cls, "__Grow") and not hasattr(cls, "Grow")


def test_operation_table():
    pool = octetpool.CWritableOctetPool()
    probe.write_byte(pool, 0x41)
    probe.write_str(pool, b"BC")
    probe.grow(pool, 10000)
    assert probe.pool_state(pool) == (14096, 3, False)
    probe.grow(pool, 100)   # already large enough: nothing changes
    assert probe.pool_state(pool) == (14096, 3, False)
    assert probe.reset_and_to_string(pool) == b"ABC"
    assert probe.pool_state(pool) == (14096, 0, False)


@pytest.mark.parametrize("needed", [2 ** 62, 2 ** 64 - 1, 2 ** 63 - 4096])
@pytest.mark.parametrize("first_write", [b"", b"x" * 5000])
def test_failed_growth_leaves_the_buffer_usable(needed, first_write):
    pool = octetpool.CWritableOctetPool()
    pool.WriteStr(first_write)
    before = probe.pool_state(pool)
    with pytest.raises(MemoryError, match="^malloc failed$"):
        probe.grow(pool, needed)
    assert probe.pool_state(pool) == before
    pool.WriteStr(b"ok")
    assert pool.ToString() == first_write + b"ok"


def test_native_write_str_refuses_non_bytes():
    pool = octetpool.CWritableOctetPool()
    with pytest.raises(TypeError):
        probe.write_str(pool, None)
    assert pool.ToString() == b""
