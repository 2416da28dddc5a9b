/*
 * Keeps configuration keywords with their values as two pairs of parallel vectors, one for
 * statements and one for expressions. Entry i of a key vector belongs to entry i of its value
 * vector, so both are added to and cleared together, and lookups stop at the shorter one.
 */
#include "config/ConfigStringContainer.h"

#include <mutex>

#include "sdo/ContextFactory.h"
#include "util/TextFunctions.h"

// The vectors start empty with growth step 5.
ConfigStringContainer::ConfigStringContainer() {}

void ConfigStringContainer::addStatement(const string& key, const string& value) {
    statement_keys.insert(key);
    statement_values.insert(value);
}

void ConfigStringContainer::addExpression(const string& key, const string& value) {
    expr_keys.insert(key);
    expr_values.insert(value);
}

// The first match wins. The pointer leads into the container's own vector, so it must not be used
// after clearAll().
const string* ConfigStringContainer::statement(const char* key) {
    for (int i = 0; i < statement_keys.size() && i < statement_values.size(); i++)
        if (strcmpx(statement_keys[i].c_str(), key) == 0) return &statement_values[i];
    return nullptr;
}

KeywordValues ConfigStringContainer::statements() {
    KeywordValues values;
    for (int i = 0; i < statement_keys.size() && i < statement_values.size(); i++) {
        ConfigValue value;
        // Only one text is stored per statement, so it serves as both the raw and the final value.
        value.raw = statement_values[i];
        value.value = statement_values[i];
        values[canonicalKeyword(statement_keys[i].c_str())] = value;
    }
    return values;
}

void ConfigStringContainer::clearAll() {
    statement_keys.clear();
    statement_values.clear();
    expr_keys.clear();
    expr_values.clear();
}

void ConfigStringContainer::install() {
    static std::once_flag once;
    // Repeated or concurrent calls register the allocator just once.
    std::call_once(once, [] {
        ContextFactory::add_context_allocator(QV_ConfigStringContainerType,
                                              []() -> Context* { return new ConfigStringContainer(); });
    });
}

// The include below reads these names, so they must be defined before it.
#define QV_FIELDS_CLASS ConfigStringContainer
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/ConfigStringContainerFields.h"
#include "sdo/FieldTableDefinition.h"
