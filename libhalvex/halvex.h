/* libhalvex: tracker modules played through an emulated GUS card.
 *
 * Every open module has a virtual PC of its own, with its card and its
 * player: any number of modules play at once in one process, on as many
 * threads as the caller likes, as long as each module is used by one thread
 * at a time. Nothing is shared between modules.
 *
 * Conventions:
 *  - Functions that can fail return an int: HALVEX_OK (0) or one of the
 *    HALVEX_ERROR_ codes; halvex_error_message gives the text for a code.
 *    The read functions return a frame count, or a negated error code.
 *  - Texts the library hands out are UTF-8 (plain ASCII in practice: names
 *    are the file's printable characters, others shown as dots) and stay
 *    valid until the module is closed.
 *  - Channels, orders, patterns, rows, instruments and samples count from 0.
 *  - A null module pointer is refused with HALVEX_ERROR_ARGUMENT (or
 *    answered with an empty value by the functions that cannot fail).
 *
 * The interface is stable within a major version: functions are only
 * added, and settings fields only appended (the caller says how much of
 * the record it knows in halvex_settings.size).
 */
#ifndef LIBHALVEX_HALVEX_H
#define LIBHALVEX_HALVEX_H

#include <stddef.h>
#include <stdint.h>

#if defined(HALVEX_BUILDING) && defined(__GNUC__)
#define HALVEX_API __attribute__((visibility("default")))
#else
#define HALVEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- version */

#define HALVEX_VERSION_MAJOR 1
#define HALVEX_VERSION_MINOR 0
#define HALVEX_VERSION_PATCH 0

/* The library's version as major << 16 | minor << 8 | patch: the one the
 * program runs with, which may be newer than the header it was built with. */
HALVEX_API uint32_t halvex_version(void);
/* The same as "1.0.0". */
HALVEX_API const char* halvex_version_string(void);

/* ---------------------------------------------------------------- errors */

enum {
  HALVEX_OK = 0,
  HALVEX_ERROR_ARGUMENT = 1,           /* a null pointer or a value outside what the call takes */
  HALVEX_ERROR_CANNOT_OPEN = 2,        /* the file does not exist or may not be read */
  HALVEX_ERROR_NOT_A_FILE = 3,         /* a folder, a device or a pipe */
  HALVEX_ERROR_TOO_LARGE = 4,          /* past what DOS can hold: 4 GiB - 1 bytes */
  HALVEX_ERROR_READ_FAILED = 5,        /* the file could not be read to its end */
  HALVEX_ERROR_OUT_OF_MEMORY = 6,      /* the host process ran out of memory */
  HALVEX_ERROR_UNKNOWN_FORMAT = 7,     /* not a module of a format the player knows */
  HALVEX_ERROR_TRUNCATED = 8,          /* the module ends before its data do */
  HALVEX_ERROR_PC_MEMORY = 9,          /* the song does not fit the PC's conventional memory */
  HALVEX_ERROR_NOT_PLAYED = 10,        /* a format the player recognises but does not play */
  HALVEX_ERROR_NO_ORDERS = 11,         /* the order list holds no pattern */
  HALVEX_ERROR_NO_PATTERNS = 12,       /* the module holds no pattern */
  HALVEX_ERROR_NO_CHANNELS = 13,       /* no channel is enabled */
  HALVEX_ERROR_CANNOT_LOAD = 14,       /* the player refused the module for another reason */
  HALVEX_ERROR_UNSUPPORTED = 15,       /* a setting this version does not offer */
  HALVEX_ERROR_RANGE = 16,             /* an order, pattern, channel or subsong the song does not have */
  HALVEX_ERROR_RATE = 17,              /* a rate the resampler cannot make (1 000 to 384 000 Hz) */
  HALVEX_ERROR_FAILED = 18,            /* an unexpected failure inside the library */
  HALVEX_ERROR_DAMAGED_SAMPLE = 19,    /* a compressed sample's data are damaged */
  HALVEX_ERROR_IN_CONTAINER = 20       /* an IT module inside a container of another kind */
};
/* The highest code this version gives. */
#define HALVEX_ERROR_LAST HALVEX_ERROR_IN_CONTAINER

