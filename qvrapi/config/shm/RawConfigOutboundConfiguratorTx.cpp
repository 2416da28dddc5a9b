/*
 * Fetches the raw configuration buffers from a host into the caller's vector. do_command() first
 * waits for an acknowledgement, then takes the buffer count and the buffers in that order.
 * Alongside, it builds `read`, a serialized copy of what arrived, and hands it to vouched() at the
 * end. If that check fails, the buffers are emptied again, so their content counts only after it.
 */
#include "config/RawConfigOutboundConfiguratorTx.h"

#include <cstdlib>

#include "config/ConfigShmBuffers.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityCredentials.h"
#include "util/Dprintf.h"

namespace {

const DebugFlags D_CONFIG = (DebugFlags)0x80000;
const char* const LABEL = "virtual void RawConfigOutboundConfiguratorTx::do_command()";

}  // namespace

RawConfigOutboundConfiguratorTx::RawConfigOutboundConfiguratorTx(SimpleVector<datum>& buffers,
                                                                 const std::vector<string>& hosts)
    : QvConfigOutboundTx(RawCfgCmd, SockStream, hosts), buffers(buffers) {}

void RawConfigOutboundConfiguratorTx::do_command() {
    const char* host = current_name.c_str();
    boundAttempt();
    ReplyBudget budget(*stream);
    int ack = 0;
    std::string read;
    if (!requestAcknowledgement(LABEL, ack, read)) return;
    if (ack == -1) {
        dprintfx(D_ALWAYS, "%s Quiverstack on %s is not configured to use a database.\n", LABEL, host);
        vouched(read);
        return;
    }
    if (ack == -2) {
        dprintfx(D_ALWAYS, "%s The master daemon on %s was unable to provide configuration statistics.\n",
                 LABEL, host);
        // Unlike the other refusals, this one marks the command as failed itself and does not go
        // through vouched().
        status = 0;
        return;
    }
    if (ack != 0) {
        vouched(read);
        return;
    }
    int count = 0;
    status = stream->route(count);
    if (!status) {
        dprintfx(D_ALWAYS, "%s: Error receiving buffer_count from %s.\n", LABEL, host);
        return;
    }
    SecurityCredentials::xdrInt(read, count);
    dprintfx(D_CONFIG, "%s Receiving count of raw buffers = %d from %s.\n", LABEL, count, host);
    // Checked before the vector is touched, so the peer's count never decides how much is resized
    // or read.
    if (count != QV_RAW_BUFFER_COUNT) {
        dprintfx(D_ALWAYS, "%s: Received %d raw buffers from %s; %d are expected.\n", LABEL, count, host,
                 QV_RAW_BUFFER_COUNT);
        vouched(read);
        return;
    }
    if (buffers.size() < count) buffers.resize(count);
    for (int i = 0; i < count; i++) {
        // Frees what an earlier attempt left. Pointer and size are cleared before the read, so a
        // failed one leaves no pointer to freed memory.
        free(buffers[i].dptr);
        buffers[i].dptr = nullptr;
        buffers[i].dsize = 0;
        status = stream->route(buffers[i]);
        if (!status) {
            dprintfx(D_ALWAYS, "%s: Error receiving raw buffer from %s.\n", LABEL, host);
            return;
        }
        // Appended in order of arrival, after the count, since the check covers the whole
        // sequence.
        SecurityCredentials::xdrOpaque(read, buffers[i].dptr, (size_t)buffers[i].dsize);
        dprintfx(D_CONFIG, "%s: Received raw buffer from %s.\n", LABEL, host);
    }
    if (!vouched(read)) {
        for (int i = 0; i < count; i++) {
            free(buffers[i].dptr);
            buffers[i].dptr = nullptr;
            buffers[i].dsize = 0;
        }
    }
}
