/*
 * Looks up, logs and routes a table of energy coefficients, one row per CPU frequency. route()
 * leaves count and replacement of rows to routeRows() and supplies only the coding of a single
 * row.
 */
#include "job/QvCoEfficients.h"

#include "EnergyCoding.h"

#include "util/Dprintf.h"

// The first row with exactly this frequency, -1 if there is none.
int QvCoEfficients::indexOf(int frequency) const {
    for (int i = 0; i < size(); i++)
        if (rows[i].frequency == frequency) return i;
    return -1;
}

void QvCoEfficients::displayCoEfficients(bool heading) const {
    if (!dprintf_enabled(D_FULLDEBUG)) return;
    if (heading) dprintfx(D_FULLDEBUG, "Energy coefficients of %d frequencies: frequency, A, B, C, D, E, F\n", size());
    for (const Row& r : rows)
        dprintfx(D_FULLDEBUG, "  %d %f %f %f %f %f %f\n", r.frequency, r.a, r.b, r.c, r.d, r.e, r.f);
}

namespace {

// The order is the stream format, 13 words a row; reader and writer share it, and the first
// failure ends the row.
int routeRow(NetStream& stream, QvCoEfficients::Row& r) {
    using energy_coding::routeDouble;
    return stream.route(r.frequency) && routeDouble(stream, r.a) && routeDouble(stream, r.b) &&
           routeDouble(stream, r.c) && routeDouble(stream, r.d) && routeDouble(stream, r.e) &&
           routeDouble(stream, r.f);
}

}  // namespace

int QvCoEfficients::route(NetStream& stream) {
    return energy_coding::routeRows(stream, rows, routeRow);
}