/* The message for a code, such as "not a module of a known format"; never
 * null ("unknown error" for codes it does not know). */
HALVEX_API const char* halvex_error_message(int error);

/* ---------------------------------------------------------------- settings */

enum {
  HALVEX_ARITHMETIC_EXACT = 0,    /* tracker pitch and timing */
  HALVEX_ARITHMETIC_AS_BUILT = 1  /* the card-friendly arithmetic of the original player */
};

enum {
  HALVEX_CARD_DEFAULT = -1, /* the arithmetic's own card: the later one for the exact
                               arithmetic, the first for the as-built one */
  HALVEX_CARD_FIRST = 0,    /* the first card of the family: 1 MiB of sample memory */
  HALVEX_CARD_LATER = 1     /* the later card: 16 MiB, every voice at 44 100 Hz */
};

/* Loops: how often the song plays before reading ends. */
#define HALVEX_LOOP_FOREVER (-1)

/* The automatic amplification: chosen by the number of channels the song uses. */
#define HALVEX_AMPLIFICATION_AUTO (-1)

typedef struct halvex_settings {
  /* sizeof(halvex_settings) as the caller was built with; set by
   * halvex_settings_init. */
  uint32_t size;
  /* HALVEX_ARITHMETIC_EXACT (the default) or HALVEX_ARITHMETIC_AS_BUILT. */
  int32_t arithmetic;
  /* The player's gain over the whole song: HALVEX_AMPLIFICATION_AUTO (the
   * default), or 0 to 254 for a factor of ((v + 16) mod 256) / 64. */
  int32_t amplification;
  /* How far left and right channels sit from the centre, on the card's
   * panning scale of 0 to 255: -128 to 127, 36 by default. */
  int32_t stereo_separation;
  /* 1 (the default): the card's analogue low-pass output stage; 0: off. */
  int32_t low_pass;
  /* The card fitted: HALVEX_CARD_DEFAULT (the default: the later card for
   * the exact arithmetic, the first for the as-built one, as halvex-play
   * chooses), HALVEX_CARD_FIRST or HALVEX_CARD_LATER. */
  int32_t card;
  /* Passes through the song before reading ends: 1 (the default) to 255,
   * or HALVEX_LOOP_FOREVER (only a stop in the song ends it then). */
  int32_t loops;
  /* The subsong to play, from 0 (halvex_subsong_count). */
  int32_t subsong;
  /* Decibels added to the player program's output level for the song (its
   * format's and channel count's headroom, softly limited): 0 by default. */
  double gain_db;
} halvex_settings;

/* Fills the record with the defaults. */
HALVEX_API void halvex_settings_init(halvex_settings* settings);
/* The stereo separation for a stereo width in percent, 0 (mono) to 100
 * (the channels at the card's outermost positions), as halvex-play's
 * --stereo PERCENT takes it: settings.stereo_separation =
 * halvex_separation_for_percent(p). Widths below 0 count as 0, above 100 as
 * 100; the default separation, 36, is a width of about 28 percent. */
HALVEX_API int halvex_separation_for_percent(int percent);

/* ---------------------------------------------------------------- opening */

typedef struct halvex_module halvex_module;

/* Formats, as halvex_format and the open calls name them. */
enum {
  HALVEX_FORMAT_NONE = 0,
  HALVEX_FORMAT_MOD = 1,
  HALVEX_FORMAT_S3M = 2,
  HALVEX_FORMAT_XM = 3,
  HALVEX_FORMAT_IT = 4
};
/* "MOD", "S3M", "XM", "IT", or "unknown". */
HALVEX_API const char* halvex_format_name(int format);

/* Opens a module from `size` bytes at `data` (copied: the caller may free
 * them at once) with the given settings (null: the defaults). On success
 * *module is the module and the result HALVEX_OK; on a refusal *module is
 * null and the result says why. `format`, when not null, receives the
 * format the bytes were recognised as, also for a module that was refused
 * (HALVEX_FORMAT_NONE when none was). */
