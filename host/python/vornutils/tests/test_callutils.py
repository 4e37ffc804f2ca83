"""The call-utilities stand-in: log_exceptions logs what a call raises."""
import logging

import pytest

from vornutils.callutils import log_exceptions


class _Boom:
    def fail(self, x):
        raise KeyError(x)

    def ok(self, x):
        return x * 2


@pytest.mark.parametrize("reraise", [False, True])
def test_log_exceptions(reraise, caplog):
    _Boom.wrapped_fail = log_exceptions(reraise)(_Boom.fail)
    _Boom.wrapped_ok = log_exceptions(reraise)(_Boom.ok)
    boom = _Boom()
    assert boom.wrapped_ok(2) == 4 and _Boom.wrapped_ok.__wrapped__ is _Boom.ok
    with caplog.at_level(logging.ERROR, logger="vorn.callutils"):
        if reraise:
            with pytest.raises(KeyError):
                boom.wrapped_fail("k")
        else:
            assert boom.wrapped_fail("k") is None
    assert "KeyError: 'k'" in caplog.text
