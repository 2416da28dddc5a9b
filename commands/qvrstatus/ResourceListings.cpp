/*
 * Prints the consumable resources or the MCM details of a list of machine records. Each listing
 * first counts the records that have the text it needs and ends with a single message when there
 * are none. Otherwise the header goes out, then the records in the order given, under names that
 * carry the start daemon's state. The resource table is made in passes over shared column records,
 * and its closing notes depend on global marks collected before and during the rows.
 */
#include "ResourceListings.h"

#include <nl_types.h>

#include "MachineColumns.h"
#include "StatusGlobals.h"
#include "cmdutil/CmdUtil.h"

namespace {

// The -R table uses at most this much of a name.
const int RESOURCE_NAME_LIMIT = 128;

// How many of the records have a text in `field`.
int recordsWithText(MACH_STATUS_SHORT** records, int count, char* MACH_STATUS_SHORT::*field) {
    int with = 0;
    for (int i = 0; i < count; i++) {
        const char* text = records[i]->*field;
        if (text != nullptr && text[0] != '\0') with++;
    }
    return with;
}

void noMachineWith(const char* what) {
    dprintfx(USER_MESSAGE, 16, 209,
             "%1$s: No machine in the list of specified machine(s) is configured to use %2$s.\n", MyName, what);
}

}  // namespace

// Room for the "#" is set aside before any cut. Without -W a 35-character name becomes 29
// characters and "-" when the daemon is up, or 28 characters, "-" and "#" when it is down: 30
// either way.
string decoratedName(const MACH_STATUS_SHORT* record, int limit) {
    string name(record->name);
    bool down = record->startd_avail == 0;
    if (limit > 0) name.strtrunc(down ? limit - 1 : limit);
    int room = down ? 29 : 30;
    if (!W_option && name.length() > room) {
        name.strtrunc(room - 1);
        name += "-";
    }
    if (down) name += "#";
    return name;
}

void DisplayMachineResourceFormat(int show, MACH_STATUS_SHORT* record) {
    DISPLAY_RECORD* machine = &dispRecs[DSP_CR_MACHINE_NAME];
    DISPLAY_RECORD* resources = &dispRecs[DSP_CR_CONSUMABLE_RES];
    // The header and separator passes are called with a null record, so only the sizing and info
    // branches may use it.
    if (show & SHOW_SIZING) {
        resize_disp_rec(machine, decoratedName(record, RESOURCE_NAME_LIMIT).c_str());
        return;
    }
    string first, second;
    if (show & SHOW_HEADER) {
        print_with_width(first, machine, columnTitle(machine), LEFT_ADJUSTED);
        print_with_width(second, resources, columnTitle(resources), LEFT_ADJUSTED);
    } else if (show & SHOW_SEPARATOR) {
        const char* dash = catgets(catd, 16, 214, "-");
        print_separator(first, machine, dash);
        print_separator(second, resources, dash);
    } else if (show & SHOW_INFO) {
        print_with_width(first, machine, decoratedName(record, RESOURCE_NAME_LIMIT).c_str(), LEFT_ADJUSTED);
        print_with_width(second, resources, record->consumable_res, LEFT_ADJUSTED);
    } else {
        return;
    }
    printTableLine(first + " " + second);
}

void DisplayMCMFormat(MACH_STATUS_SHORT* record) {
    if (record == nullptr) {
        dprintfx(PLAIN_MESSAGE, "Machine               MCM details \n");
        dprintfx(PLAIN_MESSAGE, "--------------------- -------------------------------------------------\n");
        return;
    }
    dprintfx(PLAIN_MESSAGE, "%s\n", decoratedName(record, 0).c_str());
    dprintfx(PLAIN_MESSAGE, "%s\n", record->mcms != nullptr ? record->mcms : "");
}

void printResourceListing(MACH_STATUS_SHORT** records, int count) {
    if (recordsWithText(records, count, &MACH_STATUS_SHORT::consumable_res) == 0) {
        noMachineWith("consumable resources");
        return;
    }
    // Columns have to grow before the header is printed, or header and rows would differ in width.
    if (W_option)
        for (int i = 0; i < count; i++) DisplayMachineResourceFormat(SHOW_SIZING, records[i]);
    DisplayMachineResourceFormat(SHOW_HEADER, nullptr);
    DisplayMachineResourceFormat(SHOW_SEPARATOR, nullptr);
    for (int i = 0; i < count; i++) {
        // Set while the rows are printed, so the check for the "#" note has to stay after this
        // loop.
        if (records[i]->startd_avail == 0) some_startd_is_down = 1;
        DisplayMachineResourceFormat(SHOW_INFO, records[i]);
    }
    bool first = true;
    // Puts one blank line between the table and the first note that applies, and none when no note
    // does.
    auto note = [&first] {
        if (first) NewLine();
        first = false;
    };
    if (resources_from_startd) {
        note();
        dprintfx(USER_MESSAGE, 16, 114,
                 "Resources with \"+\" appended to their names have the Total value reported from Startd.\n");
    }
    if (resource_generated) {
        note();
        dprintfx(USER_MESSAGE, 16, 154, "Resources with \"<\" appended to their names were created automatically.\n");
    }
    if (some_startd_is_down) {
        note();
        dprintfx(USER_MESSAGE, 16, 112,
                 "Quivr_startd daemons of machines with \"#\" appended to their names are down.\n");
    }
}

void printMcmListing(MACH_STATUS_SHORT** records, int count) {
    if (recordsWithText(records, count, &MACH_STATUS_SHORT::mcms) == 0) {
        noMachineWith("MCMs");
        return;
    }
    DisplayMCMFormat(nullptr);
    for (int i = 0; i < count; i++) DisplayMCMFormat(records[i]);
}
