// Trading a transaction's shared hold on the configuration lock for the
// write lock and back, for the few classes whose body changes the
// configuration (drain, flush, resume, the manager notifications). They call
// these from their log_trans_start and log_trans_end, passing their own
// signature (__PRETTY_FUNCTION__) for the traces. Each does nothing when no
// process object exists (TransactionProcess::current() is null); the calling
// thread never holds the lock both ways at once.
#ifndef QV_FWORK_CONFIG_LOCK_SWITCH_H
#define QV_FWORK_CONFIG_LOCK_SWITCH_H

// Releases the thread's read hold, then takes the write lock.
void switchConfigToWrite(const char* signature, int line = 0);
// Releases the write lock, then takes a read hold.
void switchConfigToRead(const char* signature, int line = 0);

#endif
