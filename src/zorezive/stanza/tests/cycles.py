"""Reference cycles through zorezive.stanza's CStanza, one per field a script
can reach (see src/common/tests/test_every_module.py).

The line type, token texts, scope names and line text are str or None: no
cycle passes through them."""
from cycletools import through_class
from zorezive.stanza import CStanza


def stanza(positions):
    return CStanza(0, 1, 1, ["x", "=", "1"], positions, 0, 0, 0, "x = 1\n")


def through_positions(canary):
    # A position past the last token stands in fPositions alone.
    held = [canary]
    held.append(stanza([0, 2, 4, held]))


def through_token_pairs(canary):
    # A token's position stands in fPositions and in its (token, position) pair.
    held = [canary]
    held.append(stanza([0, held, 4]))


def through_type_equivs(canary):
    line = stanza([0, 2, 4])
    line.AppendTypeEquiv(line, canary)


def through_arg_type_equivs(canary):
    line = stanza([0, 2, 4])
    line.AppendArgTypeEquiv(line, canary)


CYCLES = {
    "zorezive.stanza.CStanza": [through_positions, through_token_pairs, through_type_equivs,
                                through_arg_type_equivs, through_class(CStanza, 0, 1, 1, ["x"], [0], 0, 0, 0, None)],
}
