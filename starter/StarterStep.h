// The starter's step: every Step the framework makes in the starter (a
// decoded job's) is one, carrying the hierarchical level its start daemon
// sent with it (-1 when none came).
#ifndef QV_STARTER_STARTER_STEP_H
#define QV_STARTER_STARTER_STEP_H

#include "job/Step.h"

class StarterStep : public Step {
public:
    static StarterStep* createStarterStep() { return new StarterStep(); }

    int level() const { return hierarchical_level; }
    void level(int value) { hierarchical_level = value; }

private:
    int hierarchical_level = -1;
};

#endif
