/* A C99 program that embeds the installed library: converts the song of
 * song.h and checks the bytes, the remark, the dump and the version. With a
 * directory argument it also leaves song.mid and song.mus (the bytes of
 * song.h) there, for the installed programs and the embedding example. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tonexlat/tonexlat.h>

#include "song.h"

/* Collects the text given to a message or line function, one call after
 * another, and counts the calls. */
typedef struct collected {
    /* Kept ending in a zero byte, so that strcmp and strstr can read it at any time. */
    char text[4096];
    size_t len;
    int calls;
    /* Set once a text did not fit. It is not cleared again. */
    int overflow;
    int reasons;
    int reasonlast;  /* the latest message was the reason */
} collected;

/* A text that does not fit is dropped whole, but the call is still counted. */
static void collect(void* opaque, const char* text, size_t len) {
    collected* c = (collected*)opaque;
    c->calls++;
    c->reasonlast = 0;
    /* The >= leaves room for the final zero: an empty buffer takes 4095 bytes, not 4096. As len
       stays below the size, the subtraction cannot wrap. */
    if (len >= sizeof c->text - c->len) {
        c->overflow = 1;
        return;
    }
    memcpy(c->text + c->len, text, len);
    c->len += len;
    c->text[c->len] = '\0';
}

static void collectmessage(void* opaque, tonexlat_message_kind kind, const char* text, size_t len) {
    collected* c = (collected*)opaque;
    /* Has to come first, because collect clears reasonlast, which is set again below for a reason. */
    collect(opaque, text, len);
    if (kind == TONEXLAT_REASON) {
        c->reasons++;
        c->reasonlast = 1;
    }
}

static int failures = 0;

/* Counts a failure and goes on, so one run reports each check that fails. main turns the count
   into its exit status. */
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "consumer (C): %s\n", what);
        failures++;
    }
}

static int writefile(const char* dir, const char* name, const unsigned char* data, size_t len) {
    char path[4096];
    FILE* f;
    int ok;
    /* Refuses a path that was cut short. The cast also makes a negative result from snprintf huge,
       so that is refused too. */
    if ((size_t)snprintf(path, sizeof path, "%s/%s", dir, name) >= sizeof path) return 0;
    f = fopen(path, "wb");
    if (!f) return 0;
    ok = fwrite(data, 1, len, f) == len;
    /* fclose comes first so that the file is closed even after a short write, and because buffered
       data may fail to reach the disk only then. */
    return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    collected messages = {{0}, 0, 0, 0, 0, 0};
    collected lines = {{0}, 0, 0, 0, 0, 0};
    collected refusal = {{0}, 0, 0, 0, 0, 0};
    void* mus = NULL;
    size_t mus_len = 0;
    char version[32];
    tonexlat_status status;

    status = tonexlat_convert(song_mid, sizeof song_mid, &mus, &mus_len, collectmessage, &messages);
    check(status == TONEXLAT_OK, "tonexlat_convert failed");
    /* The length is compared before memcmp, which therefore never reads past song_mus. */
    check(mus != NULL && mus_len == sizeof song_mus && memcmp(mus, song_mus, mus_len) == 0,
          "the MUS bytes are not the ones written by hand");
    check(messages.calls == 1 && strcmp(messages.text, SONG_REMARK) == 0 && messages.reasons == 0,
          "the one message is not the remark on the text event");
    tonexlat_free(mus);

    /* A non-null value on purpose, so the check below proves that a refusal resets the pointer.
       mus_len still holds the first song's length for the same reason. */
    mus = &messages;
    status = tonexlat_convert(song_mid, 10, &mus, &mus_len, collectmessage, &refusal);
    check(status == TONEXLAT_NOT_MIDI && mus == NULL && mus_len == 0,
          "a cut header is not refused as TONEXLAT_NOT_MIDI with no block");
    check(strncmp(refusal.text, "parsemidi: ", 11) == 0, "a refusal does not give the parser's reason");
    check(refusal.reasons == 1 && refusal.reasonlast, "a refusal's last message is not its one reason");
    check(strcmp(tonexlat_status_text(TONEXLAT_OUT_OF_MEMORY), "out of memory") == 0,
          "tonexlat_status_text");

    status = tonexlat_dump(song_mid, sizeof song_mid, collect, &lines, NULL, NULL);
    check(status == TONEXLAT_OK, "tonexlat_dump failed");
    check(!lines.overflow && strncmp(lines.text, "midi header:\n", 13) == 0,
          "the dump does not start with its header line");
    /* The five are the text, the program change, note on, note off and the end of track. The dump
       keeps the text event that the conversion drops. */
    check(strstr(lines.text, "\n  numevents: 5\n") != NULL, "the dump does not count 5 events");
    check(lines.len > 0 && lines.text[lines.len - 1] == '\n', "the dump's last line has no line end");

    snprintf(version, sizeof version, "%d.%d.%d", TONEXLAT_VERSION_MAJOR, TONEXLAT_VERSION_MINOR,
             TONEXLAT_VERSION_PATCH);
    check(strcmp(tonexlat_version(), version) == 0, "tonexlat_version differs from the header's");

    /* Without the directory argument nothing is written and this cannot fail. */
    if (argc == 2 && !(writefile(argv[1], "song.mid", song_mid, sizeof song_mid) &&
                       writefile(argv[1], "song.mus", song_mus, sizeof song_mus))) {
        fprintf(stderr, "consumer (C): cannot write into %s\n", argv[1]);
        failures++;
    }
    if (failures != 0) return 1;
    puts("consumer (C): ok");
    return 0;
}
