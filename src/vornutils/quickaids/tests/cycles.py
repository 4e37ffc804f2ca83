"""Reference cycles through the combinators quickaids returns, for the
every-module check: each keeps its callables, and a callable that holds the
combinator closes the cycle."""
from vornutils.quickaids import AnyTestCallableFromCallables, ChainSingleArgCallables


class Holder:
    def __call__(self, *args):
        return args


def through_callables(combine):
    def cycle(canary):
        holder = Holder()
        holder.canary = canary
        holder.combinator = combine(len, holder)
    cycle.__name__ = "through_callables_of_" + combine.__name__
    return cycle


CYCLES = {
    "vornutils.quickaids.chained": [through_callables(ChainSingleArgCallables)],
    "vornutils.quickaids.or_callable": [through_callables(AnyTestCallableFromCallables)],
}