HALVEX_API int halvex_open_memory(const void* data, size_t size, const halvex_settings* settings,
                                  halvex_module** module, int* format);
/* The same for a file's contents. */
HALVEX_API int halvex_open_file(const char* path, const halvex_settings* settings, halvex_module** module,
                                int* format);
/* The largest module the open calls take: what DOS can hold. Larger ones
 * are refused with HALVEX_ERROR_TOO_LARGE. */
#define HALVEX_LARGEST_FILE 0xFFFFFFFFu
/* Releases everything the module holds; null is allowed. */
HALVEX_API void halvex_close(halvex_module* module);

/* ---------------------------------------------------------------- sound */

/* Reads up to `frames` frames of the song from where it stands, at `rate`
 * frames a second (44 100, the card's own, comes unconverted; other rates
 * through a resampler), with `channels` 2 (interleaved left, right) or 1
 * (their mean). Returns the frames written: fewer than asked only at the
 * song's end, then 0; or a negated error code. Read from the start, a song
 * that ends lasts halvex_duration to the frame. */
HALVEX_API long halvex_read_s16(halvex_module* module, int rate, int channels, int16_t* buffer, size_t frames);
/* The same as floats from -1 to 1. */
HALVEX_API long halvex_read_float(halvex_module* module, int rate, int channels, float* buffer, size_t frames);

/* ---------------------------------------------------------------- the song's facts */

HALVEX_API const char* halvex_title(const halvex_module* module);
HALVEX_API int halvex_format(const halvex_module* module);
/* What the file says made it: an XM's tracker name, an S3M's or IT's
 * tracker code ("tracker 1320h"), a MOD's signature; "" when the file does
 * not say. */
HALVEX_API const char* halvex_tracker(const halvex_module* module);
/* The song's message, its lines ended by "\n"; "" for formats that have none. */
HALVEX_API const char* halvex_message(const halvex_module* module);
HALVEX_API int halvex_order_count(const halvex_module* module);
/* Patterns the file holds, and those its order list reaches. */
HALVEX_API int halvex_pattern_count(const halvex_module* module);
HALVEX_API int halvex_patterns_played(const halvex_module* module);
HALVEX_API int halvex_instrument_count(const halvex_module* module);
HALVEX_API const char* halvex_instrument_name(const halvex_module* module, int instrument);
HALVEX_API int halvex_sample_count(const halvex_module* module, int instrument);
HALVEX_API const char* halvex_sample_name(const halvex_module* module, int instrument, int sample);
/* Channels the song has, and those it uses. */
HALVEX_API int halvex_channel_count(const halvex_module* module);
HALVEX_API int halvex_used_channels(const halvex_module* module);
/* Bytes of card memory the samples take, and bytes of the file the module spans. */
HALVEX_API uint32_t halvex_card_memory(const halvex_module* module);
HALVEX_API uint32_t halvex_module_bytes(const halvex_module* module);
/* Seconds from the start to where reading ends as the loops setting says
 * (one pass: the song's first wrap or stop), found by following the song
 * without making its sound; HALVEX_DURATION_TOO_LONG when it plays on past
 * an hour a pass, HALVEX_DURATION_NONE when it stands still or loops
 * forever. The first call for a loops setting does the work. */
#define HALVEX_DURATION_NONE (-1.0)
#define HALVEX_DURATION_TOO_LONG (-2.0)
HALVEX_API double halvex_duration(halvex_module* module);
/* The same for a caller that stops reading `seconds` into the song (a
 * player's time limit): HALVEX_DURATION_NONE means that reading goes on
 * past them. With more passes than one the song is followed no further. */
HALVEX_API double halvex_duration_within(halvex_module* module, double seconds);
/* How the samples fit the card: what they need as the file holds them,
 * what the card has, and how many were stored smaller to fit (16-bit ones
 * as 8-bit; at half their rate or less). */
typedef struct halvex_card_fit {
  uint32_t needed;
  uint32_t available;
  int32_t to_8bit;
  int32_t halved;
} halvex_card_fit;
HALVEX_API int halvex_get_card_fit(const halvex_module* module, halvex_card_fit* fit);
/* Samples the module holds (an IT's sample list; for others the
 * instruments' samples together). */
