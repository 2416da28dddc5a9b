/*
 * Receives a checkpoint order or a checkpoint update by decoding it into the caller's object;
 * status keeps the result of the decoding, and a failure returns -1.
 */
#include "job/CkptInboundTransactions.h"

#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "job/CkptParms.h"
#include "job/CkptUpdateData.h"
#include "sdo/Element.h"

int CkptOrderInboundTransaction::receiveData(CkptParms* parms) {
    stream->decode();
    Element* element = parms;
    if (!(status = Element::route_decode(*stream, element))) return -1;
    // Set after the decoding, from the transaction's machine, and left empty when there is none.
    parms->requester_host = machine != nullptr ? machine->getName() : string();
    stream->skiprecord();
    return 0;
}

int CkptUpdateInboundTransaction::receiveData(CkptUpdateData* update) {
    stream->decode();
    Element* element = update;
    return (status = Element::route_decode(*stream, element)) ? 0 : -1;
}
