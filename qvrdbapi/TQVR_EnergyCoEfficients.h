// Record of table TQVR_EnergyCoEfficients: one row per cluster and CPU
// frequency. Column bits: 0 frequency, 1 clusterID, 2 to 7 the coefficients
// A to F; 253 is every column but the cluster id. A plain value.
#ifndef QVRDBAPI_TQVR_ENERGY_CO_EFFICIENTS_H
#define QVRDBAPI_TQVR_ENERGY_CO_EFFICIENTS_H

#include "qvrdbapi/DBObj.h"

class TQVR_EnergyCoEfficients : public DBObj {
public:
    enum : uint64_t { ALL_COLUMNS = 255, SELECT_COLUMNS = 253 };

    TQVR_EnergyCoEfficients();

    int32_t frequency;  // kHz
    int32_t clusterID;
    double coeff_a;
    double coeff_b;
    double coeff_c;
    double coeff_d;
    double coeff_e;
    double coeff_f;

    static const DBTableInfo table;
    const DBTableInfo& typeinfo() const override { return table; }
    void* columnData(int i) override;
};

#endif
