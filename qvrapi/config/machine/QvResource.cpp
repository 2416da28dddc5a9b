#include "config/QvResource.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "util/Dprintf.h"
#include "util/TextFunctions.h"

QvResource::QvResource(const string& name, int64_t value, bool all)
    : resource_name(name), configured_value(value), initial_value(value), total_amount(value), available_amount(value),
      all_mark(all) {}

void QvResource::initial(int64_t value) {
    initial_value = value;
    total_amount = value;
    available_amount = value;
}

int QvResource::display(string& text, Printer*, int) const {
    text = resource_name;
    text += "(";
    text += (long long)available_amount;
    text += ",";
    text += (long long)total_amount;
    text += ")";
    return (changed_mark ? FROM_STARTD : 0) | (generated_mark ? GENERATED : 0);
}

int QvResourceList::parse(const std::vector<string>& words, const string& machine_name) {
    std::vector<QvResource> before;
    before.swap(resources);
    int all_taken = 1;
    for (const string& word : words) {
        const char* text = word.c_str();
        const char* open = strchr(text, '(');
        size_t length = strlen(text);
        bool taken = false;
        if (open != nullptr && open != text && length > 0 && text[length - 1] == ')') {
            std::string name(text, open - text);
            std::string value(open + 1, text + length - 1);
            if (strcasecmp(value.c_str(), "ALL") == 0) {
                resources.emplace_back(string(name.c_str()), 0, true);
                taken = true;
            } else if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
                errno = 0;
                long long amount = strtoll(value.c_str(), nullptr, 10);
                if (errno == 0) {
                    resources.emplace_back(string(name.c_str()), (int64_t)amount, false);
                    taken = true;
                }
            }
        }
        if (taken) {
            QvResource& made = resources.back();
            for (const QvResource& old : before)
                if (strcmpx(old.name().c_str(), made.name().c_str()) == 0 &&
                    old.configuredValue() == made.configuredValue() && old.allSpecified() == made.allSpecified()) {
                    made = old;
                    break;
                }
        }
        if (!taken) {
            dprintfx(D_ALWAYS, "RESOURCES of machine %s: \"%s\" is not a resource and its amount; ignored.\n",
                     machine_name.c_str(), text);
            all_taken = 0;
        }
    }
    return all_taken;
}

QvResource* QvResourceList::getResource(const string& name, int) {
    for (QvResource& r : resources)
        if (strcmpx(r.name().c_str(), name.c_str()) == 0) return &r;
    return nullptr;
}
