/* tonexlat: Standard MIDI File to MUS conversion and back, as a library.
 *
 * Every call takes the caller's bytes and gives back a status. Nothing is
 * ever printed and the process is never ended: the remarks and reasons that
 * the commands print on standard error go, one message a call, to the
 * message function the caller passes (null discards them), each with its
 * kind, and running out of memory is a status like any other. No call keeps
 * state between calls, so calls may run on many threads at once.
 *
 * Valid C99 and C++.
 */
#ifndef TONEXLAT_TONEXLAT_H
#define TONEXLAT_TONEXLAT_H

#include <stddef.h>

/* The version of this header, and the project's: CMakeLists.txt reads these
 * three lines. */
#define TONEXLAT_VERSION_MAJOR 0
#define TONEXLAT_VERSION_MINOR 4
#define TONEXLAT_VERSION_PATCH 0

/* TONEXLAT_API marks what the library exports. A program that links the
 * Windows DLL defines TONEXLAT_SHARED, as the CMake package and tonexlat.pc
 * do, to import it; TONEXLAT_BUILDING is for the library's own code. */
#if defined(_WIN32) && defined(TONEXLAT_SHARED)
#  ifdef TONEXLAT_BUILDING
#    define TONEXLAT_API __declspec(dllexport)
#  else
#    define TONEXLAT_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && defined(TONEXLAT_BUILDING)
#  define TONEXLAT_API __attribute__((visibility("default")))
#else
#  define TONEXLAT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tonexlat_status {
    TONEXLAT_OK = 0,               /* the call did what it was asked */
    TONEXLAT_NOT_MIDI = 1,         /* the input is not a well-formed MIDI file */
    TONEXLAT_CANNOT_CONVERT = 2,   /* a well-formed song that MUS can't hold */
    TONEXLAT_OUT_OF_MEMORY = 3,    /* an allocation failed; nothing is kept */
    TONEXLAT_INVALID_ARGUMENT = 4, /* a null pointer where bytes were needed */
    TONEXLAT_NOT_MUS = 5,          /* a MUS file that no player could read */
    TONEXLAT_NOT_WAD = 6,          /* not a WAD archive, or a damaged one */
    TONEXLAT_NOT_BANK = 7,         /* not an instrument bank (GENMIDI), nor a WAD that holds one */
    TONEXLAT_NOT_AVAILABLE = 8     /* this build lacks what the call needs (audio: the chip emulator) */
} tonexlat_status;

/* What a message is. */
typedef enum tonexlat_message_kind {
    /* Something was dropped or changed, or the reader noticed something odd;
     * the call goes on. */
    TONEXLAT_REMARK = 0,
    /* Why the call failed: a failed call gives exactly one, as its last
     * message; a call that succeeds gives none. */
    TONEXLAT_REASON = 1
} tonexlat_message_kind;

/* Receives `len` bytes of text at `text`; they are not followed by a zero
 * byte. */
typedef void (*tonexlat_text_fn)(void* opaque, const char* text, size_t len);

/* Receives one message of `kind`: `len` bytes of text at `text`, not
 * followed by a zero byte. A message is one line with its line end, save
 * one ("parsemidi: broken variable length") that has never had one. */
typedef void (*tonexlat_message_fn)(void* opaque, tonexlat_message_kind kind, const char* text,
                                    size_t len);

/* The version of the library linked, "MAJOR.MINOR.PATCH". */
TONEXLAT_API const char* tonexlat_version(void);

/* A short description of a status, such as "out of memory". */
TONEXLAT_API const char* tonexlat_status_text(tonexlat_status status);

/* Converts the Standard MIDI File of `midi_len` bytes at `midi` into a MUS
 * file, exactly as the tonexlat command does: a format-1 song is merged
 * first (with the remark "merging tracks on type 1 file"). On TONEXLAT_OK,
 * *mus is a new block of *mus_len bytes that the caller releases with
 * tonexlat_free; otherwise *mus is null and *mus_len 0, and the messages
 * have said why. `message` gets every message in order, with `opaque`.
 * Returns TONEXLAT_OK, TONEXLAT_NOT_MIDI, TONEXLAT_CANNOT_CONVERT,
 * TONEXLAT_OUT_OF_MEMORY or TONEXLAT_INVALID_ARGUMENT (`midi` null with a
 * length, or `mus` or `mus_len` null; nothing is said then). */
TONEXLAT_API tonexlat_status tonexlat_convert(const void* midi, size_t midi_len,
                                              void** mus, size_t* mus_len,
                                              tonexlat_message_fn message, void* opaque);

