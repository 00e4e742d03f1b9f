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
#define TONEXLAT_VERSION_MINOR 3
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
    TONEXLAT_NOT_MUS = 5           /* a MUS file that no player could read */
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

/* Releases a block that the library returned; null is allowed. */
TONEXLAT_API void tonexlat_free(void* block);

#ifdef __cplusplus
}
#endif

#endif
