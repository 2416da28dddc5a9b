/*
 * Compares keys as machine names: two are equal when Machine::nameCompare returns 0.
 */
#include "util/Hashtable.h"

#include "fwork/Machine.h"

bool keyNameEquals<string>::operator()(const string& a, const string& b) const {
    return Machine::nameCompare(a, b) == 0;
}
