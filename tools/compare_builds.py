#!/usr/bin/python3
"""Checks that two builds of halvex-play describe songs alike: --info (with the samples' names)
and --rows, each in the default and the exact mode, output and exit code.

  compare_builds.py [--jobs N] OLD_PLAY NEW_PLAY SONG_OR_DIR...

A folder stands for the S3M, MOD and XM files under it. Prints each song whose answers differ
and what differs, then a count; exits 1 when any song differs."""
import argparse
import concurrent.futures
import pathlib
import subprocess
import sys

SUFFIXES = (".s3m", ".mod", ".xm")
MODES = (["--info", "--samples"], ["--info", "--exact"], ["--rows"], ["--rows", "--exact"])


def songs_in(paths):
    for p in map(pathlib.Path, paths):
        if p.is_dir():
            yield from sorted(f for f in p.rglob("*") if f.is_file() and f.suffix.lower() in SUFFIXES)
        else:
            yield p


def answer(play, mode, song):
    run = subprocess.run([play, *mode, str(song)], capture_output=True, timeout=600)
    return run.returncode, run.stdout, run.stderr


def differences(old, new, song):
    found = []
    for mode in MODES:
        a, b = answer(old, mode, song), answer(new, mode, song)
        if a != b:
            what = "exit code" if a[0] != b[0] else "output" if a[1] != b[1] else "messages"
            found.append(f"{' '.join(mode)}: {what}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("songs", nargs="+")
    args = parser.parse_args()
    songs = list(songs_in(args.songs))
    differing = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for song, found in zip(songs, pool.map(lambda s: differences(args.old, args.new, s), songs)):
            if found:
                differing += 1
                print(f"{song}: {'; '.join(found)}")
    print(f"{len(songs) - differing} of {len(songs)} songs alike")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
