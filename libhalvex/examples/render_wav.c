/* Renders a module to a 16-bit stereo WAV file at 44 100 Hz.
 *
 *   cc render_wav.c $(pkg-config --cflags --libs halvex) -o render_wav
 *   ./render_wav song.xm song.wav
 */
#include <libhalvex/halvex.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

static int write_header(FILE* out, uint32_t data_bytes) {
  unsigned char h[44];
  memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + data_bytes);
  memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  h[20] = 1, h[21] = 0;  /* PCM */
  h[22] = 2, h[23] = 0;  /* stereo */
  put32(h + 24, 44100);
  put32(h + 28, 44100 * 4);
  h[32] = 4, h[33] = 0;
  h[34] = 16, h[35] = 0;
  memcpy(h + 36, "data", 4);
  put32(h + 40, data_bytes);
  return fseek(out, 0, SEEK_SET) == 0 && fwrite(h, sizeof h, 1, out) == 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: render_wav MODULE OUT.wav\n");
    return 2;
  }
  halvex_module* song;
  int error = halvex_open_file(argv[1], NULL, &song, NULL);
  if (error != HALVEX_OK) {
    fprintf(stderr, "render_wav: %s: %s\n", argv[1], halvex_error_message(error));
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (out == NULL || !write_header(out, 0)) {
    perror(argv[2]);
    halvex_close(song);
    return 1;
  }
  int16_t frames[2 * 4096];
  uint32_t bytes = 0;
  long n;
  int ok = 1;
  while (ok && (n = halvex_read_s16(song, 44100, 2, frames, 4096)) > 0) {
    /* The samples in the file are little-endian. */
    unsigned char le[sizeof frames];
    for (long i = 0; i < 2 * n; ++i) {
      le[2 * i] = (unsigned char)(frames[i] & 0xFF);
      le[2 * i + 1] = (unsigned char)((uint16_t)frames[i] >> 8);
    }
    ok = fwrite(le, 4, (size_t)n, out) == (size_t)n;
    bytes += (uint32_t)n * 4;
  }
  if (n < 0) fprintf(stderr, "render_wav: %s: %s\n", argv[1], halvex_error_message((int)-n));
  ok = ok && n == 0 && write_header(out, bytes);
  if (fclose(out) != 0) ok = 0;
  halvex_close(song);
  if (!ok) {
    fprintf(stderr, "render_wav: %s: the sound could not be written\n", argv[2]);
    remove(argv[2]);
    return 1;
  }
  return 0;
}
