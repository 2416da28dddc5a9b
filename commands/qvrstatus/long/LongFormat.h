// The blocks of qvrstatus -l: one machine's long record as labelled lines.
#ifndef QV_COMMANDS_QVRSTATUS_LONG_LONG_FORMAT_H
#define QV_COMMANDS_QVRSTATUS_LONG_LONG_FORMAT_H

#include "MachStatusLong.h"

// The block of `record`, or for null the separator line.
void DisplayLongFormat(MACH_STATUS_LONG* record);
// "key = value" with both given, else the separator line.
void DisplayConfigEntryLongFormat(const char* key, const char* value);
// The separator line between the machines of -l and -a.
void printLongSeparator();
// One labelled line of a long block: catalog set 16, `number`, with its
// default `format` and the value (a null text prints empty).
void longLine(int number, const char* format, const char* value);
void longLine(int number, const char* format, int value);
void longLine(int number, const char* format, long long value);
void longLine(int number, const char* format, double value);

// The bytes of `count` large pages of `size` bytes: a negative size or
// count counts as 0, and a product past the largest 64-bit value is that
// value (a start daemon's report can hold any two numbers).
long long largePageBytes(long long size, long long count);

#endif
