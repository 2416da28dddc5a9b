// A user lists energy policy tags (247): -2 while energy-aware management
// is off; else the number of tags and each tag, all of the cluster's or
// those of the first user, tag name and job or step id the request names;
// then the ending integer. Runs without the global control lock.
#ifndef QV_RESMGR_QUERY_ENERGY_TAGS_H
#define QV_RESMGR_QUERY_ENERGY_TAGS_H

#include "UserCommand.h"

class QueryEnergyTags : public UserCommand {
public:
    QueryEnergyTags(QvStream& stream, Machine* machine) : UserCommand(stream, machine) {}
    void set_thread_control() override;
    void do_command() override;
    // A refused peer gets the ending integer alone.
    int validateFailure() override;
};

#endif
