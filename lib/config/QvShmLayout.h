// The inner layout of the configuration segment: a fixed header, then the
// statistics of the files the configuration was read from, then the typed
// buffers. Only QvShmConfig reads or writes these structures; they are plain
// data at fixed offsets so that every program of one layout version reads
// what the configurator of that version wrote.
#ifndef QV_CONFIG_QV_SHM_LAYOUT_H
#define QV_CONFIG_QV_SHM_LAYOUT_H

#include <stdint.h>

// "QVCS": a segment without it is not a configuration segment.
const uint32_t QV_SHM_MAGIC = 0x51564353u;
// Raised whenever a structure below changes shape.
const uint32_t QV_SHM_LAYOUT_VERSION = 1;

enum {
    QV_SHM_PATH_MAX = 1024,
    QV_SHM_HOST_MAX = 256,
    QV_SHM_MAX_BUFFERS = 8,
};

// Header flag: the writer has replaced this segment by a larger one under
// the same key; a reader still attached looks the key up again.
const uint32_t QV_SHM_WITHDRAWN = 1;

struct QvShmBufferSlot {
    int32_t type;  // the QV_Type of the stanzas it holds
    uint32_t reserved;
    uint64_t offset;  // from the start of the segment
    uint64_t size;
};

struct QvShmHeader {
    uint32_t magic;
    uint32_t layout_version;
    uint32_t header_size;  // sizeof(QvShmHeader) of the writer
    uint32_t flags;
    // Odd while the writer copies; each publication moves it on by 2, so a
    // reader that sees the same even value before and after copying has a
    // whole configuration.
    uint64_t sequence;
    uint64_t segment_size;
    int64_t published_time;  // seconds since the epoch, 0 before the first
    // The installation that owns the segment.
    char master_file[QV_SHM_PATH_MAX];
    char machine_name[QV_SHM_HOST_MAX];
    uint64_t sources_offset;
    uint32_t source_count;
    uint32_t buffer_count;
    QvShmBufferSlot buffers[QV_SHM_MAX_BUFFERS];
};

// One source file as it was when the configuration was read.
struct QvShmSourceFile {
    char path[QV_SHM_PATH_MAX];
    uint64_t device;
    uint64_t inode;
    int64_t size;
    int64_t modified_sec;
    int64_t modified_nsec;
};

#endif
