// The class of sender a command-table entry accepts, checked against the
// connection's verified identity before the transaction is built. Set by
// whoever fills the entry.
#ifndef QV_FWORK_SECURITY_SENDER_CLASS_H
#define QV_FWORK_SECURITY_SENDER_CLASS_H

enum SenderClass {
    SENDER_USER = 0,           // any verified user
    SENDER_ADMINISTRATOR = 1,  // a user named exactly on QUIVR_ADMIN (or a daemon)
    SENDER_DAEMON = 2,         // uid 0 or the QuivrUserid user
};

#endif
