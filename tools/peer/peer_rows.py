#!/usr/bin/python3
"""Lists the rows a peer player plays, as halvex-play --rows does: "SECONDS ORDER ROW" per row started.

  peer_rows.py SONG [--step FRAMES]

Runs Debian's libopenmpt (the library behind openmpt123) on the song's first sequence, rendering
in small steps at 44 100 Hz and noting each step at which the order or row changes. Also writes
the tempo and speed at each row (as two more columns) so row lengths can be turned into ticks."""
import argparse
import ctypes
import sys


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("song")
    p.add_argument("--step", type=int, default=16, help="frames rendered between looks (default 16)")
    a = p.parse_args()
    lib = ctypes.CDLL("libopenmpt.so.0")
    lib.openmpt_module_create_from_memory2.restype = ctypes.c_void_p
    lib.openmpt_module_create_from_memory2.argtypes = [ctypes.c_void_p, ctypes.c_size_t] + [ctypes.c_void_p] * 7
    for name in ("get_current_order", "get_current_row", "get_current_speed", "get_current_tempo",
                 "select_subsong"):
        getattr(lib, "openmpt_module_" + name).restype = ctypes.c_int32
    lib.openmpt_module_get_current_order.argtypes = [ctypes.c_void_p]
    lib.openmpt_module_get_current_row.argtypes = [ctypes.c_void_p]
    lib.openmpt_module_get_current_speed.argtypes = [ctypes.c_void_p]
    lib.openmpt_module_get_current_tempo.argtypes = [ctypes.c_void_p]
    lib.openmpt_module_select_subsong.argtypes = [ctypes.c_void_p, ctypes.c_int32]
    lib.openmpt_module_read_interleaved_stereo.restype = ctypes.c_size_t
    lib.openmpt_module_read_interleaved_stereo.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_size_t,
                                                           ctypes.c_void_p]
    data = open(a.song, "rb").read()
    buf = ctypes.create_string_buffer(data, len(data))
    mod = lib.openmpt_module_create_from_memory2(buf, len(data), None, None, None, None, None, None, None)
    if not mod:
        sys.exit(f"peer_rows: {a.song}: not loaded")
    lib.openmpt_module_select_subsong(mod, 0)
    out = (ctypes.c_int16 * (2 * a.step))()
    frames = 0
    last = None
    lines = []
    while True:
        now = (lib.openmpt_module_get_current_order(mod), lib.openmpt_module_get_current_row(mod))
        if now != last:
            lines.append(f"{frames / 44100:.4f} {now[0]} {now[1]} {lib.openmpt_module_get_current_tempo(mod)} "
                         f"{lib.openmpt_module_get_current_speed(mod)}")
            last = now
        n = lib.openmpt_module_read_interleaved_stereo(mod, 44100, a.step, out)
        if n == 0:
            break
        frames += n
    lines.append(f"{frames / 44100:.4f} end")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
