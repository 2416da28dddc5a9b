// The small formatting functions the listings of every query command share:
// caps for counts, the decimals of a load, a number as a short text, a cut
// copy, and the empty line between a table and what follows it.
#ifndef QV_COMMANDS_CMDUTIL_CELL_FORMATTING_H
#define QV_COMMANDS_CMDUTIL_CELL_FORMATTING_H

// 0 when a < 0, else the smaller of a and b.
int p_imax(int a, int b);
// -1 when a < 0, else the smaller of a and b.
int z_imax(int a, int b);
long long z_imax64(long long a, long long b);
// 0.0 when a < 0, else the smaller of a and b.
double p_dmax(double a, double b);
// The printf format for d: "%.2f" below 99.99, "%.1f" below 999.9, else
// "%.0f", so that a load keeps to about five characters.
const char* p_ndec(double d);
// d clamped to -1e25 .. 1e25 with two decimals, in a static buffer the next
// call overwrites.
char* DoubleToChar(double d);
// dest becomes the first len characters of src; null dest: null; len < 1 or
// null src: dest emptied and null returned.
char* truncate_string(char* dest, const char* src, int len);
// An empty line through the message printer.
void NewLine();

#endif
