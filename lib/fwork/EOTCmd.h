// The end of transmission: the last transaction a machine queue sends on a
// connection, a header with code 0 and an empty body, after which the
// receiver closes the connection. Each queue owns one and sends it by itself.
#ifndef QV_FWORK_EOT_CMD_H
#define QV_FWORK_EOT_CMD_H

#include <atomic>

#include "fwork/OutboundTransAction.h"

class FileDesc;

class EOTCmd : public OutboundTransAction {
public:
    EOTCmd() : OutboundTransAction(0, SockStream) {}
    ~EOTCmd() override {}

    // Gives the global control lock up: the end of transmission needs none.
    void set_thread_control() override;
    // Ends the record (flushed) and stores the result in the status. On a
    // TLS stream the connection is then shut down through sslShutdownHook.
    void do_command() override;

    // The TLS shutdown of a stream's descriptor; installed by the security
    // layer (null until then: nothing to shut down).
    typedef void (*SslShutdown)(FileDesc* fd);
    static std::atomic<SslShutdown> sslShutdownHook;
};

#endif
