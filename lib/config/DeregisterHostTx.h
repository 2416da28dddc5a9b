// The configurator's notice to a configuration host's master that this
// host no longer takes part (DeregisterHostCmd): an empty request, no reply.
#ifndef QV_CONFIG_DEREGISTER_HOST_TX_H
#define QV_CONFIG_DEREGISTER_HOST_TX_H

#include "config/QvConfigOutboundTx.h"

class DeregisterHostTx : public QvConfigOutboundTx {
public:
    explicit DeregisterHostTx(const std::vector<string>& hosts);
    void do_command() override;
};

#endif
