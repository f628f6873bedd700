#!/usr/bin/python3
"""Independent reader and writer of the backup file container, built from its description alone.

read KEYHEX PATH      prints the header JSON, the data's SHA-256 and the number of data frames
write KEYHEX PATH KIND REL DATAFILE   writes a container of DATAFILE's bytes
"""
import hashlib
import json
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

PREFIX = b"TUVIK\x01\x00\x00"
FILE_LABEL = b"tuvik-files"
CHUNK = 1 << 20


def file_cipher(key, salt):
    return AESGCM(HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=FILE_LABEL).derive(key))


def nonce(counter, last):
    return b"\0\0\0" + struct.pack(">Q", counter) + (b"\1" if last else b"\0")


def read(key, path):
    blob = open(path, "rb").read()
    assert blob[:8] == PREFIX, "prefix"
    cipher = file_cipher(key, blob[8:40])
    pos, counter, frames = 40, 0, []
    while pos < len(blob):
        (length,) = struct.unpack(">I", blob[pos:pos + 4])
        assert length <= CHUNK + 16, "frame limit"
        body = blob[pos + 4:pos + 4 + length]
        assert len(body) == length, "short frame"
        pos += 4 + length
        last = pos == len(blob)
        frames.append(cipher.decrypt(nonce(counter, last), body, PREFIX))
        counter += 1
    header = json.loads(frames[0])
    data = b"".join(frames[1:-1])
    assert frames[-1] == b"" and len(frames) >= 2, "final frame"
    assert all(0 < len(f) <= CHUNK for f in frames[1:-1]), "data frame sizes"
    assert header["size"] == len(data), "size"
    print(json.dumps(header, ensure_ascii=False, separators=(",", ":")))
    print(hashlib.sha256(data).hexdigest())
    print(len(frames) - 2)


def write(key, path, kind, rel, datafile):
    data = open(datafile, "rb").read()
    salt = os.urandom(32)
    cipher = file_cipher(key, salt)
    header = json.dumps({"kind": kind, "rel": rel, "size": len(data)}, ensure_ascii=False,
                        separators=(",", ":")).encode()
    chunks = [data[i:i + CHUNK] for i in range(0, len(data), CHUNK)]
    out = [PREFIX, salt]
    for counter, plain in enumerate([header] + chunks):
        sealed = cipher.encrypt(nonce(counter, False), plain, PREFIX)
        out += [struct.pack(">I", len(sealed)), sealed]
    sealed = cipher.encrypt(nonce(len(chunks) + 1, True), b"", PREFIX)
    out += [struct.pack(">I", len(sealed)), sealed]
    open(path, "wb").write(b"".join(out))


if __name__ == "__main__":
    key = bytes.fromhex(sys.argv[2])
    if sys.argv[1] == "read":
        read(key, sys.argv[3])
    else:
        write(key, sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6])
