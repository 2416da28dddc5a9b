// The names of the system's daemons: the program names messages and the
// master use, and the service names of their ports.
#ifndef QV_FWORK_DAEMON_NAMES_H
#define QV_FWORK_DAEMON_NAMES_H

extern const char* const scheddName;
extern const char* const scheddName_DCE;
extern const char* const ScheddService;
extern const char* const ScheddStatusService;
extern const char* const ScheddSslService;
extern const char* const NegotiatorService;
extern const char* const CollectorService;
extern const char* const resdName;
extern const char* const ResourceManagerService;
// The file of the resource manager's Unix stream socket in the
// communication directory.
extern const char* const ResourceManagerUnixStreamFileName;
extern const char* const regmgrName;
extern const char* const RegionalManagerService;
// The file of the region manager's Unix stream socket in the communication
// directory.
extern const char* const RegionalManagerUnixStreamFileName;
extern const char* const masterName;
extern const char* const masterName_DCE;
extern const char* const MasterService;
// The listener a master configured from a database serves the raw
// configuration on.
extern const char* const MasterConfigService;
extern const char* const cmName;
extern const char* const startdName;
extern const char* const kbddName;
extern const char* const kbddName_DCE;
extern const char* const starterName;
extern const char* const starterName_DCE;
// The file of the start daemon's Unix stream socket in the communication
// directory (its starters send to it).
extern const char* const StartdUnixStreamFileName;
// The file of the start daemon's Unix datagram socket in the communication
// directory (the keyboard idle daemon sends to it).
extern const char* const StartdUnixDgramFileName;

#endif
