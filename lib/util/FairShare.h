// The process's fair-share switch and FAIR_SHARE_INTERVAL. The job-queue
// daemon sets both from its configuration at every reading and follows the
// central manager when its replies disagree. Safe from every thread.
#ifndef QV_UTIL_FAIR_SHARE_H
#define QV_UTIL_FAIR_SHARE_H

class FairShare {
public:
    static bool isOn();
    static void setOn(bool on);
    // Hours of fair-share history; 0 or less: fair share is off.
    static int interval();
    static void setInterval(int hours);
    // Sets both from the setting: on while the interval is above 0.
    static void configure(int hours);
    // "FAIRSHARE: <label>: Fair Share Scheduling is on|off,
    // FAIR_SHARE_INTERVAL = <n>" under D_FAIRSHARE.
    static void printData(const char* label);
};

#endif
