// A machine's consumable resources as its stanza configures them
// (RESOURCES = ConsumableCpus(8) ConsumableMemory(4096) ...; memory in
// megabytes; ConsumableCpus(ALL): as many CPUs as the start daemon reports).
// A resource keeps its configured initial value and the two amounts the
// schedulers count down from it (total and available); a start daemon
// report may lower or reset them, which sets the changed mark. Callers hold
// the machine's lock.
#ifndef QV_CONFIG_QV_RESOURCE_H
#define QV_CONFIG_QV_RESOURCE_H

#include <cstdint>
#include <vector>

#include "util/String.h"

class Printer;

class QvResource {
public:
    QvResource(const string& name, int64_t value, bool all);

    const string& name() const { return resource_name; }
    // The amount the stanza gives (0 for ALL), whatever reports made of it.
    int64_t configuredValue() const { return configured_value; }
    int64_t initialValue() const { return initial_value; }
    // The initial value and both amounts become `value`.
    void initial(int64_t value);
    int64_t total() const { return total_amount; }
    int64_t available() const { return available_amount; }

    bool changed() const { return changed_mark; }
    void setChanged() { changed_mark = true; }
    // ConsumableCpus(ALL) was configured.
    bool allSpecified() const { return all_mark; }
    // Made by the framework rather than configured (nothing makes one yet).
    bool generated() const { return generated_mark; }
    void setGenerated() { generated_mark = true; }

    // Marks that display() returns.
    static const int FROM_STARTD = 2;
    static const int GENERATED = 4;
    // Replaces `text` with "Name(available,total)"; the result holds
    // FROM_STARTD when a start daemon report set the total and GENERATED
    // when the framework made the resource. `printer` and `flags` are kept
    // for the callers' form; the text is not printed.
    int display(string& text, Printer* printer, int flags) const;

private:
    string resource_name;
    int64_t configured_value;
    int64_t initial_value;
    int64_t total_amount;
    int64_t available_amount;
    bool changed_mark = false;
    bool all_mark;
    bool generated_mark = false;
};

class QvResourceList {
public:
    // Parses RESOURCES' words, "Name(value)" each; a word that is not of
    // that form, or whose value is neither a whole number of at least 0 nor
    // ALL, is logged and left out. A resource configured as before keeps
    // what the reports made of it, so a reread changes nothing until the
    // next report. 1 when every word was taken.
    int parse(const std::vector<string>& words, const string& machine_name);
    // The resource of `name` (case matters), null when there is none. The
    // second argument is kept for the callers' form; only 0 is used.
    QvResource* getResource(const string& name, int instance);
    int count() const { return (int)resources.size(); }
    void clear() { resources.clear(); }

private:
    std::vector<QvResource> resources;
};

#endif
