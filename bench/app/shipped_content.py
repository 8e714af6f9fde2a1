#!/usr/bin/env python3
"""Writes the folder of the whole-updater benchmark's package: the content of
bench/package/generate_content.py (26 files, the shipped archive's size) with
real programs, the stand-in agent's, in place of their generated namesakes,
so that a deploy really starts an agent.

A program shorter than its namesake is padded to the namesake's size with the
namesake's own generated tail (bytes after an executable's last section are
never loaded). A longer one is taken whole.

Wine's system libraries on Debian import "zlib1.dll", and a program's own
folder is searched first: the generated (unloadable) zlib1.dll would stop
every program in the agent folder from starting, so that file takes another
name. What the archive gains by both is cut from the largest generated file,
so it keeps the shipped size.

    shipped_content.py FOLDER PROGRAM...
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "package", "generate_content.py")
RENAMED = {"zlib1.dll": "KorvaneDeflate.dll"}


def archive_size(folder):
    # Header, entry table, the names with their NULs, then the data.
    names = os.listdir(folder)
    return 16 + 12 * len(names) + sum(len(name) + 1 for name in names) + sum(
        os.path.getsize(os.path.join(folder, name)) for name in names)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: shipped_content.py FOLDER PROGRAM...")
    folder, programs = sys.argv[1], sys.argv[2:]
    subprocess.run([sys.executable, GENERATOR, folder], check=True)

    shipped_size = archive_size(folder)
    for old, new in RENAMED.items():
        os.rename(os.path.join(folder, old), os.path.join(folder, new))
    generated = {name: os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)}
    for program in programs:
        name = os.path.basename(program)
        if name not in generated:
            sys.exit(f"{name} has no namesake in the generated content; the package would lose its shape")
        target = os.path.join(folder, name)
        with open(program, "rb") as source:
            image = source.read()
        with open(target, "rb") as namesake:
            tail = namesake.read()[len(image):]
        with open(target, "wb") as out:
            out.write(image + tail)

    placed = {os.path.basename(program) for program in programs}
    fillers = sorted((size, name) for name, size in generated.items() if name not in placed)
    surplus = archive_size(folder) - shipped_size
    if surplus > 0:
        size, name = fillers[-1]
        if surplus >= size:
            sys.exit(f"the archive grew by {surplus} bytes, more than {name} holds")
        os.truncate(os.path.join(folder, name), size - surplus)

    print(f"{len(generated)} files, archive of {archive_size(folder)} bytes; {len(programs)} programs in place, "
          f"{max(surplus, 0)} bytes taken from the largest generated file")


if __name__ == "__main__":
    main()
