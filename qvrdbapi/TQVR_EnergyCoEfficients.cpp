/*
 * Describes the table's eight columns and gives, for a column index, the address of the member
 * that holds its value.
 */
#include "qvrdbapi/TQVR_EnergyCoEfficients.h"

namespace {
// A column's place here is its index in columnData() and its bit in the masks: coeff_a stands
// third, so it is case 2 and bit value 4.
const DBColumnInfo columns[] = {
    {"frequency", DBType::Int, 0}, {"clusterID", DBType::Int, 0}, {"coeff_a", DBType::Double, 0},
    {"coeff_b", DBType::Double, 0}, {"coeff_c", DBType::Double, 0}, {"coeff_d", DBType::Double, 0},
    {"coeff_e", DBType::Double, 0}, {"coeff_f", DBType::Double, 0},
};
}  // namespace

const DBTableInfo TQVR_EnergyCoEfficients::table = {"TQVR_EnergyCoEfficients", columns, 8};

TQVR_EnergyCoEfficients::TQVR_EnergyCoEfficients()
    : frequency(0), clusterID(0), coeff_a(0), coeff_b(0), coeff_c(0), coeff_d(0), coeff_e(0), coeff_f(0) {}

void* TQVR_EnergyCoEfficients::columnData(int i) {
    switch (i) {
    case 0: return &frequency;
    case 1: return &clusterID;
    case 2: return &coeff_a;
    case 3: return &coeff_b;
    case 4: return &coeff_c;
    case 5: return &coeff_d;
    case 6: return &coeff_e;
    case 7: return &coeff_f;
    }
    return nullptr;
}
