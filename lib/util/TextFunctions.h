// C-string helpers of the framework: null-safe forms of the C library calls.
#ifndef QV_UTIL_TEXT_FUNCTIONS_H
#define QV_UTIL_TEXT_FUNCTIONS_H

#include <stdint.h>

#include <ctime>

class string;

// 0 when equal; a null text compares as the empty text.
int strcmpx(const char* a, const char* b);
int strcasecmpx(const char* a, const char* b);
// A heap copy (free() it); null gives null.
char* strdupx(const char* text);
int strlenx(const char* text);
// Decimal conversion: 0 for null or text without digits.
int atoix(const char* text);
// Decimal conversion into `value`; 0 on success, -1 when the text is not a
// whole number that fits 32 bits (the value is then left alone).
int atoi32x(const char* text, int* value);
// The same for a whole number that fits 64 bits.
int atoi64x(const char* text, int64_t* value);
// Reentrant tokenizer over the separator characters of `separators`.
char* strtok_rx(char* text, const char* separators, char** save);
// The local date and time of `when` ("Mon Dec 21 16:31:42 2026"), written
// into `buffer` of `size` bytes; returns buffer.
char* NLS_Time_r(char* buffer, int size, time_t when);
string NLS_Time_r(time_t when);
// Non-zero when `text` holds a byte outside 7-bit ASCII, which the message
// system cannot pass on; 0 for plain ASCII and for null. `program` names the
// caller (its messages are the caller's to print).
int nls_verify_string(const char* program, const char* text);
// The directory part of `path` into `buffer` of `size` bytes, as dirname(3)
// gives it ("." for a name without "/", "/" for the root), trailing slashes
// dropped. Returns buffer; null (buffer untouched) for a null or empty path
// or when the directory does not fit.
char* dirname_qv(const char* path, char* buffer, int size);

#endif
