// How a connection's peer is authenticated. Carried by every record stream;
// the authentication layer sets it, the transactions read it (a TLS stream
// is shut down at the end of transmission).
#ifndef QV_FWORK_SECURITY_METHOD_H
#define QV_FWORK_SECURITY_METHOD_H

enum SecurityMethod {
    SEC_NOT_SET = 0,
    SEC_QUIVR = 1,
    SEC_DCE = 2,
    SEC_VORSK = 3,
    SEC_SSL = 4,
};

#endif
