// Configuration strings as key and value vectors: statements ("KEYWORD =
// value" settings) and expressions, kept in step by index. The global
// containers of a configuration and a machine's own travel as objects of
// this class (type 178). Lives by its reference count like any Context;
// whoever holds it guards it.
#ifndef QV_CONFIG_CONFIG_STRING_CONTAINER_H
#define QV_CONFIG_CONFIG_STRING_CONTAINER_H

#include "config/ConfigValue.h"
#include "sdo/FieldTable.h"
#include "util/String.h"
#include "fwork/Vector.h"

class ConfigStringContainer : public Context {
public:
    ConfigStringContainer();
    int sub_type() const override { return QV_ConfigStringContainerType; }

    void addStatement(const string& key, const string& value);
    void addExpression(const string& key, const string& value);
    // The value of statement `key` (exact text), null when there is none.
    const string* statement(const char* key);
    // Every statement as keyword values (keys made canonical), for the
    // typed settings readers.
    KeywordValues statements();
    void clearAll();

    // Makes the factory give this class for its type (once per process).
    static void install();

#define QV_FIELDS_FILE "sdo/fields/ConfigStringContainerFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
