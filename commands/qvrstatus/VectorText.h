// The listings' joining of a list of texts into one cell.
#ifndef QV_COMMANDS_QVRSTATUS_VECTOR_TEXT_H
#define QV_COMMANDS_QVRSTATUS_VECTOR_TEXT_H

#include "fwork/Vector.h"
#include "util/String.h"

// The texts joined into one heap text (free() it) of at most 8190
// characters: with `delimit` each text after the first starts a line
// indented by 22 blanks, else they follow one another. It stops before the
// first text that would pass the limit (with -D saying so). Null for a
// null vector.
char* VectorStringToChar3(Vector<string>* texts, int delimit);

#endif
