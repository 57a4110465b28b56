/* Prints a module's facts: title, format, counts, instruments, duration.
 *
 *   cc song_facts.c $(pkg-config --cflags --libs halvex) -o song_facts
 *   ./song_facts song.s3m
 */
#include <libhalvex/halvex.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: song_facts MODULE...\n");
    return 2;
  }
  int failed = 0;
  for (int a = 1; a < argc; ++a) {
    halvex_module* song;
    int format;
    int error = halvex_open_file(argv[a], NULL, &song, &format);
    if (error != HALVEX_OK) {
      fprintf(stderr, "song_facts: %s: %s\n", argv[a], halvex_error_message(error));
      failed = 1;
      continue;
    }
    printf("%s\n", argv[a]);
    printf("  title: %s\n", halvex_title(song));
    printf("  format: %s (%s)\n", halvex_format_name(halvex_format(song)), halvex_tracker(song));
    printf("  orders: %d, patterns: %d, channels: %d\n", halvex_order_count(song), halvex_pattern_count(song),
           halvex_channel_count(song));
    for (int i = 0; i < halvex_instrument_count(song); ++i)
      if (halvex_instrument_name(song, i)[0] != '\0') printf("  instrument %d: %s\n", i + 1, halvex_instrument_name(song, i));
    double seconds = halvex_duration(song);
    if (seconds >= 0) printf("  duration: %.1f s\n", seconds);
    else printf("  duration: unknown\n");
    halvex_close(song);
  }
  printf("library %s\n", halvex_version_string());
  return failed;
}
