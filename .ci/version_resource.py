#!/usr/bin/env python3
"""Reads the version resource of a Windows executable's resource section back.

    version_resource.py RSRC

RSRC is the .rsrc section alone (objcopy -O binary --only-section=.rsrc). Prints the fixed file
version as "fixed=a.b.c.d", then each string of the StringFileInfo as "Key=Value"; exits 1 when
there is no version resource."""

import struct
import sys

FIXED_SIGNATURE = 0xFEEF04BD


def align4(offset):
    return (offset + 3) & ~3


def read_block(data, at):
    """One block of the resource: (length, value length, type, key, offset of its value)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    return length, value_length, kind, key, align4(key_end + 2)


def children(data, start, end):
    at = align4(start)
    while at + 6 <= end:
        length = struct.unpack_from("<H", data, at)[0]
        if length == 0:
            return
        yield at
        at = align4(at + length)


def main():
    data = open(sys.argv[1], "rb").read()
    marker = "VS_VERSION_INFO".encode("utf-16-le") + b"\0\0"
    found = data.find(marker)
    if found < 6:
        print("no VS_VERSION_INFO")
        return 1
    start = found - 6
    length, value_length, _, _, value_at = read_block(data, start)
    signature, _, ms, ls = struct.unpack_from("<IIII", data, value_at)
    if signature != FIXED_SIGNATURE:
        print("no fixed file information")
        return 1
    print("fixed=%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
    for child in children(data, value_at + value_length, start + length):
        child_length, _, _, key, after = read_block(data, child)
        if key != "StringFileInfo":
            continue
        for table in children(data, after, child + child_length):
            table_length, _, _, _, strings_at = read_block(data, table)
            for entry in children(data, strings_at, table + table_length):
                _, chars, _, name, text_at = read_block(data, entry)
                text = data[text_at:text_at + 2 * chars].decode("utf-16-le").rstrip("\0")
                print("%s=%s" % (name, text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
