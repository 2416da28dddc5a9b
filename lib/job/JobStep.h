// JobStep: what every step of a job shares, a plain step or one made of
// sub-steps: its name, its number in the job and its StepVars (one
// reference held, made with the JobStep). Its holder guards the fields.
#ifndef QV_JOB_JOB_STEP_H
#define QV_JOB_JOB_STEP_H

#include "job/JobCodings.h"
#include "job/StepVars.h"
#include "util/String.h"

class JobStep : public Context {
public:
    JobStep();
    ~JobStep() override;

    const string& name() const { return _name; }
    void name(const string& n) { _name = n; }
    int number() const { return _number; }
    void number(int n) { _number = n; }
    // Never null: a JobStep is made with its StepVars.
    StepVars* stepVars() const { return _step_vars.get(); }

    // How many steps this one stands for, and its sub-steps in order.
    virtual int size() = 0;
    virtual JobStep* getFirstJobStep() = 0;
    virtual JobStep* getNextJobStep() = 0;

#define QV_FIELDS_FILE "sdo/fields/JobStepFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
