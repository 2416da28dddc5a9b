#include "AdapterStatusLong.h"

#include <cstdlib>

#include "LongFormat.h"
#include "VectorText.h"
#include "cmdutil/CmdUtil.h"
#include "config/QvMachine.h"
#include "util/TextFunctions.h"

void CreateAdapterStatusLong(QvMachine* machine, ADAPTER_STATUS_LONG* record) {
    free(record->name);
    record->name = strdupx(machine->getName().c_str());
    Vector<string> entries;
    for (QvAdapter* adapter : machine->adapters()) {
        if (adapter == nullptr || adapter->adapterName().length() == 0) continue;
        string entry, text;
        entry = adapter->format(text, 1) + "\n";
        if (adapter->isKindOf(QV_AggregateAdapterType))
            for (QvAdapter* managed : static_cast<QvAggregateAdapter*>(adapter)->memberAdapters())
                if (managed != nullptr) entry += managed->format(text, 1) + "\n";
        if (!entries.find(entry)) entries.insert(entry);
    }
    free(record->adapter_list);
    record->adapter_list = VectorStringToChar3(&entries, 0);
}

void DisplayAdapterLongFormat(ADAPTER_STATUS_LONG* record) {
    if (record == nullptr) {
        printLongSeparator();
        return;
    }
    dprintfx(PLAIN_MESSAGE, "%s\n", record->name != nullptr ? record->name : "");
    if (record->adapter_list != nullptr && record->adapter_list[0] != '\0')
        dprintfx(PLAIN_MESSAGE, "%s\n", record->adapter_list);
    else
        dprintfx(USER_MESSAGE, 16, 252, "No adapters are available.\n\n");
}