/* Converts the MUS file of `mus_len` bytes at `mus` into a Standard MIDI
 * File of format 0, exactly as the tonexlat-midi command does: 70 ticks a
 * quarter note at 500,000 microseconds a quarter note, one MIDI tick to a
 * MUS tick, and the MUS score's events and nothing else. The file is read as
 * players read it: a score start that is not where the instrument list ends
 * and a score length that disagrees with the score end are remarks. On
 * TONEXLAT_OK, *midi is a new block of *midi_len bytes that the caller
 * releases with tonexlat_free; otherwise *midi is null and *midi_len 0, and
 * the messages have said why. `message` gets every message in order, with
 * `opaque`. Returns TONEXLAT_OK; TONEXLAT_NOT_MUS (the reason names the
 * fault and its offset); TONEXLAT_CANNOT_CONVERT (the track would be longer
 * than a MIDI file can say, 4 GiB); TONEXLAT_OUT_OF_MEMORY; or
 * TONEXLAT_INVALID_ARGUMENT (`mus` null with a length, or `midi` or
 * `midi_len` null; nothing is said then). */
TONEXLAT_API tonexlat_status tonexlat_mus_to_midi(const void* mus, size_t mus_len,
                                                  void** midi, size_t* midi_len,
                                                  tonexlat_message_fn message, void* opaque);

/* Writes what the readers make of a MIDI or a MUS file (a MUS file starts
 * with "MUS" and 0x1A), as tonexlat-dump prints it, to `line`: one call a
 * line, each ending with its line end. Messages go to `message`.
 * Returns TONEXLAT_OK; TONEXLAT_NOT_MIDI (the reader's reason is the last
 * message); TONEXLAT_NOT_MUS (the dump of the MUS file stops at its first
 * fault: its last line names the fault and its offset, as the command shows
 * it, and so does the reason); TONEXLAT_OUT_OF_MEMORY (the lines given
 * until then stand); or TONEXLAT_INVALID_ARGUMENT (`data` null with a length, or
 * `line` null; nothing is said then). */
TONEXLAT_API tonexlat_status tonexlat_dump(const void* data, size_t len,
                                           tonexlat_text_fn line, void* line_opaque,
                                           tonexlat_message_fn message, void* message_opaque);

/* ---- Checking a song: will it play right in the original engine? ----
 *
 * tonexlat_check examines a MIDI or MUS file (told by its first bytes, as
 * tonexlat-check does) and gives the result as data; tonexlat_check_report
 * gives that result as the command prints it, a readable block or one JSON
 * line. A MIDI file is converted exactly as tonexlat_convert converts it,
 * so its verdict is the converter's. */

/* The versions of the engine's music driver, whose rules for voices differ:
 * for the checker's voice risks and for the renderer. */
typedef enum tonexlat_render_driver {
    TONEXLAT_RENDER_LATE = 0,   /* the final releases of the first two games and everything after */
    TONEXLAT_RENDER_SECOND = 1, /* the second game's first release, and two later games on its library */
    TONEXLAT_RENDER_FIRST = 2   /* the first game's early release */
} tonexlat_render_driver;
#define TONEXLAT_RENDER_DRIVERS 3

typedef enum tonexlat_check_file {
    TONEXLAT_CHECK_MIDI = 0,
    TONEXLAT_CHECK_MUS = 1
} tonexlat_check_file;

typedef enum tonexlat_check_verdict {
    TONEXLAT_CHECK_OK = 0,     /* converts (or reads) without risk */
    TONEXLAT_CHECK_RISKS = 1,  /* converts (or reads), with risks */
    TONEXLAT_CHECK_FAILED = 2  /* can't be converted (or read): see reason */
} tonexlat_check_verdict;

