// The region manager's request for the cluster's energy coefficients (249)
// to the resource manager: an empty request, then the answer read as the
// resource manager writes it, an int (1: the energy function is enabled,
// 0: disabled), after a 1 the coefficients (QvCoEfficients' coding). A 1
// with coefficients or a 0 goes into the daemon's cache; anything else,
// or coefficients that cannot be read, leaves it as it was. Runs without
// the global control lock.
#ifndef QV_REGMGR_GET_ENERGY_COEFFICIENTS_OUTBOUND_TRANSACTION_H
#define QV_REGMGR_GET_ENERGY_COEFFICIENTS_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class GetEnergyCoefficientsOutboundTransaction : public OutboundTransAction {
public:
    GetEnergyCoefficientsOutboundTransaction();
    void set_thread_control() override;
    void do_command() override;
};

#endif
