// The multi-chip modules (MCMs) a machine's start daemon reports: each
// with its number, its CPUs and those of them free for a step. Guarded by
// the machine's lock.
#ifndef QV_CONFIG_MCM_MANAGER_H
#define QV_CONFIG_MCM_MANAGER_H

#include "sdo/Context.h"
#include "sdo/CpuSetCoding.h"
#include "sdo/FieldTable.h"
#include "sdo/QvCountedList.h"
#include "util/BitVector.h"
#include "util/String.h"

class QvMcm : public Context {
public:
    QvMcm() {}  // what a decoder fills
    QvMcm(int id, const BitVector& cpus, const BitVector& available);

    int sub_type() const override { return QV_McmType; }
    const char* type_name() const override { return "QvMcm"; }

    int id() const { return mcm_id; }
    const BitVector& cpus() const { return mcm_cpus; }
    const BitVector& availableCpus() const { return available_cpus; }

    // Replaces `text` with "MCM<id>: Cpus <cpus> Available <available>"
    // (BitVector's text), followed by a line end when `line` is not 0, so
    // that the texts of a machine's MCMs append into lines. Returns `text`.
    string& to_string(string& text, int line) const;
    using Element::to_string;

#define QV_FIELDS_FILE "sdo/fields/McmFields.h"
#include "sdo/FieldTableDeclaration.h"
};

class McmManager {
public:
    int count() const { return mcms.size(); }
    // Takes a reference on `mcm`.
    void add(QvMcm* mcm) { mcms.append(mcm); }
    void clear() { mcms.clear(); }
    // The MCMs in reported order; `cursor` is the walk's place.
    QvMcm* getFirstMCM(int& cursor) const;
    QvMcm* getNextMCM(int& cursor) const;

    QvCountedList<QvMcm>& entries() { return mcms; }
    const QvCountedList<QvMcm>& entries() const { return mcms; }

private:
    QvCountedList<QvMcm> mcms;
};

// A machine's MCM report as a record field: an array of MCM objects,
// nothing written while there is none.
struct QvMcmListCoding {
    typedef McmManager value_type;
    static Element* fetch(const McmManager& v);
    static int insert(McmManager& v, Element* e);
    static int decode(McmManager& v, QvStream& stream);
};

#endif
