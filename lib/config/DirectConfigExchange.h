// One attempt of a configuration host transaction on a connection of its
// own, for a program without machine queues (the programs' reader):
// connects to the master configuration service of the first host of the
// transaction's list within the attempt's bound, writes the header with
// this process's credential and runs the transaction. The connection goes
// from an address of `local_machine` (the installation's machine) when it
// has one here, so that the master knows the asker as that machine. The transaction's status: 0 when it failed, the connection
// included.
#ifndef QV_CONFIG_DIRECT_CONFIG_EXCHANGE_H
#define QV_CONFIG_DIRECT_CONFIG_EXCHANGE_H

#include "util/String.h"

class QvConfigOutboundTx;

int exchangeDirect(QvConfigOutboundTx& tx, const string& local_machine);

#endif
