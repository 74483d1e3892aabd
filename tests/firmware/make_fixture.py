#!/usr/bin/env python3
"""Writes the independent firmware package fixture with pycryptodome's EAX.

Run once; the package and its two images are committed under data/. The package is built here
from the layout alone (length words, hexadecimal sections broken by CR LF every 32 digits, MD5
digests), so that the C++ decoder is checked against a second, unrelated implementation.
"""
import hashlib
import os
import struct

from Cryptodome.Cipher import AES

VERSION = b"F-1.2.3"
NONCE = b"quartzfen".ljust(32, b"\0")
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def section(image):
    digits = image.hex().encode()
    return b"\r\n".join(digits[i:i + 32] for i in range(0, len(digits), 32))


def main():
    image1 = bytes((i * 37 + 11) & 0xFF for i in range(300))
    image2 = bytes((i * 91 + 5) & 0xFF for i in range(77))
    s1, s2 = section(image1), section(image2)
    d1 = hashlib.md5(s1).hexdigest().encode()
    d2 = hashlib.md5(s2).hexdigest().encode()
    content = struct.pack("<II", len(s1) + 32, len(s2) + 32) + s1 + d1 + s2 + d2
    key = (str(len(content)).encode() + VERSION).ljust(32, b"\0")
    assert len(key) == 32
    # EAX with an empty header; the tag is not stored.
    cipher = AES.new(key, AES.MODE_EAX, nonce=NONCE)
    package = cipher.encrypt(content)
    os.makedirs(HERE, exist_ok=True)
    for name, data in (("fixture.pkg", package), ("fixture_image1.bin", image1),
                       ("fixture_image2.bin", image2)):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
