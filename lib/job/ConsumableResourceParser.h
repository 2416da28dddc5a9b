// Reads a requirement text such as "ConsumableCpus(4) ConsumableMemory(2 gb)"
// into names and amounts: entries "name(amount)" separated by blanks, tabs
// or commas; a name of letters, digits, '_' and '.'; an amount a whole
// number 0 or above. The memory resources (ConsumableMemory,
// ConsumableVirtualMemory, ConsumableLargePageMemory, without case) take a
// unit after the number: b, kb, mb, gb, tb, pb or eb (powers of 1024,
// without case, blanks allowed before it; megabytes when none), and are
// given in bytes. Two marks per entry name the ones a caller leaves out: a
// name given earlier in the text (the first stays) and an amount of 0.
#ifndef QV_JOB_CONSUMABLE_RESOURCE_PARSER_H
#define QV_JOB_CONSUMABLE_RESOURCE_PARSER_H

#include <vector>

#include "util/String.h"

struct ConsumableResourceEntry {
    string name;
    long long amount = 0;
    bool repeated = false;  // the name came earlier in the text
    bool zero = false;      // the amount is 0
};

// 0 when the whole text reads as entries (an empty text has none), -1 when
// it does not; `entries` then holds the entries read before the fault.
int ParseConsumableResourceNameCount(const string& text, std::vector<ConsumableResourceEntry>& entries);

#endif