/* What changes what the original engine plays, in the report's order. */
typedef enum tonexlat_risk {
    TONEXLAT_RISK_HANGING_NOTES = 0,     /* notes still sounding at the score end */
    TONEXLAT_RISK_VOICES_OPL2 = 1,       /* notes cut short or never sounding with OPL2's 9 voices */
    TONEXLAT_RISK_VOICES_OPL3 = 2,       /* the same with OPL3's 18 */
    TONEXLAT_RISK_PERCUSSION_RANGE = 3,  /* percussion keys outside 35-81; number: the key */
    /* No longer counted: every percussion key below 28 (whose key + 100 in
     * the instrument list is a melodic instrument) is outside 35-81, and
     * counted there. The number stays taken. */
    TONEXLAT_RISK_PERCUSSION_COLLISION = 4,
    TONEXLAT_RISK_BANK_SELECT = 5,       /* MUS controller 1 written at a value other than 0 */
    TONEXLAT_RISK_PITCH_BEND_RANGE = 6,  /* bends under a range MUS loses */
    TONEXLAT_RISK_PARAMETERS = 7,        /* a parameter setting lost; number: the parameter */
    TONEXLAT_RISK_LOOP_MARKERS = 8,
    TONEXLAT_RISK_NOTE_AFTERTOUCH = 9,
    TONEXLAT_RISK_CHANNEL_AFTERTOUCH = 10,
    TONEXLAT_RISK_SYSEX = 11,            /* number: the manufacturer */
    TONEXLAT_RISK_CONTROLLERS = 12,      /* number: the MIDI controller */
    TONEXLAT_RISK_PERCUSSION_KIT = 13,   /* a program other than 0 on percussion */
    TONEXLAT_RISK_FIRST_NOTE_VOLUME = 14, /* channels whose first note has no volume */
    /* Of a MUS file's layout, with no time; the counts are of entries or bytes. */
    TONEXLAT_RISK_INSTRUMENT_ORDER = 15,
    TONEXLAT_RISK_INSTRUMENT_RANGE = 16,
    TONEXLAT_RISK_PRIMARY_CHANNELS = 17, /* count: the header's number, above 15 */
    TONEXLAT_RISK_SCORE_LENGTH = 18,     /* count: file bytes after the declared score and the score end */
    TONEXLAT_RISK_AFTER_SCORE_END = 19,  /* count: score bytes after the score end */
    /* The score sounds no note: the song is silence. Count 1, no time. */
    TONEXLAT_RISK_NO_NOTES = 20,
    /* More than 2 s from the last note's end to the score end, heard each
     * time the song loops. Count 1; first_us: when the silence starts; its
     * length is the result's silence_before_loop_us. */
    TONEXLAT_RISK_SILENCE_BEFORE_LOOP = 21,
    /* Of a MUS file's header, with no time; the counts are of bytes. */
    TONEXLAT_RISK_SCORE_START_PADDED = 22, /* between the instrument list's end and the score start */
    TONEXLAT_RISK_SCORE_START_EARLY = 23,  /* from the score start to the list's end, inside the header or list */
    TONEXLAT_RISK_SCORE_LENGTH_SHORT = 24, /* score bytes past the header's score length, to the score end */
    TONEXLAT_RISK_SCORE_PAST_FILE = 25     /* of the header's score length, past the end of the file */
} tonexlat_risk;

/* Dropped without a change to the sound, in the report's order. */
typedef enum tonexlat_harmless {
    TONEXLAT_HARMLESS_META = 0,               /* names, texts, signatures, ... */
    TONEXLAT_HARMLESS_NOTE_OFF_VELOCITY = 1,
    TONEXLAT_HARMLESS_TEMPO = 2,              /* in the delays */
    TONEXLAT_HARMLESS_PARAMETER_SELECT = 3,   /* controllers 98-101 */
    TONEXLAT_HARMLESS_DEFAULT_BEND_RANGE = 4, /* settings of 2 semitones 0 cents */
    TONEXLAT_HARMLESS_UNUSED_BEND_RANGE = 5,  /* settings no bend uses */
    TONEXLAT_HARMLESS_CENTRE_TUNING = 6,      /* fine or coarse tuning at the centre */
    TONEXLAT_HARMLESS_NULL_PARAMETER = 7,     /* data entry with no parameter selected */
    TONEXLAT_HARMLESS_DEFAULT_CONTROLLERS = 8, /* controllers at their power-on value */
    TONEXLAT_HARMLESS_RESET_SYSEX = 9,        /* GM, GM2, GS and XG on and reset messages */
    TONEXLAT_HARMLESS_ZERO_AFTERTOUCH = 10
} tonexlat_harmless;

/* TONEXLAT_RISK_PARAMETERS numbers a parameter (MSB << 7) | LSB, plus this
 * for a non-registered one. */
#define TONEXLAT_CHECK_NRPN 0x4000u
/* TONEXLAT_RISK_SYSEX numbers packets that continue a message or escape
 * other bytes (status F7) thus; messages by their manufacturer's ID, the
 * three-byte IDs as 0x00HHLL. */
