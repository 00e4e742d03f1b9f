#include "midiin/filemerge.h"

#include <cstdlib>

#include "base/smalloc.h"

static void siftup(u64* queue, u32 pos) {
    while (pos > 0) {
        const u32 parent = (pos - 1) / 2;
        if (!merge_before(queue[pos], queue[parent])) return;
        const u64 t = queue[pos];
        queue[pos] = queue[parent];
        queue[parent] = t;
        pos = parent;
    }
}

int filemerge_open(callctx_t* cx, filemerge_t* m, const songscan_t* scan, u32 numtracks) {
    *m = filemerge_t{};
    m->data = scan->data;
    m->scan = scan;
    m->unended = numtracks;
    m->tracks = static_cast<mergetrack_t*>(smalloc(cx, std::size_t{numtracks} * sizeof(mergetrack_t)));
    m->queue = m->tracks ? static_cast<u64*>(smalloc(cx, std::size_t{numtracks} * sizeof(u64))) : nullptr;
    if (!m->queue) {
        filemerge_close(m);
        return 0;
    }
    for (u32 i = 0; i < numtracks; i++) {
        const eventcursor_t c = trackcursor(scan, i);
        mergetrack_t* t = &m->tracks[i];
        t->running = runningstatus(c.lastev, c.lastch);
        m->queue[m->queued] = u64{filemerge_readdelta(t, m->data + c.pos)} << merge_track_bits | i;
        siftup(m->queue, m->queued++);
    }
    if (m->queued != 0) {
        m->hascurrent = true;
        m->current = m->queue[0];
        m->cur = &m->tracks[m->current & merge_track_mask];
        m->delta = filemerge_ticksafter(m->current, 0);
        m->queue[0] = m->queue[--m->queued];
        filemerge_siftdown(m->queue, m->queued);
    }
    return 1;
}

void filemerge_close(filemerge_t* m) {
    std::free(m->tracks);
    std::free(m->queue);
    *m = filemerge_t{};
}

const u8* filemerge_general(const songscan_t* scan, mergetrack_t* t, u32 delta, event_t* e) {
    auto pos = static_cast<std::size_t>(t->body - scan->data);
    auto lastev = static_cast<event_type_t>(t->running ? (t->running >> 4) - 8 : no_previous_event);
    int lastch = t->running ? t->running & 0x0F : static_cast<int>(no_previous_event);
    scanned_event_general(scan, &pos, delta, &lastev, &lastch, e);
    t->running = runningstatus(lastev, lastch);
    return scan->data + pos;
}
