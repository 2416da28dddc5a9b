/*
 * Decodes a migrate order or update into the caller's object, notes the sender from the connection
 * and moves past the record.
 */
#include "job/MigrateInboundTransactions.h"

#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "sdo/Element.h"

int MigrateOrderInboundTransaction::receiveData(MigrateParms* parms) {
    stream->decode();
    Element* element = parms;
    if (!(status = Element::route_decode(*stream, element))) return -1;
    // Set after decoding, so that the connection's name replaces one carried in the body; without
    // a machine it is empty.
    parms->command_host = machine != nullptr ? machine->getName() : string();
    stream->skiprecord();
    return 0;
}

int MigrateUpdateInboundTransaction::receiveData(MigrateUpdateData* update) {
    stream->decode();
    Element* element = update;
    if (!(status = Element::route_decode(*stream, element))) return -1;
    update->sending_machine = machine;
    stream->skiprecord();
    return 0;
}
