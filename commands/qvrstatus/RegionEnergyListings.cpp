/*
 * Copies a region's names and a cluster's energy coefficients into plain records and prints those
 * records. Each kind has one function that fills the record and one that only reads it, so filling
 * comes first. Region lines are printed one record at a time, while the coefficients gather in a
 * vector the caller supplies and go out as a single message.
 */
#include "RegionEnergyListings.h"

#include <cstdlib>

#include "MachineColumns.h"
#include "StatusGlobals.h"
#include "cmdutil/CmdUtil.h"
#include "config/QvCluster.h"
#include "config/QvRegion.h"
#include "job/QvCoEfficients.h"
#include "util/TextFunctions.h"

void DisplayRegionFormat(REGION_STATUS* region) {
    if (region == nullptr) {
        dprintfx(USER_MESSAGE, 16, 74,
                 "===============================================================================\n");
        return;
    }
    dprintfx(PLAIN_MESSAGE, "%s: %s\n", region->name != nullptr ? region->name : "",
             region->active_region_mgr != nullptr ? region->active_region_mgr : "");
}

// The old texts are freed before new ones are stored, so a record can be reused for region after
// region, but its first use needs null pointers in both fields.
void fillRegionStatus(QvRegion* region, REGION_STATUS* record) {
    string name, manager;
    region->get_name(name);
    region->get_activeRegMgr(manager);
    free(record->name);
    free(record->active_region_mgr);
    record->name = strdupx(name.c_str());
    record->active_region_mgr = strdupx(manager.c_str());
    if (record->name == nullptr || record->active_region_mgr == nullptr) OutOfMemory();
}

void CreateEnergyCoeffsStatusShort(QvCluster* cluster, ENERGY_COEFFS_STATUS* record, string) {
    if (cluster == nullptr || record == nullptr) return;
    std::shared_ptr<const QvCoEfficients> coefficients = cluster->energyCoefficients();
    if (coefficients == nullptr) return;
    // The record must already point to a vector. Rows go in at the index size(), after what is
    // there, so a second cluster adds to the first unless the caller empties the vector.
    SimpleVector<ENERGY_COEFFICIENTS>& list = *record->energy_coefficients;
    for (int i = 0; i < coefficients->size(); i++) {
        const QvCoEfficients::Row& r = coefficients->row(i);
        ENERGY_COEFFICIENTS& e = list[list.size()];
        e.power_frequency = r.frequency;
        e.power_factor_a = r.a;
        e.power_factor_b = r.b;
        e.power_factor_c = r.c;
        e.power_factor_d = r.d;
        e.power_factor_e = r.e;
        e.power_factor_f = r.f;
    }
}

void DisplayEnergyCoeffsStatusShort(int show, ENERGY_COEFFS_STATUS* record) {
    if (record == nullptr || show != SHOW_INFO) return;
    SimpleVector<ENERGY_COEFFICIENTS>& list = *record->energy_coefficients;
    string text, piece;
    for (int i = 0; i < list.size(); i++) {
        const ENERGY_COEFFICIENTS& e = list[i];
        double ghz = p_dmax((long long)e.power_frequency / 1000000.0, 9.0);
        text += "Frequency: ";
        piece.sprintf("%.2f GHZ\n", ghz);
        text += piece;
        text += "Coefficients: ";
        piece.sprintf("A = %.2f  B = %.2f  C = %.2f  D = %.2f  E = %.2f  F = %.2f\n", e.power_factor_a,
                      e.power_factor_b, e.power_factor_c, e.power_factor_d, e.power_factor_e, e.power_factor_f);
        text += piece;
        text += "\n";
    }
    // This newline is added even for an empty vector, which therefore still prints blank lines.
    text += "\n";
    dprintfx(USER_MESSAGE, 16, 6, "%1$s\n", text.c_str());
}
