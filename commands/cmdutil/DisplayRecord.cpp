#include "DisplayRecord.h"

#include <cstdlib>
#include <cstring>

#include "CommandMessages.h"

namespace {

// The column's new magnitude with its sign (0 counts as positive).
void setMagnitude(DISPLAY_RECORD* record, int magnitude) {
    record->width = record->width < 0 ? -magnitude : magnitude;
}

}  // namespace

void set_disp_rec(DISPLAY_RECORD* record, const char* title, int set, int number, int width) {
    record->title = title;
    record->title_set_number = set;
    record->title_msg_number = number;
    record->width = width;
}

void resize_disp_rec(DISPLAY_RECORD* record, const char* text) {
    int length = text ? (int)strlen(text) : 0;
    if (length > abs(record->width)) setMagnitude(record, length);
}

void resize_disp_rec(DISPLAY_RECORD* record, int width) {
    int wanted = abs(width);
    if (wanted > abs(record->width)) setMagnitude(record, wanted);
}

void print_with_width(string& out, DISPLAY_RECORD* record, const char* text, int adjust) {
    // The conversion comes from the width alone; the text is always its
    // argument, so a '%' in a cell is printed as it stands.
    string conversion("%");
    if (adjust == LEFT_ADJUSTED) conversion += "-";
    int width = record->width;
    if (width > 0) {
        conversion += width;
        conversion += ".";
        conversion += width;
        conversion += "s";
    } else if (width < 0) {
        conversion += -width;
        conversion += "s";
    } else {
        conversion += "s";
    }
    dprintfToBuf(out, PLAIN_MESSAGE, conversion.c_str(), text ? text : "");
}

void print_separator(string& out, DISPLAY_RECORD* record, const char* separator) {
    out = "";
    int times = record->width == 0 ? 1 : abs(record->width);
    for (int i = 0; i < times; i++) out += separator ? separator : "";
}
