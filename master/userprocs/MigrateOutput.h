// The migrate helper's standard output, piece by piece: progress text, then
// from the marker "$$qv_stsn-migrate:" on the status line (see
// docs/master.md). The marker is found wherever the reads split it: a
// piece's tail that may begin the marker is held back and read with the
// next piece. One thread uses an object.
#ifndef QV_MASTER_MIGRATE_OUTPUT_H
#define QV_MASTER_MIGRATE_OUTPUT_H

#include <stddef.h>

#include <string>

class MigrateOutput {
public:
    static const char* const MARKER;

    // Takes one piece; returns its progress text (empty once the marker has
    // been seen, or when the piece is held back whole).
    std::string add(const char* piece, size_t length);
    // The output ended: the progress text still held back.
    std::string finish();

    bool statusSeen() const { return seen; }
    // From the marker's second character on ("$qv_stsn-migrate:..."),
    // everything the helper wrote after it included.
    const std::string& status() const { return status_text; }

private:
    std::string held;
    bool seen = false;
    std::string status_text;
};

#endif
