// The base of the messages a hierarchical communique carries down a tree of
// machines: the machines the delivery failed on, each with an error word of
// HIC_ERRORS_TYPES bits. Counted with traced references ("+REF(...)" under
// D_REFCOUNT): the communique holds one while it delivers and releases it
// after the success or failure callback, which runs on its sending thread.
#ifndef QV_JOB_HIERARCHICAL_DATA_H
#define QV_JOB_HIERARCHICAL_DATA_H

#include "job/RecordCodings.h"
#include "util/String.h"

class HierarchicalCommunique;
class QvMachine;
class Semaphore;

class HierarchicalData : public Context {
public:
    enum HIC_ERRORS_TYPES {
        HIC_OK = 2,
        HIC_COMM_ERROR = 4,
        HIC_STEP_NOT_FOUND = 8,
        HIC_STEP_TERMINATED = 16,
        HIC_NOT_SEND = 32,
        HIC_DELIVERY_TIMEOUT = 64,
        HIC_UNABLE_TO_START_STEP = 128,
        HIC_STEP_ALREADY_RUNNING = 256
    };

    HierarchicalData() {}

    // Traced under D_REFCOUNT with the caller's label (its function name;
    // null prints "NULL") and the object's address.
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    // Callbacks of the communique when delivery ends; the base does nothing.
    virtual void reportSuccess() {}
    virtual void reportFailure() {}
    virtual void reUseConnections(QvMachine*) {}
    // The oldest protocol version of the destinations; 0 when unknown.
    virtual int get_oldest_qv_version() { return 0; }
    // Hands the message to the process it was sent to.
    virtual void deliver(Semaphore* sem, int& status, HierarchicalCommunique& communique);

    // The failed machines, in the order they were reported.
    int errorMachineCount() const { return error_machines.size(); }
    // The name of failed machine `index` (empty outside the list) and its
    // error word in `error` (0 outside the list).
    string getErrorMachine(int index, int& error);
    void addErrorMachine(const string& name, int error);
    // The names of the bits of an error word, blank-separated ("HIC_OK"),
    // "" for 0.
    static string hicErrorString(int error);

#define QV_FIELDS_FILE "sdo/fields/HierarchicalDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