#define TONEXLAT_CHECK_SYSEX_PACKET 0xF7F7F7ul
/* The parameters or manufacturers past the first 64 of a song share one
 * finding, numbered thus. */
#define TONEXLAT_CHECK_OTHER 0xFFFFFFFFul
/* The most pitch-bend ranges a finding lists. */
#define TONEXLAT_CHECK_RANGES 8

/* One line of the report: a risk, or a harmless drop. */
typedef struct tonexlat_check_finding {
    int kind;                     /* a tonexlat_risk, or among the harmless drops a tonexlat_harmless */
    unsigned long number;         /* which controller, parameter, manufacturer or percussion key; else 0 */
    unsigned long long count;
    int timed;                    /* 0 for the layout risks, which have no time */
    unsigned long long first_us;  /* microseconds from the start to the first (MIDI: by the file's tempo map) */
    unsigned channels;            /* bit n: MIDI channel n + 1; in a MUS file, MUS channel n */
    /* Voices: count, first_us and channels are those of the driver version
     * judged (the result's voices_driver); these give each version's own,
     * by tonexlat_render_driver: the notes cut short (another note took a
     * voice they held), those that never sounded (no voice was free), and
     * whether the version lost its voice lists (the first two versions do
     * when a two-voice note's second voice is released last in the list:
     * the notes sounding then ring on, and no later note gets a voice). */
    unsigned long long voices_cut[TONEXLAT_RENDER_DRIVERS];
    unsigned long long voices_unvoiced[TONEXLAT_RENDER_DRIVERS];
    int voices_lists_lost[TONEXLAT_RENDER_DRIVERS];
    unsigned long shortest_bytes; /* sysex: the shortest and longest message */
    unsigned long longest_bytes;
    unsigned range_count;         /* pitch-bend range: the ranges in force at the bends, */
    unsigned ranges_cents[TONEXLAT_CHECK_RANGES]; /* the first of them in cents */
} tonexlat_check_finding;

typedef struct tonexlat_check_result {
    tonexlat_check_file file;
    tonexlat_check_verdict verdict;
    tonexlat_status conversion;   /* a MIDI file's conversion: TONEXLAT_OK, NOT_MIDI or CANNOT_CONVERT */
    const char* reason;           /* why it failed, one line without line end; else "" */
    const char* warnings;         /* the reader's remarks about a file that converts, or "" */
    unsigned long long file_bytes;
    /* The MUS score; 0 and empty when the verdict is FAILED. */
    unsigned long score_bytes;
    unsigned long long duration_us; /* to the score end */
    unsigned mus_channels;        /* bit n: MUS channel n has events */
    size_t instrument_count;
    const unsigned short* instruments; /* the header's list, in its order */
    size_t risk_count;
    const tonexlat_check_finding* risks;
    size_t harmless_count;
    const tonexlat_check_finding* harmless;
    /* A MIDI song whose first MUS event comes late, its silence kept. */
    int silent_start;
    unsigned long long silence_us;
    const char* silence_ends_with; /* that first event, as "note on (MIDI channel 1, key 60)" */
    /* A MIDI song refused for a score past 65,535 bytes. */
    int too_big;
    unsigned long long needed_score_bytes; /* the whole score; 0 when it can't be measured */
    unsigned long long limit_passed_us;    /* the time of the event that passes the limit */
    /* TONEXLAT_RISK_SILENCE_BEFORE_LOOP: from the last note's end to the score end; else 0. */
    unsigned long long silence_before_loop_us;
    /* The driver version whose voices judge the voice risks, and whether
     * the report shows every version (tonexlat_check) or that one only. */
    tonexlat_render_driver voices_driver;
    int voices_all_drivers;
} tonexlat_check_result;

typedef enum tonexlat_check_format {
    TONEXLAT_CHECK_TEXT = 0,  /* the readable block */
    TONEXLAT_CHECK_JSON = 1   /* one JSON object on one line */
} tonexlat_check_format;

/* Checks the MIDI or MUS file of `len` bytes at `data`. On TONEXLAT_OK,
 * *result is a new block, released with tonexlat_free, whatever the
 * verdict: a song that can't be converted is a result too. Returns
 * TONEXLAT_OK, TONEXLAT_OUT_OF_MEMORY or TONEXLAT_INVALID_ARGUMENT (data
 * null with a length, or result null); then *result is null. */
TONEXLAT_API tonexlat_status tonexlat_check(const void* data, size_t len, tonexlat_check_result** result);

