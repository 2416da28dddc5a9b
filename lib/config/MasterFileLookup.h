// Plain look-ups in the master file for the commands that edit it: where it
// is, and one keyword's value as the master file reader takes it.
#ifndef QV_CONFIG_MASTER_FILE_LOOKUP_H
#define QV_CONFIG_MASTER_FILE_LOOKUP_H

// The master file's path (InstallationEnvironment::masterConfigPath) when
// a file is there, else null. The text is static, valid until the next call.
const char* get_quivr_cfg();
// The value of `keyword` (case ignored; the last line wins) in the master
// file at `path`, as a malloc'd copy the caller frees; null when the file
// cannot be read or has no such line. `flags` is reserved (0).
char* get_config_value(const char* path, const char* keyword, int flags);

#endif
