/*
 * Turns a machine's resource list and its MCMs into heap texts for the status records. The
 * resource text is gathered piece by piece, freed of repeats and then joined within a length
 * limit; the machine's RSET support decides how CPUs appear and whether there is an MCM text.
 */
#include "MachineResourceTexts.h"

#include <strings.h>

#include "MachineAdapters.h"
#include "StatusGlobals.h"
#include "config/QvMachine.h"
#include "fwork/Vector.h"
#include "util/Printer.h"
#include "util/TextFunctions.h"

namespace {

bool cpusShown(const string& rset) {
    return strcmpx(rset.c_str(), "RSET_MCM_AFFINITY") == 0 || strcmpx(rset.c_str(), "RSET_CONSUMABLE_CPUS") == 0;
}

// Stops at the first text that does not fit, delimiter included, rather than cutting it or trying
// later ones. With limit 10, "abcd", "efgh" and "i" give "abcd efgh", as the third would make 11.
// If the first is already too long the result is empty, not null.
char* joined(Vector<string>& texts, const char* delimiter, int limit) {
    string out;
    for (int i = 0; i < texts.size(); i++) {
        size_t more = (i > 0 ? strlen(delimiter) : 0) + texts[i].length();
        if (limit > 0 && (size_t)out.length() + more > (size_t)limit) break;
        if (i > 0) out += delimiter;
        out += texts[i];
    }
    return strdupx(out.c_str());
}

}  // namespace

char* consumableResourcesText(QvMachine* machine, bool wholeCpuManager, int limit) {
    QvResourceList& list = machine->resourceList();
    bool cpus = cpusShown(machine->get_rset_support());
    Vector<string> texts;
    int cursor;
    for (QvResource* r = list.getFirstResource(cursor); r != nullptr; r = list.getNextResource(cursor)) {
        string text;
        if (cpus && strcasecmp(r->name().c_str(), "ConsumableCpus") == 0) {
            const CpuManager& manager = machine->cpuManager();
            text = r->name();
            text += wholeCpuManager ? string(manager) : manager.availCpusBArray().to_string();
        } else if (strcasecmp(r->name().c_str(), "RDMA") == 0 && isMachineHasIBswitchAdapters(machine)) {
            continue;
        } else {
            // The marks are only ever switched on, so the two globals hold for the machines
            // handled so far.
            int marks = r->display(text, nullptr, 0);
            if (marks & QvResource::FROM_STARTD) resources_from_startd = 1;
            if (marks & QvResource::GENERATED) resource_generated = 1;
        }
        if (!texts.find(text)) texts.insert(text);
    }
    if (texts.size() == 0) return nullptr;
    return joined(texts, " ", limit);
}

char* mcmsText(QvMachine* machine, int margin, bool strip) {
    if (strcmpx(machine->get_rset_support().c_str(), "RSET_MCM_AFFINITY") != 0) return nullptr;
    // Nothing the MCMs' texts do may reach the user meanwhile.
    Printer* printer = Printer::getDefPrinter();
    Printer::setDefPrinter(nullptr);
    string all, line;
    const McmManager& mcms = machine->mcmManager();
    int cursor;
    for (QvMcm* mcm = mcms.getFirstMCM(cursor); mcm != nullptr; mcm = mcms.getNextMCM(cursor))
        all += mcm->to_string(line, 1);
    // The margin goes in before the strip, so the first line loses its indent and can follow a
    // label while later lines keep theirs.
    all.margin(margin);
    if (strip) all.strip();
    char* text = strdupx(all.c_str());
    Printer::setDefPrinter(printer);
    // Gives back the reference taken with getDefPrinter(), once the printer is the default again.
    if (printer != nullptr) printer->rel_ref();
    return text;
}
