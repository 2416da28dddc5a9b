// The machine status command's region query (207, a QueryParms): with
// QUERY_ALL every region of the cluster in configuration order, then the
// ending integer; without it only the ending integer. Runs without the
// global control lock.
#ifndef QV_RESMGR_QUERY_REGIONS_H
#define QV_RESMGR_QUERY_REGIONS_H

#include "UserCommand.h"

class QueryRegions : public UserCommand {
public:
    enum { QUERY_ALL = 1 };

    QueryRegions(QvStream& stream, Machine* machine) : UserCommand(stream, machine) {}
    void do_command() override;
    void set_thread_control() override;
};

#endif
