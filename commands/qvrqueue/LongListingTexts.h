// The text pieces of the long listing: a step's network usages, its
// adapter requirements, CPU lists, a task instance, and the energy lines.
#ifndef QV_COMMANDS_QVRQUEUE_LONG_LISTING_TEXTS_H
#define QV_COMMANDS_QVRQUEUE_LONG_LISTING_TEXTS_H

#include "DisplayRecords.h"
#include "util/String.h"

class Step;

// One entry a network usage, "id(instances,protocol,US|IP,windows,memory,
// send buffers,collective groups,end points),\n", those after the first
// behind 21 blanks; `out` is cleared first.
void FormatNetworkUsage(Step* step, string& out);
// The requirements' texts joined with ","; cut to 1019 characters and
// "...)" when longer. The empty text for none. Static storage.
char* FormatAdapterReqList(QVQ_ADAPTER_REQ** list, int count);
// Appends "," and each record's CPU text to `out`.
void FormatCpuList(QVQ_TASK_CPU** list, int count, string& out);
// "host:id:" and the instance's CPU list: the host's first label, at most
// 48 characters (the last '-' when cut), "null" without a machine name.
// Static storage the next call overwrites.
char* FormatTaskInstance(QVQ_TASK_INST* instance);
// The energy lines of a step whose energy management is on.
void display_step_etag_info(QVQ_STEP* step);

#endif
