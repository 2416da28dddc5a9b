/*
 * Keeps named resource amounts for a machine, shows them as text and reads them from configuration
 * words. Each entry holds the configured value apart from the initial, total and available
 * amounts, so parsing the words again can tell an unchanged resource from a changed one and carry
 * its amounts over. The coding functions at the end pass the list's entries to the shared
 * counted-list coding.
 */
#include "config/QvResource.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "sdo/ContextFactory.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

#define QV_FIELDS_CLASS QvResource
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/ResourceFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {

// The constructor of the one static object registers the factory during static initialization, so
// contexts of this type can be created by type number.
struct Allocator {
    Allocator() { ContextFactory::add_context_allocator(QV_ResourceType, []() -> Context* { return new QvResource; }); }
} installed;

}  // namespace

QvResource::QvResource(const string& name, int64_t value, bool all) : configured_value(value), all_mark(all) {
    resource_name = name;
    initial(value);
}

// Resets the three amounts together but leaves configured_value alone, because parse() compares
// that field to recognize an unchanged resource.
void QvResource::initial(int64_t value) {
    initial_value = value;
    total_amount = value;
    available_amount = value;
}

void QvResource::takeAmounts(const QvResource& from) {
    initial_value = from.initial_value;
    total_amount = from.total_amount;
    available_amount = from.available_amount;
    marks = from.marks;
}

// Replaces the text, giving for example "name+<(40,100)" with available before total, and returns
// just the two mark bits that the signs stand for.
int QvResource::display(string& text, Printer*, int) const {
    text = resource_name;
    if (changed()) text += "+";
    if (generated()) text += "<";
    text += "(";
    text += (long long)available_amount;
    text += ",";
    text += (long long)total_amount;
    text += ")";
    return marks & (FROM_STARTD | GENERATED);
}

// Rebuilds the list from words such as "name(100)" or "name(ALL)". A bad word is logged and
// skipped, and makes the result 0, while the good ones are still taken. Repeated names are all
// appended, and getResource() then finds the first.
int QvResourceList::parse(const std::vector<string>& words, const string& machine_name) {
    std::vector<QvResource*> before = resources.entries();
    // The extra reference keeps the old entries usable after clear(), until their amounts have
    // been compared and copied; rel_ref() below gives it back.
    for (QvResource* r : before) r->get_ref(__PRETTY_FUNCTION__);
    resources.clear();
    int all_taken = 1;
    for (const string& word : words) {
        const char* text = word.c_str();
        const char* open = strchr(text, '(');
        size_t length = strlen(text);
        QvResource* made = nullptr;
        if (open != nullptr && open != text && length > 0 && text[length - 1] == ')') {
            std::string name(text, open - text);
            std::string value(open + 1, text + length - 1);
            if (strcasecmp(value.c_str(), "ALL") == 0) {
                made = new QvResource(string(name.c_str()), 0, true);
            } else if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
                // strtoll reports overflow through errno, so a stale value must be cleared first;
                // 99999999999999999999 is then rejected.
                errno = 0;
                long long amount = strtoll(value.c_str(), nullptr, 10);
                if (errno == 0) made = new QvResource(string(name.c_str()), (int64_t)amount, false);
            }
        }
        if (made != nullptr) {
            // With 40 of 100 available, a repeated "name(100)" keeps 40, whereas "name(200)"
            // starts afresh at 200 of 200.
            for (QvResource* old : before)
                if (strcmpx(old->name().c_str(), made->name().c_str()) == 0 &&
                    old->configuredValue() == made->configuredValue() && old->allSpecified() == made->allSpecified()) {
                    made->takeAmounts(*old);
                    break;
                }
            resources.append(made);
        } else {
            dprintfx(D_ALWAYS, "RESOURCES of machine %s: \"%s\" is not a resource and its amount; ignored.\n",
                     machine_name.c_str(), text);
            all_taken = 0;
        }
    }
    for (QvResource* r : before) r->rel_ref(__PRETTY_FUNCTION__);
    return all_taken;
}

QvResource* QvResourceList::getResource(const string& name, int) {
    for (QvResource* r : resources.entries())
        if (r != nullptr && strcmpx(r->name().c_str(), name.c_str()) == 0) return r;
    return nullptr;
}

QvResource* QvResourceList::getFirstResource(int& cursor) const {
    cursor = -1;
    return getNextResource(cursor);
}

QvResource* QvResourceList::getNextResource(int& cursor) const {
    // Advancing before the test lets a cursor of -1 start at entry 0; null entries are skipped.
    while (++cursor < resources.size())
        if (resources.at(cursor) != nullptr) return resources.at(cursor);
    return nullptr;
}

Element* QvResourceListCoding::fetch(const QvResourceList& v) {
    return v.count() == 0 ? nullptr : QvCountedListCoding<QvResource>::fetch(v.entries());
}

int QvResourceListCoding::insert(QvResourceList& v, Element* e) {
    return QvCountedListCoding<QvResource>::insert(v.entries(), e);
}

int QvResourceListCoding::decode(QvResourceList& v, QvStream& stream) {
    return QvCountedListCoding<QvResource>::decode(v.entries(), stream);
}
