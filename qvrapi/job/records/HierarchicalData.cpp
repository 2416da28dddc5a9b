/*
 * Keeps the failed machines of a reference-counted message and signals the waiter when the message
 * is delivered. Names and error words sit in two parallel lists, which addErrorMachine keeps in
 * step and getErrorMachine reads by index. An error word is a set of bits, and hicErrorString
 * turns it into text.
 */
#include "job/HierarchicalData.h"

#include "thread/Semaphore.h"
#include "util/Dprintf.h"


int HierarchicalData::get_ref(const char* label) {
    const char* who = label != nullptr ? label : "NULL";
    void* self = this;
    int count = Context::get_ref(label);
    dprintfx(D_REFCOUNT, "+REF(HierarchicalData): %s: count incremented to %d, for %p.\n", who, count, self);
    return count;
}

int HierarchicalData::rel_ref(const char* label) {
    // Only the address is printed after the release, which may delete us.
    const char* who = label != nullptr ? label : "NULL";
    void* self = this;
    int count = Context::rel_ref(label);
    dprintfx(D_REFCOUNT, "-REF(HierarchicalData): %s: count decremented to %d, for %p.\n", who, count, self);
    return count;
}

// Wakes a waiter if there is one; status and the communique are left as they are.
void HierarchicalData::deliver(Semaphore* sem, int&, HierarchicalCommunique&) {
    if (sem != nullptr) sem->v();
}

string HierarchicalData::getErrorMachine(int index, int& error) {
    // Zero is the answer both for an index out of range and for a name with no word recorded.
    error = 0;
    if (index < 0 || index >= error_machines.size()) return string();
    if (index < error_codes.size()) error = error_codes[index];
    return error_machines[index];
}

void HierarchicalData::addErrorMachine(const string& name, int error) {
    // Keep both lists the same length, so every name has its word.
    while (error_codes.size() < error_machines.size()) error_codes.insert(0);
    // With two names and no words yet, two zeros go in first, so the new name and its word both
    // land at index 2.
    error_machines.insert(name);
    error_codes.insert(error);
}

string HierarchicalData::hicErrorString(int error) {
    static const struct {
        int bit;
        const char* name;
    } bits[] = {{HIC_OK, "HIC_OK"},
                {HIC_COMM_ERROR, "HIC_COMM_ERROR"},
                {HIC_STEP_NOT_FOUND, "HIC_STEP_NOT_FOUND"},
                {HIC_STEP_TERMINATED, "HIC_STEP_TERMINATED"},
                {HIC_NOT_SEND, "HIC_NOT_SEND"},
                {HIC_DELIVERY_TIMEOUT, "HIC_DELIVERY_TIMEOUT"},
                {HIC_UNABLE_TO_START_STEP, "HIC_UNABLE_TO_START_STEP"},
                {HIC_STEP_ALREADY_RUNNING, "HIC_STEP_ALREADY_RUNNING"}};
    string text;
    // The names come out in table order, parted by single spaces; a word with none of these bits
    // gives an empty string.
    for (const auto& b : bits) {
        if ((error & b.bit) == 0) continue;
        if (text.length() > 0) text += " ";
        text += b.name;
    }
    return text;
}

#define QV_FIELDS_CLASS HierarchicalData
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/HierarchicalDataFields.h"
#include "sdo/FieldTableDefinition.h"
