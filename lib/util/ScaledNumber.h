// A count shown to people: scaled by 1024 to K, M, G or T with one decimal
// and followed by its unit ("1.5 GB", "2.0 K"); below 1024 the whole number
// ("512 B", "7"). The master's file system monitor writes its free space
// and free inodes with it. A plain value type; any thread.
#ifndef QV_UTIL_SCALED_NUMBER_H
#define QV_UTIL_SCALED_NUMBER_H

#include <stdint.h>

#include "util/String.h"

class ScaledNumber {
public:
    enum Style { DECIMAL };

    explicit ScaledNumber(int64_t value) : number(value) {}

    // The labels of the five scales for `unit` ("B": "B", "KB" ... "TB";
    // empty: "", "K" ... "T"). Without a call the unit is empty.
    void createUnitLabels(const char* unit);
    // The value in `style`; the sign of a negative value is kept.
    string format(Style style) const;

private:
    enum { SCALES = 5 };
    int64_t number;
    string labels[SCALES] = {"", "K", "M", "G", "T"};
};

#endif
