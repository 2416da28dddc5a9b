// The root of the configuration objects: a named Context (a machine, a
// stanza, a cluster). The name is set once, before the object is shared,
// and never changes, so it is read without a lock. Lifetime as Context: the
// release of the last reference deletes it.
#ifndef QV_CONFIG_CONFIG_CONTEXT_H
#define QV_CONFIG_CONFIG_CONTEXT_H

#include "sdo/Context.h"
#include "util/String.h"

class NameRef;

class ConfigContext : public Context {
public:
    ConfigContext() {}
    ~ConfigContext() override {}
    ConfigContext(const ConfigContext&) = delete;
    ConfigContext& operator=(const ConfigContext&) = delete;

    // Adds a value to a list field; configuration objects keep no such
    // lists here: 0, nothing appended. The element stays the caller's.
    virtual int append(QV_Specification id, Element* value);
    Element* fetch_reference(NameRef* ref) override;
    // A copy of the object's name.
    virtual string getMyName() const { return name; }

protected:
    // For the subclasses that code their name as entry `id` ahead of their
    // table's fields: fetch's answer for that id (a new string element).
    Element* fetchName() { return Element::allocate_string(name); }
    // Reads the name entry's value. An unnamed object takes it; a named one
    // accepts only its own name (a peer cannot rename a shared object in
    // place). 1 on success.
    int decodeName(QvStream& stream);
    // Writes entry `id` (the name), then the table's fields that the running
    // transaction wants (its specificationVector and enableRoute).
    int encodeNamed(QvStream& stream, QV_Specification id);

    string name;
};

#endif
