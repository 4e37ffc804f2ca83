"""Reference cycles through each collectable class of
zorezive.nestblockstore, one per field a script can reach (see
src/common/tests/test_every_module.py)."""
from zorezive.nestblockstore import CChangeFinder, CNestBlockStore


def _through_logical_list(cls):
    def make(canary):
        lines = [canary]
        lines.append(cls(lines))

    make.__name__ = f"{cls.__name__}_through_logical_list"
    return make


def _through_base(cls):
    # The CDestroyable part: its handler map.
    def make(canary):
        obj = cls([])
        obj.connect("destroy", lambda obj_again: (obj, canary))

    make.__name__ = f"{cls.__name__}_through_base"
    return make


def _finder_run_field(name):
    # The change sets and the scope map exist while a run is prepared.
    def make(canary):
        finder = CChangeFinder([])
        finder._PrepareForFind()
        field = getattr(finder, name)
        if isinstance(field, dict):
            field["held"] = (finder, canary)
        else:
            field.add((finder, canary))

    make.__name__ = f"through_{name}"
    return make


def _store_cache(name):
    def make(canary):
        store = CNestBlockStore([])
        getattr(store, name)["held"] = (store, canary)

    make.__name__ = f"through_{name}"
    return make


CYCLES = {
    "zorezive.nestblockstore.CChangeFinder": [
        _through_logical_list(CChangeFinder), _through_base(CChangeFinder),
        _finder_run_field("_fCurrentClassChanges"), _finder_run_field("_fCurrentFunctionChanges"),
        _finder_run_field("_fCurrentContentsChanges"), _finder_run_field("_fScopesSeen")],
    "zorezive.nestblockstore.CNestBlockStore": [
        _through_logical_list(CNestBlockStore), _through_base(CNestBlockStore),
        _store_cache("_fNestBlockStore"), _store_cache("_fScopeBodyWithCommentsCache"),
        _store_cache("_fScopeDefCache")],
}
