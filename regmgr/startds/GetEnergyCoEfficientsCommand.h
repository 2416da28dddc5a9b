// A start daemon asks for the cluster's energy coefficients (249): answered
// from the copy the daemon keeps of the resource manager's (energy_lock,
// held for read while the coefficients are written): 1 and the
// coefficients, 0 when the energy function is disabled, -1 while none are
// held (not received yet, or being fetched). Runs without the global
// control lock.
#ifndef QV_REGMGR_GET_ENERGY_CO_EFFICIENTS_COMMAND_H
#define QV_REGMGR_GET_ENERGY_CO_EFFICIENTS_COMMAND_H

#include "fwork/InboundTransAction.h"

class GetEnergyCoEfficientsCommand : public InboundTransAction {
public:
    GetEnergyCoEfficientsCommand(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;
    void set_thread_control() override;
};

#endif
