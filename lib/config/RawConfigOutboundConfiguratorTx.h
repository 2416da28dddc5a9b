// The configurator's request for the eight raw configuration buffers
// (RawCfgCmd) to the master of a configuration host: an empty request, then
// the acknowledgement, the buffer count and the buffers, read into the
// builder's buffer list (which it only borrows). The reply's bytes are
// bounded as an inbound transaction's while they are read.
#ifndef QV_CONFIG_RAW_CONFIG_OUTBOUND_CONFIGURATOR_TX_H
#define QV_CONFIG_RAW_CONFIG_OUTBOUND_CONFIGURATOR_TX_H

#include "config/QvConfigOutboundTx.h"
#include "fwork/NetStream.h"
#include "util/SimpleVector.h"

class RawConfigOutboundConfiguratorTx : public QvConfigOutboundTx {
public:
    RawConfigOutboundConfiguratorTx(SimpleVector<datum>& buffers, const std::vector<string>& hosts);
    void do_command() override;

private:
    SimpleVector<datum>& buffers;
};

#endif
