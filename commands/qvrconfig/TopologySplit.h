// The stanzas of a cluster topology file that take part in qvrconfig -i:
// "qv-config" and "qv-setup" stanzas become keyword lines of a temporary
// configuration file, "qv-regions" stanzas go to a temporary
// administration (stanza) file; every other stanza is passed over.
#ifndef QV_COMMANDS_QVRCONFIG_TOPOLOGY_SPLIT_H
#define QV_COMMANDS_QVRCONFIG_TOPOLOGY_SPLIT_H

// The number of "qv-config" and "qv-regions" stanzas copied. A topology file
// that cannot be opened gives 0 and writes nothing; an administration file
// that cannot be opened prints 2512-409 and gives the count so far, with
// nothing written to the configuration file. The configuration text is
// appended to `config` ("a+"), the stanzas to `admin` (appending).
int gen_tmp_configs(const char* topology, const char* config, const char* admin);

// 1 for a line that labels a stanza (not a comment, not blank, with a ':').
int is_label_line(const char* line);

#endif
