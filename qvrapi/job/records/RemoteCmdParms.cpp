/*
 * Copies the return-route members of remote command parameters, and sets up the class's field
 * table through macros defined before the include.
 */
#include "job/RemoteCmdParms.h"

#include "job/RecordCodings.h"


// The caller owns the heap copy; members not assigned here keep their constructor defaults.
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

#define QV_FIELDS_CLASS RemoteCmdParms
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/RemoteCmdParmsFields.h"
#include "sdo/FieldTableDefinition.h"
