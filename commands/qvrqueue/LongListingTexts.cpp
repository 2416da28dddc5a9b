/*
 * Turns pieces of a step's records into the text of the long listing. The formatters either write
 * into the caller's string or return a pointer to static storage, so a returned text has to be
 * used or copied before the same function runs again. FormatTaskInstance begins a text and lets
 * FormatCpuList append to it, while the energy lines go straight to dprintfx.
 */
#include "LongListingTexts.h"

#include <cstring>
#include <string>

#include "cmdutil/CmdUtil.h"
#include "job/AdapterReq.h"
#include "job/QvNetworkUsage.h"
#include "job/Step.h"

void FormatNetworkUsage(Step* step, string& out) {
    out = string("");
    std::string text;
    bool first = true;
    for (QvNetworkUsage* u : step->networkUsages()) {
        if (!first) text += std::string(21, ' ');
        first = false;
        text += std::to_string(u->networkId()) + "(" + std::to_string(u->instances()) + "," + u->protocol().c_str() +
                "," + (u->subsystem() == QvNetworkUsage::US ? "US" : "IP") + "," + std::to_string(u->windowCount()) +
                "," + std::to_string(u->adapterMemory()) + "," + std::to_string(u->immSendBuffers()) + "," +
                std::to_string(u->collectiveGroups()) + "," + std::to_string(u->endpoints()) + "),\n";
    }
    out = string(text.c_str());
}

char* FormatAdapterReqList(QVQ_ADAPTER_REQ** list, int count) {
    enum { SIZE = 1024, KEPT = 1019 };
    static char buffer[SIZE];
    buffer[0] = '\0';
    if (list == nullptr || count < 1) return buffer;
    std::string text;
    // Stops at `count` or at the first null pointer, whichever comes first. A record without a
    // requirement still gets its comma.
    for (int i = 0; i < count && list[i] != nullptr; i++) {
        if (i > 0) text += ",";
        if (list[i]->req != nullptr) text += list[i]->req->format().c_str();
    }
    // 1019 characters, the four of the mark and the terminating null fill the 1024 bytes exactly.
    // A text of 1018 passes unchanged; one of exactly 1019 already gets the mark.
    if (text.size() >= KEPT) text = text.substr(0, KEPT) + "...)";
    snprintf(buffer, SIZE, "%s", text.c_str());
    return buffer;
}

void FormatCpuList(QVQ_TASK_CPU** list, int count, string& out) {
    // The comma goes before the first entry too: "hostD:3:" with CPU texts "0" and "1" becomes
    // "hostD:3:,0,1".
    for (int i = 0; list != nullptr && i < count && list[i] != nullptr; i++) {
        out += ",";
        out += list[i]->cpu_usage_string != nullptr ? list[i]->cpu_usage_string : "";
    }
}

char* FormatTaskInstance(QVQ_TASK_INST* instance) {
    enum { MOST = 48 };
    static string text;
    const char* name = instance->machine != nullptr ? instance->machine->name : nullptr;
    std::string host;
    if (name == nullptr || *name == '\0') {
        host = "null";
    } else {
        // Without a dot strcspn gives the whole length. A name that begins with a dot leaves the
        // host empty, which is not replaced by "null".
        host = std::string(name, strcspn(name, "."));
        if (host.size() > MOST) {
            host.resize(MOST);
            host[MOST - 1] = '-';
        }
    }
    text = string((host + ":" + std::to_string(instance->id) + ":").c_str());
    if (instance->task_cpu != nullptr) FormatCpuList(instance->task_cpu, instance->task_cpu_count, text);
    return const_cast<char*>(text.c_str());
}

void display_step_etag_info(QVQ_STEP* step) {
    dprintfx(USER_MESSAGE, 14, 843, "  Energy Policy Tag: %1$s\n",
             step->power_policy_tag != nullptr ? step->power_policy_tag : "");
    if (step->perf_degradation != 0)
        dprintfx(USER_MESSAGE, 14, 844, "  Perf. Degradation: %1$d%%\n", step->perf_degradation);
    else
        dprintfx(PLAIN_MESSAGE, "%s", "  Perf. Degradation:\n");
    if (step->energy_sav_pct != 0)
        dprintfx(USER_MESSAGE, 14, 848, "Req. Energy Savings: %1$d%%\n", step->energy_sav_pct);
    else
        dprintfx(PLAIN_MESSAGE, "%s", "Req. Energy Savings:\n");
    // 2300000 prints as 2.30 GHZ; 999999 stays below 1 and leaves the label without a figure.
    double gigahertz = step->power_cpu_freq / 1000000.0;
    if (gigahertz >= 1)
        dprintfx(USER_MESSAGE, 14, 845, "      CPU Frequency: %1$.2f GHZ\n", gigahertz);
    else
        dprintfx(PLAIN_MESSAGE, "%s", "      CPU Frequency:\n");
    // 1800000 gives 0.500000 KWH. The limit matches the last of the six decimals %f prints, so 3
    // shows the label alone.
    double kilowattHours = step->estimated_power / 3600000.0;
    if (kilowattHours >= 0.000001)
        dprintfx(USER_MESSAGE, 14, 846, "Est. Power Consumed: %1$f KWH\n", kilowattHours);
    else
        dprintfx(PLAIN_MESSAGE, "%s", "Est. Power Consumed:\n");
    int seconds = step->estimated_time;
    if (seconds >= 1) {
        char clock[64];
        // 3725 seconds become 01:02:05. Hours are not wrapped into days: 360000 seconds print as
        // 100:00:00.
        snprintf(clock, sizeof clock, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
        dprintfx(USER_MESSAGE, 14, 847, "Est. Execution Time: %1$s (%2$d seconds)\n", clock, seconds);
    } else {
        dprintfx(PLAIN_MESSAGE, "%s", "Est. Execution Time:\n");
    }
}
