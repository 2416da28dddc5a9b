// A machine's consumable resources as its stanza configures them
// (RESOURCES = ConsumableCpus(8) ConsumableMemory(4096) ...; memory in
// megabytes; ConsumableCpus(ALL): as many CPUs as the start daemon reports).
// A resource keeps its configured initial value and the two amounts the
// schedulers count down from it (total and available); a start daemon
// report may lower or reset them, which sets the changed mark. Callers hold
// the machine's lock.
//
// A resource travels as an object (type QV_ResourceType): its name, the
// three amounts and its marks; the configured value and the ALL mark stay
// with the configuration. A machine's list travels as an array of them.
#ifndef QV_CONFIG_QV_RESOURCE_H
#define QV_CONFIG_QV_RESOURCE_H

#include <cstdint>
#include <vector>

#include "sdo/Context.h"
#include "sdo/FieldTable.h"
#include "sdo/QvCountedList.h"
#include "util/String.h"

class Printer;

class QvResource : public Context {
public:
    QvResource() {}  // what a decoder fills
    QvResource(const string& name, int64_t value, bool all);

    int sub_type() const override { return QV_ResourceType; }
    const char* type_name() const override { return "QvResource"; }

    const string& name() const { return resource_name; }
    // The amount the stanza gives (0 for ALL), whatever reports made of it.
    int64_t configuredValue() const { return configured_value; }
    int64_t initialValue() const { return initial_value; }
    // The initial value and both amounts become `value`.
    void initial(int64_t value);
    int64_t total() const { return total_amount; }
    int64_t available() const { return available_amount; }

    bool changed() const { return (marks & FROM_STARTD) != 0; }
    void setChanged() { marks |= FROM_STARTD; }
    // ConsumableCpus(ALL) was configured.
    bool allSpecified() const { return all_mark; }
    // Made by the framework rather than configured (nothing makes one yet).
    bool generated() const { return (marks & GENERATED) != 0; }
    void setGenerated() { marks |= GENERATED; }

    // Marks that display() returns.
    static const int FROM_STARTD = 2;
    static const int GENERATED = 4;
    // Replaces `text` with "Name(available,total)", the name followed by
    // "+" when a start daemon report set the total and by "<" when the
    // framework made the resource; the result holds FROM_STARTD and
    // GENERATED for the same. `printer` and `flags` are kept for the
    // callers' form; the text is not printed.
    int display(string& text, Printer* printer, int flags) const;

    // What a configured resource keeps across a reread: the amounts and
    // marks `from` holds.
    void takeAmounts(const QvResource& from);

#define QV_FIELDS_FILE "sdo/fields/ResourceFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    int64_t configured_value = 0;
    bool all_mark = false;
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
    int count() const { return resources.size(); }
    void clear() { resources.clear(); }
    // The list's resources in order; `cursor` is the walk's place.
    QvResource* getFirstResource(int& cursor) const;
    QvResource* getNextResource(int& cursor) const;
    // The list holds `other`'s resources (shared, a reference each).
    void assign(const QvResourceList& other) { resources.assign(other.resources.entries()); }

    QvCountedList<QvResource>& entries() { return resources; }
    const QvCountedList<QvResource>& entries() const { return resources; }

private:
    QvCountedList<QvResource> resources;
};

// A machine's resource list as a record field: an array of resource
// objects, nothing written while it is empty.
struct QvResourceListCoding {
    typedef QvResourceList value_type;
    static Element* fetch(const QvResourceList& v);
    static int insert(QvResourceList& v, Element* e);
    static int decode(QvResourceList& v, QvStream& stream);
};

#endif
