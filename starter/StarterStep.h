// The starter's step: every Step the framework makes in the starter (a
// decoded job's) is one, carrying the hierarchical level its start daemon
// sent with it (-1 when none came).
#ifndef QV_STARTER_STARTER_STEP_H
#define QV_STARTER_STARTER_STEP_H

#include "job/Step.h"

class StarterStep : public Step {
public:
    static Step* createStarterStep() { return new StarterStep(); }

    int level() const { return hierarchical_level; }
    void level(int value) { hierarchical_level = value; }

    // A step decoded inside the starter's own request to its start daemon
    // (88, starter to start daemon) is taken as it came; every other one
    // goes through the framework's checks.
    int verify_content() override;

    // The route word of that request.
    static const int OWN_REQUEST_ROUTE = 0x54000058;

private:
    int hierarchical_level = -1;
};

#endif
