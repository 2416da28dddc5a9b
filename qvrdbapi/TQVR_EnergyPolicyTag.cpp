/*
 * Lays out the table's eleven columns and maps each column index to the member that stores it.
 */
#include "qvrdbapi/TQVR_EnergyPolicyTag.h"

namespace {
// A text size leaves out the terminating NUL, so each array in the record is one byte longer: 257
// for 256, 281 for 280. The order must stay that of columnData() and of the column bits.
const DBColumnInfo columns[] = {
    {"energy_tag_name", DBType::Text, 256},
    {"userid", DBType::Int, 0},
    {"user_name", DBType::Text, 256},
    {"clusterID", DBType::Int, 0},
    {"job_step_id", DBType::Text, 280},
    {"frequency", DBType::Int, 0},
    {"last_used_time", DBType::BigInt, 0},
    {"energy_saving_pct", DBType::Double, 0},
    {"perf_degrad_pct", DBType::Double, 0},
    {"predicted_power", DBType::Double, 0},
    {"predicted_elapse_time", DBType::Int, 0},
};
}  // namespace

const DBTableInfo TQVR_EnergyPolicyTag::table = {"TQVR_EnergyPolicyTag", columns, 11};

TQVR_EnergyPolicyTag::TQVR_EnergyPolicyTag()
    : userid(0), clusterID(0), frequency(0), last_used_time(0), energy_saving_pct(0), perf_degrad_pct(0),
      predicted_power(0), predicted_elapse_time(0) {
    energy_tag_name[0] = user_name[0] = job_step_id[0] = '\0';
}

void* TQVR_EnergyPolicyTag::columnData(int i) {
    switch (i) {
    case 0: return energy_tag_name;
    case 1: return &userid;
    case 2: return user_name;
    case 3: return &clusterID;
    case 4: return job_step_id;
    case 5: return &frequency;
    case 6: return &last_used_time;
    case 7: return &energy_saving_pct;
    case 8: return &perf_degrad_pct;
    case 9: return &predicted_power;
    case 10: return &predicted_elapse_time;
    }
    // Reached for an index outside 0 to 10; a column added to the list needs its own case above.
    return nullptr;
}