/* The same with the voice risks judged by the driver version `driver`
 * alone, which the report then shows alone; tonexlat_check judges them by
 * TONEXLAT_RENDER_LATE and shows every version. Returns TONEXLAT_INVALID_ARGUMENT
 * for an unknown version too. */
TONEXLAT_API tonexlat_status tonexlat_check_driver(const void* data, size_t len, tonexlat_render_driver driver,
                                                   tonexlat_check_result** result);

/* The report of `result` for the file `name` (the bytes of a file name,
 * which are escaped where needed), as tonexlat-check prints it: the block
 * of lines, or the JSON line of --json, each line with its line end. On
 * TONEXLAT_OK, *text is a new block of *text_len bytes and a zero byte,
 * released with tonexlat_free. Returns TONEXLAT_OK, TONEXLAT_OUT_OF_MEMORY
 * or TONEXLAT_INVALID_ARGUMENT (a null pointer, or an unknown format); then
 * *text is null and *text_len 0. */
TONEXLAT_API tonexlat_status tonexlat_check_report(const tonexlat_check_result* result, const char* name,
                                                   tonexlat_check_format format, char** text,
                                                   size_t* text_len);

/* The same for a file that could not be read at all, with the reason
 * (such as "No such file or directory"). */
TONEXLAT_API tonexlat_status tonexlat_check_unreadable(const char* name, const char* reason,
                                                       tonexlat_check_format format, char** text,
                                                       size_t* text_len);

/* Gives the `len` bytes at `text` to `put` (in one call or more, in
 * order) with what would act on a terminal or end a line escaped, as the
 * library escapes the bytes of a file or a file name in every line it
 * gives and the commands in every line they print: bytes below 0x20 and
 * 0x7F, and the C1 controls U+0080 to U+009F, as \u001b, \u007f, \u009b
 * (a byte of 0x80 to 0x9F that is no part of a UTF-8 character as \x9b),
 * and the bidirectional overrides U+202A to U+202E and U+2066 to U+2069
 * as \u202e. Every other byte goes as it is, so that the text of an
 * ordinary file or name is unchanged. Returns TONEXLAT_OK, or
 * TONEXLAT_INVALID_ARGUMENT (`text` null with a length, or `put` null). */
TONEXLAT_API tonexlat_status tonexlat_escape(const void* text, size_t len, tonexlat_text_fn put, void* opaque);
/* ---- Game archives (WAD): the music inside ----
 *
 * A WAD file is an identification ("IWAD" or "PWAD") and a directory of
 * lumps, each a name of up to 8 bytes, an offset and a size. Music lumps are
 * told by their content, not their names: a MUS lump starts with "MUS" and
 * 0x1A, a MIDI lump with "MThd" or is a RIFF RMID file, whose "data" chunk
 * holds the Standard MIDI File. The archive is checked whole before any of
 * it is used: a damaged one gives TONEXLAT_NOT_WAD, the reason naming the
 * entry where it fails. Messages about a lump start with its name, as
 * "D_E1M1: merging tracks on type 1 file"; a lump with an empty name is
 * called "lump N" there. Names are shown escaped as the check escapes file
 * names. */

typedef enum tonexlat_wad_kind {
    TONEXLAT_WAD_OTHER = 0,
    TONEXLAT_WAD_MARKER = 1,  /* a lump of size 0, which brackets a group */
    TONEXLAT_WAD_MUS = 2,
    TONEXLAT_WAD_MIDI = 3
} tonexlat_wad_kind;

/* What the music lumps become. */
typedef enum tonexlat_wad_target {
    TONEXLAT_WAD_TO_MUS = 0,   /* every MIDI lump converted as tonexlat_convert converts it */
    TONEXLAT_WAD_TO_MIDI = 1,  /* every MUS lump converted as tonexlat_mus_to_midi converts it */
    TONEXLAT_WAD_AS_THEY_ARE = 2 /* tonexlat_wad_extract only: each kept in its own format */
} tonexlat_wad_target;

