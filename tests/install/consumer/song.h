/* The song both consumers convert, and the MUS file it must give, written
 * out by hand from the two formats. Valid C99 and C++. */
#ifndef CONSUMER_SONG_H
#define CONSUMER_SONG_H

/* Format 0, one track, 96 ticks per quarter note, the default tempo of
 * 500000 microseconds per quarter note: 96 ticks are half a second, 70 MUS
 * ticks at 140 per second. */
static const unsigned char song_mid[] = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    'M', 'T', 'r', 'k', 0, 0, 0, 22,
    0x00, 0xFF, 0x01, 0x03, 'a', 'b', 'c', /* text meta event: dropped, with a remark */
    0x00, 0xC0, 0x05,                      /* channel 0: program 5 */
    0x00, 0x90, 0x3C, 0x64,                /* note 60 on, velocity 100 */
    0x60, 0x80, 0x3C, 0x00,                /* 96 ticks later, note 60 off */
    0x00, 0xFF, 0x2F, 0x00,                /* end of track */
};

/* The remark the text meta event gives. */
#define SONG_REMARK "unneeded meta event stripped\n"

static const unsigned char song_mus[] = {
    'M', 'U', 'S', 0x1A,
    10, 0,   /* score length */
    18, 0,   /* score start: after the header and one instrument */
    1, 0,    /* primary channels: channel 0 */
    0, 0,    /* secondary channels */
    1, 0,    /* instruments */
    0, 0,    /* reserved */
    5, 0,    /* the instrument: program 5 */
    0x40, 0x00, 0x05, /* channel 0 change controller 0 (instrument) to 5 */
    0x90, 0xBC, 0x64, /* last event before a delay: play note 60, volume 100 follows */
    0x46,             /* delay of 70 MUS ticks */
    0x00, 0x3C,       /* release note 60 */
    0x60,             /* score end */
};

#endif
