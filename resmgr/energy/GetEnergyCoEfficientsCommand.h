// A start daemon or a region manager asks for the cluster's energy
// coefficients (249, no body): 0 while energy-aware management is off,
// else 1 followed by the coefficients when the cluster has them; then the
// end of record. Runs without the global control lock.
#ifndef QV_RESMGR_GET_ENERGY_CO_EFFICIENTS_COMMAND_H
#define QV_RESMGR_GET_ENERGY_CO_EFFICIENTS_COMMAND_H

#include "config/InboundColTransAction.h"

class GetEnergyCoEfficientsCommand : public InboundColTransAction {
public:
    GetEnergyCoEfficientsCommand(QvStream& stream, Machine* machine) : InboundColTransAction(stream, machine) {}
    void set_thread_control() override;
    void do_command() override;
};

#endif
