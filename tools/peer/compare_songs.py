#!/usr/bin/python3
"""Renders songs with halvex-play and with a peer player and scores how alike they sound.

  compare_songs.py [options] SONG_OR_DIR...

Each song is rendered at 44 100 Hz by build/host/halvex-play (with --as-built when asked) and by a
peer player (openmpt123 by default, or xmp), and the two renders are scored by sound_compare.py,
which correlates how their log spectra move in time, 5-second stretch by stretch. Prints one line
per song (its score, the peer's and our duration) and a summary: median, mean and how many songs
reach 0.8, durations within 1% of the peer's, loudness against the peer's (RMS, dB) and the songs
with more than 0.01% of their samples at full scale. Durations: the peer's first sequence (openmpt123 --subsong 0), ours from --info. Peer
renders are cached in the work directory, ours are made anew. Needs Debian's openmpt123 (or xmp)
and python3-numpy.

Options:
  --as-built           render ours with halvex-play --as-built (the original player's arithmetic)
  --exact              the default, accepted for older command lines
  --peer NAME          openmpt123 (default) or xmp
  --peer-filter N      openmpt123's interpolation taps (1, 2, 4, 8; default its own, 8): 2 is
                       the card's linear interpolation, to see what the difference costs
  --seconds N          length compared (default 32)
  --play PATH          the player program (default: build/host/halvex-play under the repository)
  --scorer PATH        sound_compare.py (default: ../shared/tools/sound_compare.py beside the repository)
  --work DIR           where renders go (default: /tmp/halvex-compare)
  --extra ARG          one more argument for halvex-play (repeatable), e.g. --extra=--no-lowpass
  --jobs N             songs rendered at once (default 4)
  --csv FILE           also write the per-song figures as CSV
"""
import argparse
import concurrent.futures
import csv
import os
import pathlib
import re
import statistics
import subprocess
import sys
import wave

REPO = pathlib.Path(__file__).resolve().parents[2]
SUFFIXES = (".s3m", ".mod", ".xm", ".it")


def find_scorer(given):
    candidates = [given] if given else [
        REPO.parent / "shared" / "tools" / "sound_compare.py",
        REPO.parent.parent / "shared" / "tools" / "sound_compare.py",
    ]
    for c in candidates:
        if c and pathlib.Path(c).is_file():
            return pathlib.Path(c)
    sys.exit("compare_songs: sound_compare.py not found; give --scorer PATH")


def songs_of(paths):
    out = []
    for p in map(pathlib.Path, paths):
        if p.is_dir():
            out += sorted(f for f in p.rglob("*") if f.is_file() and f.suffix.lower() in SUFFIXES
                          and "peer" not in f.parts)
        elif p.is_file():
            out.append(p)
        else:
            sys.exit(f"compare_songs: {p}: no such file or directory")
    return out


def key_of(song):
    return f"{song.parent.name}-{song.stem}"


def peer_render(song, peer, seconds, work, taps=None):
    out = work / "peer" / f"{key_of(song)}.{peer}.{seconds:g}{f'.f{taps}' if taps else ''}.wav"
    if out.exists():
        return out
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_suffix(".part.wav")
    if peer == "openmpt123":
        cmd = ["openmpt123", "--batch", "-q", "--force", "--no-float", "--samplerate", "44100",
               "--end-time", f"{seconds:g}", "-o", str(tmp), str(song)] + (["--filter", str(taps)] if taps else [])
    else:
        cmd = ["xmp", "-q", "--nocmd", "--norc", "-f", "44100", "-t", f"{seconds:g}",
               "-d", "wav", "-o", str(tmp), str(song)]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tmp.rename(out)
    return out


