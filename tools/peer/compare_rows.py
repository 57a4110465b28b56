#!/usr/bin/python3
"""Compares the rows halvex-play plays with a peer's: their sequence and each row's length.

  compare_rows.py [--as-built] [--play PATH] SONG_OR_DIR...

For each song, the peer's rows come from peer_rows.py (libopenmpt, first sequence) and ours from
halvex-play --rows. Rows are compared by pattern and row number (S3M and IT order lists skip their FEh
markers in this player, so order numbers differ). Row lengths are compared in ticks: the peer's
seconds times its tick rate (tempo x 2 / 5), ours times this player's (the same truncated to a
whole number with --as-built, else exact). Prints per song the rows in step, the first row out of step
and the largest length difference, then how many songs agree throughout."""
import argparse
import pathlib
import struct
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
SUFFIXES = (".s3m", ".mod", ".xm", ".it")


def orders_of(data):
    """The file's order list and the one this player plays (S3M and IT without FEh and from FFh on)."""
    if data[44:48] == b"SCRM":
        n = struct.unpack_from("<H", data, 0x20)[0]
        file_orders = list(data[0x60:0x60 + n])
        ours = []
        for v in file_orders:
            if v == 255:
                break
            if v != 254:
                ours.append(v)
        return file_orders, ours
    if data[0:4] == b"IMPM":
        n = struct.unpack_from("<H", data, 32)[0]
        file_orders = list(data[192:192 + n])
        ours = []
        for v in file_orders:
            if v == 255:
                break
            if v != 254:
                ours.append(v)
        return file_orders, ours
    if data[0:16] == b"Extended Module:":
        n = min(struct.unpack_from("<H", data, 64)[0], 256)
        o = list(data[80:80 + n])
        return o, o
    if len(data) > 1084 and data[1080:1084] == b"FLT8":
        o = [v // 2 for v in data[952:952 + data[950]]]
        return o, o
    length_at = 950 if len(data) > 1084 and (data[1081:1084] == b"CHN" or data[1082:1084] == b"CH"
                                              or data[1080:1084] in (b"M.K.", b"M!K!", b"FLT4", b"OCTA",
                                                                     b"OKTA", b"CD81")) else 470
    o = list(data[length_at + 2:length_at + 2 + data[length_at]])
    return o, o


def compare(song, exact, play):
    data = song.read_bytes()
    file_orders, our_orders = orders_of(data)
    peer = subprocess.run([sys.executable, str(HERE / "peer_rows.py"), str(song)], capture_output=True, text=True)
    lines = [l.split() for l in peer.stdout.splitlines()]
    if not lines:
        return None, "peer failed"
    end = float(lines[-1][0])
    pe = []
    for x in lines[:-1]:
        o = int(x[1])
        pe.append((float(x[0]), file_orders[o] if o < len(file_orders) else -1, int(x[2]), int(x[3])))
    # The peer shows the row it wraps to just before it stops.
    if len(pe) > 1 and end - pe[-1][0] < 0.5 and pe[-1][2] == 0:
        pe.pop()
    ours = subprocess.run([str(play), "--rows"] + ([] if exact else ["--as-built"]) + [str(song)],
                          capture_output=True, text=True)
    if ours.returncode != 0:
        return None, ours.stderr.strip()
    ou = []
    for line in ours.stdout.split("\n"):
        x = line.split()
        if len(x) == 3:
            o = int(x[1])
            ou.append((float(x[0]), our_orders[o] if o < len(our_orders) else -1, int(x[2])))
    # A pattern delay plays its row again; this player lists each time, the
    # peer the row once: one entry for a run of the same row on both sides.
    def runs(rows):
        out = []
        for r in rows:
            if not out or out[-1][1:3] != r[1:3]:
                out.append(r)
        return out
    pe, ou = runs(pe), runs(ou)
    n = min(len(pe), len(ou))
    first_bad = None
    for i in range(n):
        if pe[i][1:3] != ou[i][1:3]:
            first_bad = i
            break
    upto = first_bad if first_bad is not None else n
    worst, where = 0.0, None
    for i in range(upto - 1):
        rate = pe[i][3] * 2 / 5
        ours_rate = rate if exact else int(rate)
        dp = (pe[i + 1][0] - pe[i][0]) * rate
        do = (ou[i + 1][0] - ou[i][0]) * ours_rate
        if abs(dp - do) > abs(worst):
            worst, where = dp - do, ou[i]
    note = f"{upto}/{len(pe)} rows in step (ours {len(ou)})"
    if first_bad is not None:
        note += f"; first out of step: peer pattern {pe[first_bad][1]} row {pe[first_bad][2]}, ours pattern " \
                f"{ou[first_bad][1]} row {ou[first_bad][2]}"
    note += f"; largest row length difference {worst:+.2f} ticks"
    if where:
        note += f" (pattern {where[1]} row {where[2]})"
    return first_bad is None and len(pe) == len(ou) and abs(worst) < 0.5, note


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("songs", nargs="+")
    p.add_argument("--as-built", action="store_true")
    p.add_argument("--exact", action="store_true", help="the default, accepted for older command lines")
    p.add_argument("--play", default=str(REPO / "build" / "host" / "halvex-play"))
    a = p.parse_args()
    songs = []
    for s in map(pathlib.Path, a.songs):
        songs += sorted(f for f in s.rglob("*") if f.suffix.lower() in SUFFIXES) if s.is_dir() else [s]
    agree = 0
    for song in songs:
        ok, note = compare(song, not a.as_built, a.play)
        agree += bool(ok)
        print(f"{'same' if ok else 'DIFF'}  {song.parent.name}/{song.name}: {note}")
    print(f"songs {len(songs)}  in step throughout {agree}")


if __name__ == "__main__":
    main()
