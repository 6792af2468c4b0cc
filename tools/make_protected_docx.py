#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Wraps a .docx into a password-protected one, the way Word stores it: an OLE compound file
holding "EncryptionInfo" and "EncryptedPackage" (ECMA-376 standard encryption, AES-128, SHA-1).

    python3 tools/make_protected_docx.py <in.docx> <out.docx> [--password PW]

Needs the openssl command for AES. LibreOffice can neither save OOXML with a password from the
command line nor through LibreOfficeKit, hence this writer. Salt and verifier are fixed, so the
output is the same for the same input; tests/converter/fixtures/protected.docx was made with:

    python3 tools/make_docx.py text plain.docx --text "Secret text"
    python3 tools/make_protected_docx.py plain.docx tests/converter/fixtures/protected.docx --password x
"""

import argparse
import hashlib
import struct
import subprocess
import sys

SECTOR = 512
MINI_SECTOR = 64
MINI_CUTOFF = 4096
FREE, END, FATSECT, NOSTREAM = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF


def aes128_ecb(key, data):
    return subprocess.run(["openssl", "enc", "-aes-128-ecb", "-K", key.hex(), "-nopad", "-nosalt"],
                          input=data, stdout=subprocess.PIPE, check=True).stdout


def derive_key(password, salt):
    h = hashlib.sha1(salt + password.encode("utf-16-le")).digest()
    for i in range(50000):
        h = hashlib.sha1(struct.pack("<I", i) + h).digest()
    h = hashlib.sha1(h + struct.pack("<I", 0)).digest()
    x1 = hashlib.sha1(bytes(b ^ 0x36 for b in h.ljust(64, b"\0"))).digest()
    x2 = hashlib.sha1(bytes(b ^ 0x5C for b in h.ljust(64, b"\0"))).digest()
    return (x1 + x2)[:16]


def encryption_info(key, salt, verifier):
    flags = 0x04 | 0x20  # CryptoAPI, AES
    csp = "Microsoft Enhanced RSA and AES Cryptographic Provider\0".encode("utf-16-le")
    header = struct.pack("<IIIIIIII", flags, 0, 0x660E, 0x8004, 128, 0x18, 0, 0) + csp
    verifier_hash = hashlib.sha1(verifier).digest().ljust(32, b"\0")
    body = (struct.pack("<I", 16) + salt + aes128_ecb(key, verifier) + struct.pack("<I", 20)
            + aes128_ecb(key, verifier_hash))
    return struct.pack("<HHII", 4, 2, flags, len(header)) + header + body


def encrypted_package(key, package):
    padded = package + b"\0" * (-len(package) % 16)
    return struct.pack("<Q", len(package)) + aes128_ecb(key, padded)


def compound_file(streams):
    """A version 3 compound file with the given top-level streams (name -> bytes)."""
    names = list(streams)
    mini = bytearray()
    minifat = []
    placement = {}
    for name in names:
        data = streams[name]
        if len(data) < MINI_CUTOFF:
            first = len(mini) // MINI_SECTOR
            count = max(1, -(-len(data) // MINI_SECTOR))
            minifat += [first + i + 1 for i in range(count - 1)] + [END]
            placement[name] = ("mini", first)
            mini += data + b"\0" * (count * MINI_SECTOR - len(data))

    def sectors(size):
        return -(-size // SECTOR)

    dir_count = sectors(128 * (len(names) + 1))
    minifat_count = sectors(4 * len(minifat))
    mini_count = sectors(len(mini))
    big = [n for n in names if n not in placement]
    big_counts = [max(1, sectors(len(streams[n]))) for n in big]
    body = dir_count + minifat_count + mini_count + sum(big_counts)
    fat_count = 1
    while fat_count * (SECTOR // 4) < fat_count + body:
        fat_count += 1

    fat = [FATSECT] * fat_count
    def chain(count):
        start = len(fat)
        fat.extend([start + i + 1 for i in range(count - 1)] + [END])
        return start
    dir_start = chain(dir_count)
    minifat_start = chain(minifat_count) if minifat_count else END
    mini_start = chain(mini_count) if mini_count else END
    for name, count in zip(big, big_counts):
        placement[name] = ("big", chain(count))
    fat += [FREE] * (fat_count * (SECTOR // 4) - len(fat))

    def entry(name, kind, child, left, right, start, size):
        encoded = (name + "\0").encode("utf-16-le") if name else b""
        return (encoded.ljust(64, b"\0") + struct.pack("<HBB", len(encoded), kind, 1)
                + struct.pack("<III", left, right, child) + b"\0" * 16 + struct.pack("<I", 0) + b"\0" * 16
                + struct.pack("<III", start, size, 0))

    # Siblings form a binary tree ordered by name length, then upper-cased name.
    order = sorted(range(len(names)), key=lambda i: (len(names[i]), names[i].upper()))
    ids = {index: index + 1 for index in range(len(names))}
    def subtree(items):
        if not items:
            return NOSTREAM, {}
        mid = len(items) // 2
        left, lt = subtree(items[:mid])
        right, rt = subtree(items[mid + 1:])
        links = {items[mid]: (left, right)}
        links.update(lt)
        links.update(rt)
        return ids[items[mid]], links
    top, links = subtree(order)
    directory = entry("Root Entry", 5, top, NOSTREAM, NOSTREAM, mini_start, len(mini))
    for index, name in enumerate(names):
        left, right = links[index]
        directory += entry(name, 2, NOSTREAM, left, right, placement[name][1], len(streams[name]))
    directory += b"".join(entry("", 0, NOSTREAM, NOSTREAM, NOSTREAM, 0, 0)
                          for _ in range(dir_count * 4 - len(names) - 1))

    difat = list(range(fat_count)) + [FREE] * (109 - fat_count)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
              + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6
              + struct.pack("<IIIIIIII", 0, fat_count, dir_start, 0, MINI_CUTOFF, minifat_start,
                            minifat_count, END) + struct.pack("<I", 0) + struct.pack("<109I", *difat))
    out = bytearray(header)
    out += struct.pack(f"<{len(fat)}I", *fat)
    out += directory
    if minifat_count:
        table = minifat + [FREE] * (minifat_count * (SECTOR // 4) - len(minifat))
        out += struct.pack(f"<{len(table)}I", *table)
    out += mini + b"\0" * (mini_count * SECTOR - len(mini))
    for name, count in zip(big, big_counts):
        out += streams[name] + b"\0" * (count * SECTOR - len(streams[name]))
    return bytes(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source")
    parser.add_argument("out")
    parser.add_argument("--password", default="x")
    args = parser.parse_args(argv)
    with open(args.source, "rb") as f:
        package = f.read()
    salt = hashlib.sha1(b"tessaline salt").digest()[:16]
    verifier = hashlib.sha1(b"tessaline verifier").digest()[:16]
    key = derive_key(args.password, salt)
    data = compound_file({
        "EncryptionInfo": encryption_info(key, salt, verifier),
        "EncryptedPackage": encrypted_package(key, package),
    })
    with open(args.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
