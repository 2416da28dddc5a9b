/*
 * Builds the field table and makes a new parameter object that carries just the members naming the
 * two ends of a remote command.
 */
#include "job/RemoteCmdParms.h"

#include "job/RecordCodings.h"


// The caller gets a new object. Members not assigned here keep their constructor's values, and
// origin and remote are not swapped.
RemoteCmdParms* RemoteCmdParms::copyReturnRoute() const {
    RemoteCmdParms* copy = new RemoteCmdParms();
    copy->orig_cluster = orig_cluster;
    copy->remote_cluster = remote_cluster;
    copy->orig_user_name = orig_user_name;
    copy->orig_host_name = orig_host_name;
    copy->local_outbound_schedd = local_outbound_schedd;
    copy->remote_inbound_schedd = remote_inbound_schedd;
    copy->socket_port = socket_port;
    return copy;
}

QV_FIELD_TABLE_BEGIN(RemoteCmdParms)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(RemoteCmdParms, name, member, coding)
#include "sdo/fields/RemoteCmdParmsFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(RemoteCmdParms, nullptr)
