#include "SupernodeListings.h"

#include <cstdlib>
#include <cstring>

#include "MachineColumns.h"
#include "api/QvrApi.h"
#include "api/QvrDataIds.h"
#include "cmdutil/CmdUtil.h"
#include "util/QvError.h"
#include "util/TextFunctions.h"

enum SuperSpecs {
    DSP_SUPER_NODE_NAME = 52,
    DSP_SUPER_SEGMENT_NAME,
    DSP_SUPER_SHUFFLE_NAME,
    DSP_SUPER_SECTOR_NAME,
    DSP_SUPER_NUMBER_OF_MACHINES,
    DSP_SUPER_IDLE
};

namespace {

int intOf(QvrHandle* handle, void* machine, int id) {
    int value = -1;
    QvError* error = nullptr;
    if (qvr_get_data(handle, machine, id, &value, &error) != 0) value = -1;
    delete error;
    return value;
}

bool isIdle(QvrHandle* handle, void* machine) {
    char* state = nullptr;
    QvError* error = nullptr;
    if (qvr_get_data(handle, machine, QVR_MachineStartdState, &state, &error) != 0) state = nullptr;
    delete error;
    bool idle = state != nullptr && strcmp(state, "Idle") == 0;
    free(state);
    return idle;
}

// Counts the machine into slot `n` of `slots`, naming the slot the first
// time; a number without a slot counts nowhere.
void countInto(SUPER_STATUS** slots, int room, int n, const char* prefix, bool idle) {
    if (n < 0 || n >= room) return;
    if (slots[n] == nullptr || slots[n]->group == nullptr) {
        if (slots[n] == nullptr) {
            slots[n] = static_cast<SUPER_STATUS*>(calloc(1, sizeof(SUPER_STATUS)));
            if (slots[n] == nullptr) OutOfMemory();
        }
        string name;
        name.sprintf("%s%03d", prefix, n);
        slots[n]->group = strdupx(name.c_str());
    }
    slots[n]->machs_num++;
    if (idle) slots[n]->idle_machs++;
}

void addCell(string& line, int spec, const char* text) {
    string cell;
    print_with_width(cell, &dispRecs[spec], text, LEFT_ADJUSTED);
    line += cell;
}

string count(int n) {
    string text;
    text.sprintf("%d", p_imax(n, 999999));
    return text;
}

void printLine(int show, SUPER_STATUS* unit, int name_spec) {
    string line;
    if (show == SHOW_HEADER) {
        addCell(line, name_spec, columnTitle(&dispRecs[name_spec]));
        line += " ";
        addCell(line, DSP_SUPER_NUMBER_OF_MACHINES, columnTitle(&dispRecs[DSP_SUPER_NUMBER_OF_MACHINES]));
        line += "      ";
        addCell(line, DSP_SUPER_IDLE, columnTitle(&dispRecs[DSP_SUPER_IDLE]));
    } else if (show == SHOW_INFO && unit != nullptr) {
        addCell(line, name_spec, unit->group != nullptr ? unit->group : "");
        line += " ";
        addCell(line, DSP_SUPER_NUMBER_OF_MACHINES, count(unit->machs_num).c_str());
        line += "      ";
        addCell(line, DSP_SUPER_IDLE, count(unit->idle_machs).c_str());
    } else {
        return;
    }
    printTableLine(line);
}

const char* const ACROSS_PREFIXES[ACROSS_SUPER_KINDS] = {"segment_", "shuffle_", "sector_"};
const int ACROSS_IDS[ACROSS_SUPER_KINDS] = {QVR_MachineSuperSegment, QVR_MachineShuffleExchangeSegment,
                                            QVR_MachineSector};
const int ACROSS_SPECS[ACROSS_SUPER_KINDS] = {DSP_SUPER_SEGMENT_NAME, DSP_SUPER_SHUFFLE_NAME, DSP_SUPER_SECTOR_NAME};

void setCountColumns() {
    set_disp_rec(&dispRecs[DSP_SUPER_NUMBER_OF_MACHINES], "NMachs", 16, 300, 6);
    set_disp_rec(&dispRecs[DSP_SUPER_IDLE], "Idle", 16, 301, 6);
}

}  // namespace

void init_default_supernode_disp_recs() {
    set_disp_rec(&dispRecs[DSP_SUPER_NODE_NAME], "Supernode", 16, 296, 20);
    setCountColumns();
}

void init_default_across_supernode_disp_recs() {
    set_disp_rec(&dispRecs[DSP_SUPER_SEGMENT_NAME], "SuperSegment", 16, 297, 20);
    set_disp_rec(&dispRecs[DSP_SUPER_SHUFFLE_NAME], "ShuffleExSegment", 16, 298, 20);
    set_disp_rec(&dispRecs[DSP_SUPER_SECTOR_NAME], "Sector", 16, 299, 20);
    setCountColumns();
}

void addToAcrossSuperTable(QvrHandle* handle, void* machine, SUPER_STATUS* table[ACROSS_SUPER_KINDS][ACROSS_SUPER_SLOTS]) {
    bool idle = isIdle(handle, machine);
    for (int k = 0; k < ACROSS_SUPER_KINDS; k++)
        countInto(table[k], ACROSS_SUPER_SLOTS, intOf(handle, machine, ACROSS_IDS[k]), ACROSS_PREFIXES[k], idle);
}

void addToSuperTable(QvrHandle* handle, void* machine, SUPER_STATUS* table[SUPERNODE_SLOTS]) {
    countInto(table, SUPERNODE_SLOTS, intOf(handle, machine, QVR_MachineSupernode), "supernode_", isIdle(handle, machine));
}

void DisplaySuperFormat(int show, SUPER_STATUS* unit) { printLine(show, unit, DSP_SUPER_NODE_NAME); }

void DisplayAcrossSuperFormat(int show, SUPER_STATUS* unit, int kind) {
    if (kind < 0 || kind >= ACROSS_SUPER_KINDS) return;
    printLine(show, unit, show == SHOW_INFO ? DSP_SUPER_SEGMENT_NAME : ACROSS_SPECS[kind]);
}
