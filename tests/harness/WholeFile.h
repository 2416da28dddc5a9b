// A file written aside and renamed into place: a process rereading it sees
// the old text or the new one, never a part; and a file read whole.
#ifndef QV_TESTS_HARNESS_WHOLE_FILE_H
#define QV_TESTS_HARNESS_WHOLE_FILE_H

#include <string>

namespace qvharness {

// False when the text could not be written or renamed; *why (when given)
// then says which.
bool writeWhole(const std::string& path, const std::string& text, std::string* why = nullptr);
// The bytes of a file; "" when it cannot be read.
std::string readWhole(const std::string& path);

}  // namespace qvharness

#endif
