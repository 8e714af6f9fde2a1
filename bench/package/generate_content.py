#!/usr/bin/env python3
"""Writes a folder shaped like the shipped package: 26 executables and
libraries, about 39.4 MB, that compress about 3:1 as real program files do
(code-like runs, tables, padding and already-compressed resources).

    generate_content.py FOLDER [SEED]
"""
import os
import random
import sys

# (name, size in bytes): a service, its UI, helpers and libraries.
FILES = [
    ("KorvaneUnattended.exe", 8_420_000), ("KorvaneUnattendedUi.exe", 7_310_000),
    ("KorvaneProcessChecker.exe", 610_000), ("KorvaneLogger.exe", 540_000),
    ("KorvaneCrashHandler.exe", 1_830_000), ("KorvaneCore.dll", 5_260_000),
    ("KorvaneNet.dll", 3_120_000), ("KorvaneMedia.dll", 2_940_000),
    ("KorvaneCapture.dll", 1_710_000), ("KorvaneInput.dll", 640_000),
    ("KorvaneCrypto.dll", 1_380_000), ("KorvaneUi.dll", 1_260_000),
    ("libssl-3-x64.dll", 780_000), ("libcrypto-3-x64.dll", 1_090_000),
    ("msvcp140.dll", 560_000), ("vcruntime140.dll", 98_000),
    ("vcruntime140_1.dll", 49_000), ("concrt140.dll", 320_000),
    ("zlib1.dll", 91_000), ("sqlite3.dll", 170_000),
    ("KorvaneAudio.dll", 250_000), ("KorvaneClipboard.dll", 120_000),
    ("KorvanePrinter.dll", 140_000), ("KorvaneUpdaterHelper.dll", 60_000),
    ("KorvaneShellExt.dll", 110_000), ("KorvaneTelemetry.dll", None),
]
# The shipped archive's size; the last file takes what the others leave.
ARCHIVE_SIZE = 39_447_922
BLOCK = 4096


def code_block(rng, vocabulary):
    # Instruction-like: short tokens from a vocabulary with random operands.
    out = bytearray()
    while len(out) < BLOCK:
        out += rng.choice(vocabulary)
        if rng.random() < 0.25:
            out += rng.randbytes(rng.choice((1, 2, 4)))
    return bytes(out[:BLOCK])


def main():
    folder = sys.argv[1]
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1606)
    os.makedirs(folder, exist_ok=True)
    vocabulary = [rng.randbytes(rng.randint(2, 12)) for _ in range(500)]
    index = 16 + 12 * len(FILES) + sum(len(name) + 1 for name, _ in FILES)
    known = sum(size for _, size in FILES if size is not None)
    for name, size in FILES:
        size = ARCHIVE_SIZE - index - known if size is None else size
        with open(os.path.join(folder, name), "wb") as out:
            left = size
            while left > 0:
                kind = rng.random()
                if kind < 0.77:
                    block = code_block(rng, vocabulary)
                elif kind < 0.91:
                    block = bytes(BLOCK) if rng.random() < 0.5 else (rng.randbytes(16) * (BLOCK // 16))
                else:
                    block = rng.randbytes(BLOCK)  # compressed resources, certificates
                out.write(block[:left])
                left -= len(block[:left])


if __name__ == "__main__":
    main()
