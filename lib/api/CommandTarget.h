// The daemons the administration commands' objects send to.
#ifndef QV_API_COMMAND_TARGET_H
#define QV_API_COMMAND_TARGET_H

enum CommandTarget { QV_SCHEDD = 2, QV_MASTER = 9 };

#endif
