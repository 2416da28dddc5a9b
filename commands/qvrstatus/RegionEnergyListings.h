// The region listing of -d (each region with its active region manager) and
// the energy coefficients of -e (per CPU frequency, for each cluster).
#ifndef QV_COMMANDS_QVRSTATUS_REGION_ENERGY_LISTINGS_H
#define QV_COMMANDS_QVRSTATUS_REGION_ENERGY_LISTINGS_H

#include "util/SimpleVector.h"
#include "util/String.h"

class QvCluster;
class QvRegion;

typedef struct {
    char* name;
    char* active_region_mgr;
} REGION_STATUS;

typedef struct {
    double power_frequency;  // kHz
    double power_factor_a, power_factor_b, power_factor_c, power_factor_d, power_factor_e, power_factor_f;
} ENERGY_COEFFICIENTS;

typedef struct {
    SimpleVector<ENERGY_COEFFICIENTS>* energy_coefficients;
} ENERGY_COEFFS_STATUS;

// "name: manager" for a region; the separator line for null.
void DisplayRegionFormat(REGION_STATUS* region);
// The record's texts (freed first) from the region's name and its active
// region manager.
void fillRegionStatus(QvRegion* region, REGION_STATUS* record);

// Appends the cluster's coefficients to the record's vector; nothing for a
// null cluster or record.
void CreateEnergyCoeffsStatusShort(QvCluster* cluster, ENERGY_COEFFS_STATUS* record, string cluster_name);
// With SHOW_INFO: one text of every frequency and its coefficients.
void DisplayEnergyCoeffsStatusShort(int show, ENERGY_COEFFS_STATUS* record);

#endif
