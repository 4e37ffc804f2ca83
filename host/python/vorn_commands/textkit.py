"""Text and byte primitives at work: textkit measures, and the
octetpool buffer and encoded-format reader, over every file of a project."""
import os
import sys

from vorn_commands import ProjectFiles, command


def _enc_int(value):
    if value < 128:
        return bytes([value + 128])
    out = bytearray()
    while value >= 64:
        out.append(0x40 | (value & 0x3F))
        value >>= 6
    out.append(0xC0 | value)
    return bytes(out)


@command
def text_measures(args):
    """Measures every .py file in characters, UTF-8 bytes and lines. It
    checks that each line's byte length maps back to its length in
    characters, and round-trips each file's summary through the encoded
    byte format. Lines are counted as Python reads them (ended by a newline,
    a carriage return or both; a last line without an end counts). A file
    that is not well-formed UTF-8 is measured as the text it decodes to,
    each bad sequence replaced by U+FFFD."""
    from zorezive import octetpool, textkit

    files = chars = utf8 = lines = non_ascii = 0
    mismatches = []
    pool = octetpool.CWritableOctetPool()
    reader = octetpool.CEncodedOctetPoolReader()
    project = ProjectFiles(args.project)
    for path, data in project:
        # Measured on the bytes in one pass, whatever their characters: a
        # file is decoded only when it is not UTF-8, to measure the text
        # that replaces its bad sequences.
        measures = textkit.MeasureUtf8Lines(data)
        if measures is None:
            sys.stdout.flush()
            print("%s: not UTF-8: measured with U+FFFD for each bad sequence" % path, file=sys.stderr)
            data = textkit.AsUtf8(textkit.AsStr(data))
            measures = textkit.MeasureUtf8Lines(data)
        n, line_count, unmapped = measures
        size = textkit.Utf8Len(data)
        files += 1
        chars += n
        utf8 += size
        lines += line_count
        if size != n:
            non_ascii += 1
        if unmapped is not None:
            mismatches.append((path, unmapped))
        # Summary as a token table (the file name, its own bytes: it need
        # not be UTF-8) plus two integers.
        name = os.fsencode(os.path.relpath(path, args.project))
        pool.Reset()
        pool.WriteStr(_enc_int(1) + _enc_int(len(name)) + name)
        pool.WriteStr(_enc_int(n) + _enc_int(size) + _enc_int(1))
        reader.SetStr(pool.ToString())
        if (reader.ReadInt(), reader.ReadInt(), reader.ReadTokenizedStr()) != (n, size, name):
            mismatches.append((path, "encoded summary"))
    print("files %d, skipped %d, characters %d, UTF-8 bytes %d, lines %d, files with non-ASCII text %d"
          % (files, project.skipped, chars, utf8, lines, non_ascii))
    for path, where in mismatches[:10]:
        print("mismatch:", path, where)
    return 1 if mismatches else 0


text_measures.reads_any_bytes = True
