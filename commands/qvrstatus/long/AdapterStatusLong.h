// One machine of qvrstatus -a: its name and its adapters' lines.
#ifndef QV_COMMANDS_QVRSTATUS_LONG_ADAPTER_STATUS_LONG_H
#define QV_COMMANDS_QVRSTATUS_LONG_ADAPTER_STATUS_LONG_H

class QvMachine;

typedef struct {
    char* name;
    char* adapter_list;  // one line per adapter, each ended by a line end
} ADAPTER_STATUS_LONG;

// Fills `record` (texts already there are freed first): each named adapter
// with the adapters an aggregate manages after it, a repeated entry once.
void CreateAdapterStatusLong(QvMachine* machine, ADAPTER_STATUS_LONG* record);
// The machine's name and adapter lines (or that it has none); the
// separator line for null.
void DisplayAdapterLongFormat(ADAPTER_STATUS_LONG* record);

#endif