/* Converts every music lump of the other format in the archive of `wad_len`
 * bytes at `wad` to `target` (TONEXLAT_WAD_TO_MUS or TONEXLAT_WAD_TO_MIDI)
 * and gives the new archive: the input's identification, then the lumps'
 * data in directory order, then the directory, with every name in its
 * place. A converted lump holds what the conversion call gives for its
 * bytes (for an RMID lump, for the MIDI file inside); every other lump
 * holds the input's bytes; entries that share their data in the input
 * share it in the output; markers keep size 0. Each lump's messages come
 * under its name, in directory order. A lump that does not convert is
 * named with its reason; with `keep_going` it is left as it was and
 * "NAME: left as it was" said, else the call fails once every lump has been
 * tried. An archive with no lump to convert is copied, with the remark "wad:
 * no MIDI lumps, nothing converted" (or MUS). On TONEXLAT_OK, *out is a new
 * block of *out_len bytes, released with tonexlat_free; otherwise it is null
 * and *out_len 0. Returns TONEXLAT_OK; TONEXLAT_NOT_WAD; TONEXLAT_CANNOT_CONVERT
 * (a lump does not convert and `keep_going` is 0, or the new archive would
 * pass the 2,147,483,647 bytes a WAD file can address); TONEXLAT_OUT_OF_MEMORY;
 * or TONEXLAT_INVALID_ARGUMENT (`wad` null with a length, `out` or
 * `out_len` null, or another target; nothing is said then). */
TONEXLAT_API tonexlat_status tonexlat_wad_convert(const void* wad, size_t wad_len, tonexlat_wad_target target,
                                                  int keep_going, void** out, size_t* out_len,
                                                  tonexlat_message_fn message, void* opaque);

/* One entry of the directory. */
typedef struct tonexlat_wad_lump {
    unsigned long index;
    const char* name;          /* the name's bytes up to its first zero byte */
    unsigned long offset;      /* as the directory gives it (meaningless for a marker) */
    unsigned long size;
    tonexlat_wad_kind kind;
    /* Where the song's bytes lie: the lump's own, or the MIDI file inside
     * an RMID lump (size 0 when it has none); the lump's for other kinds. */
    unsigned long song_offset;
    unsigned long song_size;
    /* Music only (else 0 and ""): whether the lump converts, a MIDI lump
     * to MUS as tonexlat_convert converts it, a MUS lump to MIDI as
     * tonexlat_mus_to_midi does; the MUS score's length in bytes (of the
     * conversion; of the lump itself for MUS), which can't pass 65,535; for a
     * MIDI song refused as too big, too_big is 1 and score_bytes the length
     * the whole score would need (0 when it can't be measured); and why it
     * does not convert, one line without line end. */
    int converts;
    unsigned long score_bytes;
    int too_big;
    const char* reason;
} tonexlat_wad_lump;

typedef struct tonexlat_wad_listing {
    char identification[5];    /* "IWAD" or "PWAD" */
    unsigned long long file_bytes;
    size_t lump_count;
    const tonexlat_wad_lump* lumps; /* in directory order */
    size_t mus_count;
    size_t midi_count;
} tonexlat_wad_listing;

/* Lists every lump of the archive, each music lump tried in its
 * conversion (nothing is said about them: the listing holds the results).
 * On TONEXLAT_OK, *listing is a new block released with tonexlat_free.
 * Returns TONEXLAT_OK; TONEXLAT_NOT_WAD (the reason says why);
 * TONEXLAT_OUT_OF_MEMORY; or TONEXLAT_INVALID_ARGUMENT (`wad` null with a
 * length, or `listing` null); then *listing is null. */
TONEXLAT_API tonexlat_status tonexlat_wad_list(const void* wad, size_t wad_len, tonexlat_wad_listing** listing,
                                               tonexlat_message_fn message, void* opaque);

/* The listing of the archive `name` (the bytes of a file name, escaped
 * where needed) as tonexlat-wad list prints it: a line for the archive and
 * one for each lump, or with TONEXLAT_CHECK_JSON one JSON object on one
 * line. On TONEXLAT_OK, *text is a new block of *text_len bytes and a zero
 * byte, released with tonexlat_free. Returns TONEXLAT_OK,
 * TONEXLAT_OUT_OF_MEMORY or TONEXLAT_INVALID_ARGUMENT (a null pointer, or an
 * unknown format); then *text is null and *text_len 0. */
TONEXLAT_API tonexlat_status tonexlat_wad_list_report(const tonexlat_wad_listing* listing, const char* name,
                                                      tonexlat_check_format format, char** text,
                                                      size_t* text_len);

