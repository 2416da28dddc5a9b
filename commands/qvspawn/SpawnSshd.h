// qvspawn.sshd's request: an sshd for the step started on the host by the
// step's starter there, through the host's start daemon.
#ifndef QV_COMMANDS_QVSPAWN_SPAWN_SSHD_H
#define QV_COMMANDS_QVSPAWN_SPAWN_SSHD_H

// The sshd's port, or: -1 no step id, -2 no answer (also a host that is no
// machine name), -3 no host, -5 no process object; other negative values
// are the starter's (-7 no task ready, -8 no port or not the caller's
// step, -9 the step has ended).
int spawn_sshd(const char* host, const char* step_id);

#endif
