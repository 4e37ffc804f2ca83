"""Stand-in for the script layer's call utilities."""
import functools
import logging

_log = logging.getLogger("vorn.callutils")


def log_exceptions(reraise):
    """A decorator: the wrapper calls the function and logs what it raises;
    with reraise the exception then goes on to the caller, without it the
    wrapper returns None."""

    def decorate(func):
        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            try:
                return func(*args, **kwargs)
            except Exception:
                _log.exception("exception in %s", getattr(func, "__qualname__", func))
                if reraise:
                    raise
                return None

        return wrapper

    return decorate
