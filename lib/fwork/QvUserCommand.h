// A received transaction made on behalf of a user (orders, queries): the
// requesting user's name the request carries (CmdUser) and the user the
// framework checked, which rests on the connection's verified identity: a
// user's credential acts only for itself, whatever CmdUser says; a daemon's
// may act for the user it names. Built by its command driver like any
// InboundTransAction; the connection's thread alone uses it.
#ifndef QV_FWORK_QV_USER_COMMAND_H
#define QV_FWORK_QV_USER_COMMAND_H

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class CmdParms;
class Step;

class QvUserCommand : public InboundTransAction {
public:
    QvUserCommand(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}

    // Checks the requesting user (CmdUser, copied from the request by the
    // caller): 0 when that user is not valid on this host (no verified
    // identity where credentials are on, or no passwd entry); else 1 and
    // userName() is the user the command acts for. `parms` is not read.
    int initialize_for_usercommand(CmdParms* parms);
    // 0 not allowed, 2 the checked user is an administrator (QUIVR_ADMIN),
    // 1 allowed (the checked user owns the step: stepOwner). `user` is the
    // request's name and is not trusted: the checked user decides.
    int check_permission(string& user, Step* step);
    // The checked user's name; "" before initialize_for_usercommand passed.
    string userName() const { return checked_user; }

    string CmdUser;  // the user name the request carries

protected:
    // The owner of `step`; "" here (nobody owns it) until the job family
    // supplies it.
    virtual string stepOwner(Step* step);

private:
    string checked_user;
};

#endif
