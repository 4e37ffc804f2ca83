"""Makers the tests/cycles.py tables share (see test_every_module.py, which
makes this folder importable while it reads them)."""


def through_class(base, *args):
    """A maker of a cycle through the class of an instance of base, built
    with args: a subclass that holds the instance and the canary."""
    def make(canary):
        class Sub(base):
            __slots__ = ()  # no instance dictionary: the instance reaches Sub only as its class

        Sub.instance = Sub(*args)
        Sub.canary = canary

    make.__name__ = f"{base.__name__}_through_its_class"
    return make
