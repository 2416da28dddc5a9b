// The edits qvr_config makes to the configuration rows of a database
// (ConfigRow, in file order) and the answers it reads from them. Plain
// functions on values: the caller reads the rows, checks what an edit
// gives with the configuration reader and writes it back.
#ifndef QV_API_CONFIG_CONFIG_ROW_EDITS_H
#define QV_API_CONFIG_CONFIG_ROW_EDITS_H

#include <vector>

#include "db/ConfigDatabase.h"
#include "util/String.h"

class Configuration;

namespace configrows {

// "keyword=value" split at the first '='; false without one or without a
// keyword. Blanks around both are dropped.
bool splitAssignment(const char* text, string& keyword, string& value);

// A stanza named "kind=name[:substanza]": false for an unknown kind or a
// missing name; `substanza` gets the part after ':'.
bool splitStanza(const char* text, string& kind, string& name, string& substanza);

// True when the keyword belongs to the configuration file and not to a
// machine stanza.
bool configFileKeyword(const char* keyword);

// Sets `keyword` in the stanza `kind` `name` ("config": the configuration
// file's keywords), replacing its line or adding one after the stanza's
// last; a stanza that is not there is made (with its type line) at the end.
void setValue(std::vector<ConfigRow>& rows, const string& kind, const string& name, const string& keyword,
              const string& value);
// Whether the stanza has a row.
bool hasStanza(const std::vector<ConfigRow>& rows, const string& kind, const string& name);
// Adds an empty stanza (its type line); removes every row of one.
void addStanza(std::vector<ConfigRow>& rows, const string& kind, const string& name);
void removeStanza(std::vector<ConfigRow>& rows, const string& kind, const string& name);

// "host:KEYWORD=answer" of qvr_config's display: the host's machine stanza's
// value; "#group#value" from its machine group, "#default#value" from the
// default machine stanza (or the configuration file); "NULL" for none.
string displayValue(const Configuration& config, const string& host, const string& keyword);

// The lines of a stanza as a stanza file writes them ("name: type = kind",
// then "    keyword = value" each); of every stanza of the kind when `name`
// is empty (one label line each).
std::vector<string> stanzaLines(const std::vector<ConfigRow>& rows, const string& kind, const string& name);

}  // namespace configrows

#endif