HALVEX_API int halvex_module_sample_count(const halvex_module* module);
/* What the song asks for that the card cannot do (IT songs; 0 for others). */
typedef struct halvex_unsupported {
  int32_t filter_instruments; /* instruments with a resonant filter */
  int32_t filter_commands;    /* pattern commands that set a filter */
  int32_t midi_commands;      /* pattern commands that send MIDI messages */
} halvex_unsupported;
HALVEX_API int halvex_get_unsupported(const halvex_module* module, halvex_unsupported* unsupported);

/* Subsongs: separate songs in one order list. Every module has at least one;
 * halvex_settings.subsong chooses the one played, read and followed. */
HALVEX_API int halvex_subsong_count(const halvex_module* module);
HALVEX_API double halvex_subsong_duration(halvex_module* module, int subsong);

/* Every row the song plays to its first wrap or stop, in order: `row` is
 * called with the second the row starts, its order and its row. Follows the
 * song without making its sound, apart from the playback. */
typedef void (*halvex_row_callback)(void* user, double seconds, int order, int row);
HALVEX_API int halvex_list_rows(halvex_module* module, halvex_row_callback row, void* user);

/* ---------------------------------------------------------------- position */

typedef struct halvex_position {
  int32_t order;    /* the order playing */
  int32_t pattern;  /* its pattern */
  int32_t row;
  int32_t speed;    /* ticks a row */
  int32_t tempo;    /* beats a minute */
  int32_t loops;    /* times the song has wrapped */
  double seconds;   /* the time of the sound read so far */
} halvex_position;

HALVEX_API int halvex_get_position(halvex_module* module, halvex_position* position);
/* Moves to `seconds` into the song (the next frame read is the one from
 * there, to within a row's start); past the end, the next read ends. */
HALVEX_API int halvex_seek_seconds(halvex_module* module, double seconds);
/* Moves to the start of an order. */
HALVEX_API int halvex_seek_order(halvex_module* module, int order);
/* Changes the number of passes (as halvex_settings.loops); counted from the
 * start of the song. */
HALVEX_API int halvex_set_loops(halvex_module* module, int loops);
/* The master volume over the song's own, 0 to 64 (64 at the start); it
 * stays through seeks. */
HALVEX_API int halvex_master_volume(halvex_module* module);
HALVEX_API int halvex_set_master_volume(halvex_module* module, int volume);

/* ---------------------------------------------------------------- for displays */

/* One cell of a pattern in tracker notation for the song's format, each
 * part zero-terminated: note "C-4" ("..." none, "^^ " key off), instrument
 * "01" (".."), volume column "v64" ("..."), effect "A06" ("..."). */
typedef struct halvex_cell {
  char note[4];
  char instrument[4];
  char volume[4];
  char effect[4];
} halvex_cell;

/* Rows in a pattern; 0 for a pattern the song does not have. */
HALVEX_API int halvex_pattern_rows(halvex_module* module, int pattern);
HALVEX_API int halvex_pattern_cell(halvex_module* module, int pattern, int row, int channel, halvex_cell* cell);
/* A whole row: the cells of channels 0 to `channels` - 1 (at most 64). */
HALVEX_API int halvex_pattern_row(halvex_module* module, int pattern, int row, halvex_cell* cells, int channels);
/* A channel's level now, 0 to 64. */
HALVEX_API int halvex_channel_level(halvex_module* module, int channel);
/* The card's voices that sound now. */
HALVEX_API int halvex_voices_in_use(halvex_module* module);
/* Mutes or unmutes a channel; solo: only that channel sounds (-1: none
 * soloed, the mutes as they were set). */
HALVEX_API int halvex_set_mute(halvex_module* module, int channel, int muted);
HALVEX_API int halvex_set_solo(halvex_module* module, int channel);
/* 1 when the channel is silent by a mute or another channel's solo. */
HALVEX_API int halvex_is_muted(halvex_module* module, int channel);

#ifdef __cplusplus
}
#endif

#endif
