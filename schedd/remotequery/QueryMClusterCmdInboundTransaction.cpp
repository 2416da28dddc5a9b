#include "QueryMClusterCmdInboundTransaction.h"

#include "WmDaemon.h"
#include "util/Dprintf.h"

void QueryMClusterCmdInboundTransaction::do_command() {
    dprintfx(D_MULTICLUSTER, "(MUSTER) QueryMClusterCmdInboundTransaction::do_command: Received QueryMClusterCmd.\n");
    // The asker's query parameters are read past: the answer is the same
    // for every asker.
    stream->decode();
    stream->skiprecord();
    if (WmDaemon::theWmDaemon != nullptr) WmDaemon::theWmDaemon->queryMClusterCommand(*stream, machine);
    status = 1;
}