def peer_duration(song, work):
    """The length of the song's first sequence as openmpt123 plays it (its own
    --info adds up every sequence it finds), from a render at a low rate."""
    out = work / "peer" / f"{key_of(song)}.length.wav"
    if not out.exists():
        out.parent.mkdir(parents=True, exist_ok=True)
        tmp = out.with_suffix(".part.wav")
        subprocess.run(["openmpt123", "--batch", "-q", "--force", "--no-float", "--subsong", "0",
                        "--samplerate", "8000", "-o", str(tmp), str(song)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not tmp.exists():
            return None
        tmp.rename(out)
    with wave.open(str(out)) as w:
        return w.getnframes() / w.getframerate()


def our_info(play, song, extra):
    r = subprocess.run([str(play), "--info", *extra, str(song)], capture_output=True, text=True)
    info = {}
    for line in r.stdout.splitlines():
        k, _, v = line.partition(": ")
        info[k] = v
    return r.returncode, info, r.stderr.strip()


def compare_one(song, a):
    work = pathlib.Path(a.work)
    extra = (["--as-built"] if a.as_built else []) + a.extra
    row = {"song": f"{song.parent.name}/{song.name}", "score": None, "peer_s": None, "ours_s": None,
           "level_db": None, "full_ours": None, "full_peer": None, "note": ""}
    try:
        peer = peer_render(song, a.peer, a.seconds, work, a.peer_filter)
    except (subprocess.CalledProcessError, OSError) as e:
        row["note"] = f"peer failed: {e}"
        return row
    row["peer_s"] = peer_duration(song, work)
    rc, info, err = our_info(a.play, song, extra)
    if rc != 0:
        row["note"] = f"ours refused: {err}"
        return row
    try:
        row["ours_s"] = float(info.get("duration", "nan"))
    except ValueError:
        pass
    mine = work / "ours" / (key_of(song) + ("-asbuilt" if a.as_built else "") + "".join(a.extra) + ".wav")
    mine.parent.mkdir(parents=True, exist_ok=True)
    r = subprocess.run([str(a.play), "--render", str(mine), "--force", "--seconds", f"{a.seconds + 2:g}", *extra,
                        str(song)], capture_output=True, text=True)
    if r.returncode != 0:
        row["note"] = f"render failed: {r.stderr.strip()}"
        return row
    r = subprocess.run([sys.executable, str(a.scorer), str(mine), str(peer), f"{a.seconds:g}", "--level"],
                       capture_output=True, text=True)
    lv = re.search(r"level ([-+]?\d+(?:\.\d+)?) dB .*ours (\d+(?:\.\d+)?)%, peer (\d+(?:\.\d+)?)%", r.stdout)
    if lv:
        row["level_db"], row["full_ours"], row["full_peer"] = float(lv.group(1)), float(lv.group(2)), float(lv.group(3))
    m = re.search(r"mean (-?\d+(?:\.\d+)?)", r.stdout)
    if m:
        row["score"] = float(m.group(1))
    else:
        row["note"] = f"scorer failed: {r.stderr.strip()[-200:]}"
    return row


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("songs", nargs="+")
    p.add_argument("--as-built", action="store_true")
    p.add_argument("--exact", action="store_true")
    p.add_argument("--peer", choices=["openmpt123", "xmp"], default="openmpt123")
    p.add_argument("--peer-filter", type=int, choices=[1, 2, 4, 8])
    p.add_argument("--seconds", type=float, default=32.0)
    p.add_argument("--play", default=str(REPO / "build" / "host" / "halvex-play"))
    p.add_argument("--scorer")
    p.add_argument("--work", default="/tmp/halvex-compare")
    p.add_argument("--extra", action="append", default=[])
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--csv")
    a = p.parse_args()
    a.scorer = find_scorer(a.scorer)
    if not os.access(a.play, os.X_OK):
        sys.exit(f"compare_songs: {a.play}: not built")
    songs = songs_of(a.songs)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        rows = list(pool.map(lambda s: compare_one(s, a), songs))
    for r in rows:
        score = f"{r['score']:.2f}" if r["score"] is not None else "  - "
        dur = ""
        if r["peer_s"] and r["ours_s"]:
            dur = f"peer {r['peer_s']:8.3f}s ours {r['ours_s']:8.3f}s ({100 * (r['ours_s'] / r['peer_s'] - 1):+.2f}%)"
        level = f" level {r['level_db']:+5.1f} dB full {r['full_ours']:.3f}%" if r["level_db"] is not None else ""
        print(f"{score}  {r['song']:40s} {dur}{level} {r['note']}")
    scores = [r["score"] if r["score"] is not None else 0.0 for r in rows]
    if scores:
        good = sum(1 for s in scores if s >= 0.8)
        print(f"songs {len(scores)}  median {statistics.median(scores):.2f}  mean {statistics.mean(scores):.2f}"
              f"  at 0.8 or more {good} ({100 * good / len(scores):.0f}%)")
        timed = [r for r in rows if r["peer_s"] and r["ours_s"]]
        close = sum(1 for r in timed if abs(r["ours_s"] / r["peer_s"] - 1) <= 0.01)
        if timed:
            print(f"durations within 1% of the peer's: {close} of {len(timed)} ({100 * close / len(timed):.0f}%)")
        levels = [r["level_db"] for r in rows if r["level_db"] is not None]
        if levels:
            clipped = sum(1 for r in rows if r["full_ours"] is not None and r["full_ours"] > 0.01)
            print(f"loudness against the peer: median {statistics.median(levels):+.1f} dB; songs with more than "
                  f"0.01% of samples at full scale: ours {clipped}, peer "
                  f"{sum(1 for r in rows if r['full_peer'] is not None and r['full_peer'] > 0.01)}")
    if a.csv:
        with open(a.csv, "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=list(rows[0].keys()) if rows else ["song"])
            w.writeheader()
            w.writerows(rows)


if __name__ == "__main__":
    main()
