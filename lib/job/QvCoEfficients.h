// A cluster's energy coefficients: for each CPU frequency (kHz) the six
// coefficients A to F with which the job-queue daemon predicts a step's power
// and run time at that frequency. A plain value: its owner (the daemon's
// node_coeff, the resource manager's cluster) guards it.
#ifndef QV_JOB_QV_CO_EFFICIENTS_H
#define QV_JOB_QV_CO_EFFICIENTS_H

#include <vector>

class NetStream;

class QvCoEfficients {
public:
    struct Row {
        int frequency;  // kHz
        double a, b, c, d, e, f;
    };

    // Appends the coefficients of one frequency, in the order they come.
    void append(int frequency, double a, double b, double c, double d, double e, double f) {
        rows.push_back(Row{frequency, a, b, c, d, e, f});
    }
    int size() const { return static_cast<int>(rows.size()); }
    bool empty() const { return rows.empty(); }
    const Row& row(int i) const { return rows[i]; }
    // The index of `frequency`, -1 when it has no coefficients.
    int indexOf(int frequency) const;

    // One line per frequency under D_FULLDEBUG (with a heading when
    // `heading`).
    void displayCoEfficients(bool heading) const;

    // The stream coding (the coefficient request's answer, the central
    // manager's energy information): the number of frequencies as an XDR
    // int, then per frequency the frequency (int) and A to F (XDR doubles).
    // Decoding replaces the rows; a count below 0, or one the stream does
    // not back, fails and leaves them as they were. 1, or 0.
    int route(NetStream& stream);

private:
    std::vector<Row> rows;
};

#endif
