// One column of the query commands' tables and the formatting of its cells.
// A positive width pads a cell to that many characters and cuts longer
// texts; a negative width pads to its magnitude and never cuts; 0 prints
// the text as it is. The justification is the caller's, apart from the sign.
#ifndef QV_COMMANDS_CMDUTIL_DISPLAY_RECORD_H
#define QV_COMMANDS_CMDUTIL_DISPLAY_RECORD_H

#include "util/String.h"

typedef struct {
    const char* title;     // the default title; kept, not copied
    int title_set_number;  // catalog set of the title
    int title_msg_number;  // catalog number of the title, -1 for none
    int width;
} DISPLAY_RECORD;

typedef int AdjustType;
enum { LEFT_ADJUSTED = 0, RIGHT_ADJUSTED = 1 };

void set_disp_rec(DISPLAY_RECORD* record, const char* title, int set, int number, int width);
// Widens the column to the text's length; a column never shrinks and keeps
// its sign (0 counts as positive).
void resize_disp_rec(DISPLAY_RECORD* record, const char* text);
// Widens the column to the magnitude of `width`, keeping the column's sign.
void resize_disp_rec(DISPLAY_RECORD* record, int width);
// `out` becomes the cell of `text` (null reads as "") in the column.
void print_with_width(string& out, DISPLAY_RECORD* record, const char* text, int adjust);
// `out` becomes the separator repeated |width| times (once for width 0).
void print_separator(string& out, DISPLAY_RECORD* record, const char* separator);

#endif