/* One music lump as a file. */
typedef struct tonexlat_wad_file {
    unsigned long index;       /* the lump's */
    const char* name;          /* the lump's name */
    /* A name for the file that is safe in any directory: the lump's name,
     * then ".mus" or ".mid" by the bytes' format. Bytes of the name other
     * than printable ASCII, and / \ : * ? " < > | % ~ and space, are
     * written %XX, as is a dot that starts or ends the name or stands
     * beside another, and the first letter of a name that Windows keeps for a
     * device (CON, NUL, COM1, ...). A name that two extracted lumps share,
     * compared without case, gets "~" and the lump's index; so does an
     * empty one ("~7.mid"). No two files of a call get the same name, even
     * compared without case. */
    const char* file_name;
    tonexlat_wad_kind kind;    /* TONEXLAT_WAD_MUS or TONEXLAT_WAD_MIDI */
    const void* data;
    size_t len;
} tonexlat_wad_file;

typedef struct tonexlat_wad_files {
    size_t count;
    const tonexlat_wad_file* files; /* in directory order */
} tonexlat_wad_files;

/* Every music lump of the archive as a file: with TONEXLAT_WAD_AS_THEY_ARE
 * each in its own format (an RMID lump as the MIDI file inside), else
 * converted to `target` as tonexlat_wad_convert converts it, with the same
 * messages and the same `keep_going` (a lump left as it was keeps its own
 * format). On TONEXLAT_OK, *files is a new block, released with
 * tonexlat_free, that holds every file's bytes. Returns what
 * tonexlat_wad_convert returns, save that there is no size limit; on a
 * failure *files is null. */
TONEXLAT_API tonexlat_status tonexlat_wad_extract(const void* wad, size_t wad_len, tonexlat_wad_target target,
                                                  int keep_going, tonexlat_wad_files** files,
                                                  tonexlat_message_fn message, void* opaque);

/* Finds the last lump named `name` (ASCII letters compared without case,
 * as the engine finds names): *index is its index, or -1 when no lump has
 * the name; *song_offset and *song_size say where its song lies, as in
 * tonexlat_wad_lump (0 when none is found). Returns TONEXLAT_OK,
 * TONEXLAT_NOT_WAD, or TONEXLAT_INVALID_ARGUMENT (a null pointer, or `wad`
 * null with a length; nothing is said then). */
TONEXLAT_API tonexlat_status tonexlat_wad_find(const void* wad, size_t wad_len, const char* name, long* index,
                                               size_t* song_offset, size_t* song_size,
                                               tonexlat_message_fn message, void* opaque);
/* ---- Rendering a song as the original engine plays it ----
 *
 * The engine played MUS through an FM synthesis chip (OPL2, 9 voices; OPL3,
 * 18) with the instrument bank GENMIDI and a driver of its own, whose rules
 * for voices, stealing, volume and pitch changed between its versions. A
 * renderer plays a MUS score (or a MIDI file, converted first exactly as
 * tonexlat_convert converts it) through a model of that driver and an
 * emulated chip, and gives the audio a few frames at a time, so that a
 * player can play while it renders; or it gives the chip register writes
 * the driver makes, which needs no emulator. The events of MUS tick t are
 * played at frame floor(t * rate / 140). After the last score end the audio
 * goes on until every sample has been 0 for 0.1 s since the last register
 * write, or for 10 s at most, so that releases ring out.
 *
 * A renderer keeps its own copy of everything it needs; any number may run
 * on different threads. Messages come only while it is opened. */

/* The chip's own rate, at which the audio needs no resampling and at which
 * the register log counts its frames. */
#define TONEXLAT_RENDER_CHIP_RATE 49716ul
#define TONEXLAT_RENDER_RATE_MIN 1000ul
#define TONEXLAT_RENDER_RATE_MAX 384000ul
#define TONEXLAT_RENDER_LOOPS_MAX 1000ul
#define TONEXLAT_RENDER_MUSIC_VOLUME_MAX 15u
/* The bytes of the header of a WAV file, before the samples. */
#define TONEXLAT_RENDER_WAV_HEADER_SIZE 44u

typedef struct tonexlat_render_options {
    tonexlat_render_driver driver;
    int opl3;              /* nonzero: OPL3 mode, 18 voices and pan; 0: OPL2, 9 voices */
    unsigned music_volume; /* the player's music setting, 0-15 */
    unsigned long rate;    /* frames a second of the audio, TONEXLAT_RENDER_RATE_MIN to _MAX */
    unsigned long loops;   /* times the score is played, restarting as the engine does: 1 to _LOOPS_MAX */
    int registers;         /* nonzero: the register writes (tonexlat_render_registers), not audio */
} tonexlat_render_options;

/* One register write: `frame` counted at TONEXLAT_RENDER_CHIP_RATE from the
 * start-up writes (frame 0); `reg` 0x000-0x0FF, or 0x100-0x1FF for the
 * second bank of OPL3 mode. */
