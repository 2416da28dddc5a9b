/*
 * Turns raw pipe reads into lines and passes well-formed assignments on to env. readPipe asks
 * makeRoom for space, reads once, gives complete lines to parseLine, moves the remainder to the
 * front and registers the descriptor again. buffer_offset counts the bytes not yet parsed, and a
 * zero byte follows them so that the buffer can be logged as text. Two flags let whichever of
 * terminated and endOfPipe comes second pass the exit on.
 */
#include "PrologProcess.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "Starter.h"
#include "environment/EnvironmentBase.h"
#include "fwork/FileDesc.h"
#include "util/Dprintf.h"

namespace {
const char* stepId() { return Starter::step_id.c_str(); }
// The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
bool isIdChar(char c) { return isalnum((unsigned char)c) || c == '_'; }
}  // namespace

PrologProcess::~PrologProcess() { free(buffer); }

char* PrologProcess::skipBlank(char* p) {
    while (*p != '\0' && isspace((unsigned char)*p)) p++;
    return p;
}

char* PrologProcess::skipId(char* p) {
    while (isIdChar(*p)) p++;
    return p;
}

void PrologProcess::terminated() {
    processTerminated = true;
    if (pipeEof) StarterProcess::terminated();
}

void PrologProcess::endOfPipe() {
    pipeEof = true;
    if (processTerminated) StarterProcess::terminated();
}

bool PrologProcess::makeRoom() {
    if (buffer == nullptr) {
        buffer = (char*)malloc(FIRST_LENGTH);
        if (buffer == nullptr) {
            dprintfx(D_ALWAYS, "%s Memory alloc error for pipe read: errno=%d [%s]\n", stepId(), ENOMEM,
                     strerror(ENOMEM));
            dprintfx(D_ALWAYS, "%s Data in pipe will be ignored.\n", stepId());
            return false;
        }
        buffer_length = FIRST_LENGTH;
        buffer_offset = 0;
        buffer[0] = '\0';
        return true;
    }
    // One byte is kept for the closing zero: at length 4096, offset 4094 still leaves one byte to
    // read, offset 4095 none.
    if (buffer_length > buffer_offset + 1) return true;
    uint32_t doubled = buffer_length * 2;
    // The length doubles from 4096 up to 65536; the next doubling, 131072, is refused. So 65535
    // bytes without a newline are dropped.
    if (doubled > LINE_LIMIT) {
        dprintfx(D_ALWAYS, "%s The line in pipe buffer is too long (exceeds line length limitation %d), %s\n",
                 stepId(), (int)LINE_LIMIT, buffer);
        dprintfx(D_ALWAYS, "%s The line will be ignored.\n", stepId());
    } else {
        // A failed realloc leaves the old block valid, so the result is checked before it replaces
        // buffer.
        char* larger = (char*)realloc(buffer, doubled);
        if (larger != nullptr) {
            buffer = larger;
            buffer_length = doubled;
            return true;
        }
        int err = errno;
        dprintfx(D_ALWAYS, "%s Memory alloc error for pipe read: errno=%d [%s], ignored.\n", stepId(), err,
                 strerror(err));
        dprintfx(D_ALWAYS, "%s So this buffer cannot handle long lines (buffer length is %d).\n", stepId(),
                 (int)buffer_length);
        dprintfx(D_ALWAYS, "%s The data in buffer will be ignored: %s\n", stepId(), buffer);
    }
    // Emptying the buffer still counts as room. What follows the dropped bytes is read as the
    // start of a new line.
    buffer_offset = 0;
    buffer[0] = '\0';
    return true;
}

void PrologProcess::readPipe() {
    FileDesc* end = processPipe(0);
    if (end == nullptr) return;
    if (!makeRoom()) {
        // Without a buffer nothing is read again: the pipe counts as ended,
        // so the prolog's exit is still handled.
        closePipe(0);
        endOfPipe();
        return;
    }
    ssize_t got = end->read(buffer + buffer_offset, buffer_length - buffer_offset - 1);
    // Zero is the end of the pipe and a negative count an error; both end the reading, so the exit
    // is not held up.
    if (got < 1) {
        if (got < 0) {
            int err = errno;
            dprintfx(D_ALWAYS, "%s Error from pipe read: errno=%d [%s]\n", stepId(), err, strerror(err));
        }
        endOfPipe();
        return;
    }
    buffer_offset += (uint32_t)got;
    buffer[buffer_offset] = '\0';
    // Lines are found by byte count, so a zero byte inside one cannot hide
    // the lines behind it.
    for (;;) {
        char* newline = (char*)memchr(buffer, '\n', buffer_offset);
        if (newline == nullptr) break;
        *newline = '\0';
        uint32_t length = (uint32_t)(newline - buffer);
        parseLine(buffer, length);
        // With "env A=1\nenv" in the buffer, buffer_offset is 11 and length 7, so rest is 3 and
        // "env" moves to the front.
        uint32_t rest = buffer_offset - length - 1;
        memmove(buffer, newline + 1, rest);
        buffer_offset = rest;
        buffer[buffer_offset] = '\0';
    }
    if (buffer_offset > 0)
        dprintfx(D_FULLDEBUG, "%s Command data left in pipe buffer : %d %s\n", stepId(), (int)buffer_offset, buffer);
    end->register_fd(processPipeReady, this);
}

void PrologProcess::parseLine(char* line, uint32_t length) {
    dprintfx(D_JOB, "%s Command from user environment prolog : %s\n", stepId(), line);
    // The length check finds zero bytes: "env Z=1\0x" has length 9 but strlen 7, and is refused.
    if (strlen(line) != length || strncmp(line, "env", 3) != 0) {
        dprintfx(D_ALWAYS, "%s Unknown command from user environment prolog: %s\n", stepId(), line);
        return;
    }
    char* text = skipBlank(skipId(line));
    char* after = skipId(text);
    // The variable needs a name: "env=x" and "env =x" set nothing.
    if (after == text || *after != '=') {
        dprintfx(D_ALWAYS, "%s env command syntax error (expecting id=value) : %s\n", stepId(), line);
        return;
    }
    // The entry runs to the end of the line, so "env A=b c  " keeps its inner and trailing blanks.
    string entry(text);
    if (env != nullptr) env->addUserVar(&entry, status_file);
}
