"""A small writer of the encoded byte format, for building test inputs."""


def enc_int(value):
    """A value below 128 as one byte; larger ones as 6-bit groups, least
    significant first, the last group flagged with 0x80."""
    if value < 128:
        return bytes([value + 128])
    out = bytearray()
    while value >= 64:
        out.append(0x40 | (value & 0x3F))
        value >>= 6
    out.append(0xC0 | value)
    return bytes(out)


def enc_tokens(tokens):
    return enc_int(len(tokens)) + b"".join(enc_int(len(t)) + t for t in tokens)


def enc_refs(*indexes):
    """References to the tokens at indexes, the last one flagged."""
    return b"".join(enc_int(2 * i + (n == len(indexes) - 1)) for n, i in enumerate(indexes))
