// The supernode levels: the machines counted per supernode, or per super
// segment, shuffle-exchange segment and sector, one line per unit that has
// machines.
#ifndef QV_COMMANDS_QVRSTATUS_SUPERNODE_LISTINGS_H
#define QV_COMMANDS_QVRSTATUS_SUPERNODE_LISTINGS_H

class QvrHandle;

typedef struct {
    char* group;  // the unit's name; null in an empty slot
    int machs_num;
    int idle_machs;
} SUPER_STATUS;

enum { ACROSS_SUPER_KINDS = 3, ACROSS_SUPER_SLOTS = 6, SUPERNODE_SLOTS = 512 };

void init_default_supernode_disp_recs();
void init_default_across_supernode_disp_recs();

// Counts one machine into the 3 by 6 table, or into the 512 slots. A
// number outside the table's slots (or -1) counts nowhere.
void addToAcrossSuperTable(QvrHandle* handle, void* machine, SUPER_STATUS* table[ACROSS_SUPER_KINDS][ACROSS_SUPER_SLOTS]);
void addToSuperTable(QvrHandle* handle, void* machine, SUPER_STATUS* table[SUPERNODE_SLOTS]);

void DisplaySuperFormat(int show, SUPER_STATUS* unit);
// `kind` 0 super segments, 1 shuffle-exchange segments, 2 sectors.
void DisplayAcrossSuperFormat(int show, SUPER_STATUS* unit, int kind);

#endif
