// Record of table TQVR_EnergyPolicyTag: one row per energy tag, user and CPU
// frequency. Column bits: 0 energy_tag_name, 1 userid, 2 user_name,
// 3 clusterID, 4 job_step_id, 5 frequency, 6 last_used_time,
// 7 energy_saving_pct, 8 perf_degrad_pct, 9 predicted_power,
// 10 predicted_elapse_time; so 2047 is every column, 2036 the non-key ones,
// 64 the last-used time alone. A plain value owned by its user.
#ifndef QVRDBAPI_TQVR_ENERGY_POLICY_TAG_H
#define QVRDBAPI_TQVR_ENERGY_POLICY_TAG_H

#include "qvrdbapi/DBObj.h"

class TQVR_EnergyPolicyTag : public DBObj {
public:
    enum : uint64_t {
        ALL_COLUMNS = 2047,
        SELECT_COLUMNS = 2036,
        LAST_USED_COLUMN = 64,
    };

    TQVR_EnergyPolicyTag();

    char energy_tag_name[257];
    int32_t userid;
    char user_name[257];
    int32_t clusterID;
    char job_step_id[281];
    int32_t frequency;  // kHz
    int64_t last_used_time;  // seconds since the epoch
    double energy_saving_pct;
    double perf_degrad_pct;
    double predicted_power;
    int32_t predicted_elapse_time;  // seconds

    // Text setters cut the value to the column's size.
    void set_energy_tag_name(const char* v) { copyText(energy_tag_name, sizeof energy_tag_name, v); }
    void set_user_name(const char* v) { copyText(user_name, sizeof user_name, v); }
    void set_job_step_id(const char* v) { copyText(job_step_id, sizeof job_step_id, v); }

    static const DBTableInfo table;
    const DBTableInfo& typeinfo() const override { return table; }
    void* columnData(int i) override;
};

#endif
