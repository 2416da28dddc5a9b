/*
 * Looks up, logs and routes an energy tag: its header values and one row of measurements per CPU
 * frequency. On a stream the header goes first, then the counted rows through routeRows().
 */
#include "job/QvEnergyTag.h"

#include "EnergyCoding.h"

#include "util/Dprintf.h"

// Matches the frequency exactly and returns -1 when no row has it.
int QvEnergyTag::indexOf(int frequency) const {
    for (int i = 0; i < size(); i++)
        if (rows[i].frequency == frequency) return i;
    return -1;
}

void QvEnergyTag::display_etag(int heading) const {
    if (!dprintf_enabled(D_FULLDEBUG)) return;
    if (heading)
        dprintfx(D_FULLDEBUG, "Energy tag %s of user %s (%d), from step %s, last update %ld, %d frequencies:\n",
                 energy_tag_name.c_str(), user_name.c_str(), user_id, job_step_id.c_str(), (long)last_update,
                 size());
    for (const Row& r : rows)
        dprintfx(D_FULLDEBUG, "  freq = %d, power = %f, saving = %f, time = %d, degradation = %f\n", r.frequency,
                 r.power, r.saving, r.time, r.degradation);
}

namespace {

// One field order serves both directions, so changing it changes the format for every peer.
int routeRow(NetStream& stream, QvEnergyTag::Row& r) {
    using energy_coding::routeDouble;
    return stream.route(r.frequency) && routeDouble(stream, r.power) && routeDouble(stream, r.saving) &&
           stream.route(r.time) && routeDouble(stream, r.degradation);
}

}  // namespace

int QvEnergyTag::route(NetStream& stream) {
    // Routed as a long long so that the width on the stream does not depend on time_t.
    long long when = (long long)last_update;
    if (!stream.route(energy_tag_name) || !stream.route(job_step_id) || !stream.route(user_id) ||
        !stream.route(user_name) || !stream.route(when))
        return 0;
    // Has an effect only when decoding; when encoding it puts the same value back.
    last_update = (time_t)when;
    return energy_coding::routeRows(stream, rows, routeRow);
}