typedef struct tonexlat_render_write {
    unsigned long long frame;
    unsigned short reg;
    unsigned char value;
} tonexlat_render_write;

typedef struct tonexlat_renderer tonexlat_renderer;

/* The options of the tonexlat-render command without options: the late
 * driver, OPL2, music volume 15, the chip's rate, one pass, audio. */
TONEXLAT_API void tonexlat_render_defaults(tonexlat_render_options* options);

/* TONEXLAT_OK when this build renders audio; TONEXLAT_NOT_AVAILABLE when it
 * was built without the chip emulator (libadplug) and gives the register
 * writes only. */
TONEXLAT_API tonexlat_status tonexlat_render_audio(void);

/* Opens a renderer on the MUS or MIDI file of `song_len` bytes at `song`
 * (a MUS file starts with "MUS" and 0x1A) and the instrument bank of
 * `bank_len` bytes at `bank`: a GENMIDI lump of 11,908 bytes, or a WAD that
 * holds one. A MUS file is read as players read it, as tonexlat_mus_to_midi
 * does; a MIDI file is converted as tonexlat_convert converts it, its
 * remarks given as remarks. Neither buffer is needed once this returns. On
 * TONEXLAT_OK, *renderer is the new renderer, released with
 * tonexlat_render_close; otherwise it is null and the last message said
 * why. Returns TONEXLAT_OK; TONEXLAT_INVALID_ARGUMENT (a null pointer, when
 * nothing is said, or an option out of range); TONEXLAT_NOT_AVAILABLE
 * (audio asked of a build without the emulator); TONEXLAT_NOT_BANK;
 * TONEXLAT_NOT_MIDI or TONEXLAT_CANNOT_CONVERT (tonexlat's reason);
 * TONEXLAT_NOT_MUS (the reader's reason, naming the fault and its offset);
 * or TONEXLAT_OUT_OF_MEMORY. */
TONEXLAT_API tonexlat_status tonexlat_render_open(const void* song, size_t song_len, const void* bank,
                                                  size_t bank_len, const tonexlat_render_options* options,
                                                  tonexlat_renderer** renderer, tonexlat_message_fn message,
                                                  void* opaque);

/* Renders up to `frames` frames into `samples` (2 * frames values, left
 * then right, signed 16-bit in the machine's byte order) and sets *got to
 * how many: all that were asked for until the end, then fewer, then 0.
 * Returns TONEXLAT_OK, or TONEXLAT_INVALID_ARGUMENT (a null pointer, or a
 * renderer opened for the register writes). */
TONEXLAT_API tonexlat_status tonexlat_render_frames(tonexlat_renderer* renderer, short* samples, size_t frames,
                                                    size_t* got);

/* Gives up to `count` of the next register writes into `writes` and sets
 * *got to how many: all that were asked for until the last write (that of
 * the last score end's frame or before), then fewer, then 0. Returns
 * TONEXLAT_OK, or TONEXLAT_INVALID_ARGUMENT (a null pointer, or a renderer
 * opened for audio). */
TONEXLAT_API tonexlat_status tonexlat_render_registers(tonexlat_renderer* renderer, tonexlat_render_write* writes,
                                                       size_t count, size_t* got);

/* Sets *frames to the frame of the last score end: the length of the audio
 * before its ring-out, at its rate, or of the register log at the chip's.
 * Returns TONEXLAT_OK or TONEXLAT_INVALID_ARGUMENT (a null pointer). */
TONEXLAT_API tonexlat_status tonexlat_render_length(const tonexlat_renderer* renderer, unsigned long long* frames);

/* Writes the 44-byte header of a WAV file (RIFF, PCM, 16-bit, 2 channels)
 * of `frames` frames at `rate` to `header`. Returns TONEXLAT_OK;
 * TONEXLAT_CANNOT_CONVERT when the samples would pass the 4 GiB that a WAV
 * file can say; or TONEXLAT_INVALID_ARGUMENT (`header` null, or a rate out
 * of range). */
TONEXLAT_API tonexlat_status tonexlat_render_wav_header(unsigned long rate, unsigned long long frames,
                                                        unsigned char* header);

/* Releases a renderer; null is allowed. */
TONEXLAT_API void tonexlat_render_close(tonexlat_renderer* renderer);

/* Releases a block that the library returned; null is allowed. */
TONEXLAT_API void tonexlat_free(void* block);

#ifdef __cplusplus
}
#endif

#endif
