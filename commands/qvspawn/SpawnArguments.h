// qvspawn's command line, read as a remote shell's: the mode from the
// program's name, the host among the first words, the step from the
// environment (QUIVR_STEP_ID) and the command's words.
#ifndef QV_COMMANDS_QVSPAWN_SPAWN_ARGUMENTS_H
#define QV_COMMANDS_QVSPAWN_SPAWN_ARGUMENTS_H

#include <string>

enum class SpawnMode { PLAIN, STDIO, SSHD };

// The longest command text, its terminator included; a longer one is
// refused, never cut (a cut command would run something else).
const size_t COMMAND_TEXT_SIZE = 8192;

struct SpawnRequest {
    std::string host;     // empty: none was found
    std::string step_id;
    std::string command;  // each word followed by one blank
};

// The last component of a program path.
const char* programComponent(const char* path);
// The mode a program name chooses; false for any other name.
bool spawnModeOf(const char* name, SpawnMode& mode);
// Whether one of the first `count` entries of `list` contains `text`.
bool findArgs(const char* text, int count, char** list);

// Reads the request from the arguments (the host is taken out of argv).
// 0, or the exit status after the message: 255 for no step id, an option
// error or a command text too long.
int readSpawnArguments(SpawnMode mode, int& argc, char** argv, const char* name, SpawnRequest& request);

#endif
