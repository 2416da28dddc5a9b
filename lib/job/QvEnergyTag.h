// An energy policy tag: what the job-queue daemon predicted, per CPU
// frequency, for the steps that name the tag (power, energy saving, run time,
// performance degradation), with the step it was computed from and its
// owner. Savings and degradations are fractions (0.12 is 12%). A plain value
// of its owner: the reader or builder that made it hands it to its caller,
// who deletes it.
#ifndef QV_JOB_QV_ENERGY_TAG_H
#define QV_JOB_QV_ENERGY_TAG_H

#include <ctime>
#include <vector>

#include "util/String.h"

class NetStream;

class QvEnergyTag {
public:
    struct Row {
        int frequency;       // kHz
        double power;        // predicted, watts
        double saving;       // predicted energy saving, a fraction
        int time;            // predicted elapse time, seconds
        double degradation;  // predicted performance degradation, a fraction
    };

    QvEnergyTag() : user_id(-1), last_update(0) {}

    string energy_tag_name;
    string job_step_id;
    int user_id;
    string user_name;
    time_t last_update;

    // Appends one frequency's row.
    void set_array_data(int frequency, double power, double saving, int time, double degradation) {
        rows.push_back(Row{frequency, power, saving, time, degradation});
    }
    int size() const { return static_cast<int>(rows.size()); }
    const Row& row(int i) const { return rows[i]; }
    // The index of `frequency` among the rows, -1 when it has none.
    int indexOf(int frequency) const;

    // The tag and one line per row under D_FULLDEBUG (with a heading when
    // `heading`).
    void display_etag(int heading) const;

    // The stream coding (the energy tag query's answer): the tag name, the
    // job step id, the user id, the user name, the last-used time (64-bit),
    // the number of rows, then per row the frequency (int), the power and
    // saving (XDR doubles), the time (int) and the degradation (double).
    // Decoding replaces the tag; a count below 0, or one the stream does not
    // back, fails and leaves the rows as they were. 1, or 0.
    int route(NetStream& stream);

private:
    std::vector<Row> rows;
};

#endif
