// The user environment prolog's pipe: what the test writes into a real pipe
// is read the way the loop hands it to the process, and the lines decide
// which variables the step's tasks get and which are saved.
#include "prolog/PrologProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "environment/Environment.h"
#include "fwork/FileDesc.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "util/StatusFile.h"

namespace {
typedef std::vector<std::string> Texts;

Texts texts(Vector<string>& list) {
    Texts out;
    for (int i = 0; i < list.size(); i++) out.push_back(list[i].c_str());
    return out;
}

// A prolog process whose pipe the test writes; no job manager, so its end
// only sets the flags.
struct Pipe {
    Pipe() : process(nullptr, &env, nullptr) {
        EXPECT_EQ(process.initPipe(), 0);
        // Room for the longest case in one write, so no writer must wait.
        fcntl(writeFd(), F_SETPIPE_SZ, 1 << 20);
    }
    int writeFd() { return process.processPipe(1)->fd(); }
    void write(const std::string& data) {
        ASSERT_EQ(::write(writeFd(), data.data(), data.size()), (ssize_t)data.size());
    }
    // Reads until the pipe is empty (the write end stays open).
    void drain() {
        for (int i = 0; i < 64; i++) {
            int pending = 0;
            struct timeval none = {0, 0};
            fd_set set;
            FD_ZERO(&set);
            FD_SET(process.processPipe(0)->fd(), &set);
            pending = select(process.processPipe(0)->fd() + 1, &set, nullptr, nullptr, &none);
            if (pending <= 0) return;
            process.readPipe();
        }
        ADD_FAILURE() << "the pipe never emptied";
    }
    Environment env;
    PrologProcess process;
};

struct Case {
    const char* name;
    std::vector<std::string> writes;
    Texts set;
    const char* logged;  // a log line the case must give, or null
};
}  // namespace

TEST(PrologPipe, TheLinesOfThePrologSetOnlyWellFormedVariables) {
    const std::string limit_line = "env BIG=" + std::string(65535 - 9, 'v') + "\n";
    ASSERT_EQ(limit_line.size(), 65535u);
    // One byte more: the first 65535 bytes are dropped, the rest is a line
    // of its own.
    const std::string long_line = "env LONG=" + std::string(65535 - 9, 'w') + "env TAIL=x\n";
    const std::vector<Case> cases = {
        {"tabs after env", {"env\t\tHOME2=/tmp/x\n"}, {"HOME2=/tmp/x"}, nullptr},
        {"blanks in and after the value", {"env A=b c  \n"}, {"A=b c  "}, nullptr},
        {"identifier starting with a digit", {"env 9X=1\n"}, {"9X=1"}, nullptr},
        {"no equals sign", {"env FOO\n"}, {}, "env command syntax error (expecting id=value) : env FOO"},
        {"env=", {"env=1\n"}, {}, "env command syntax error"},
        {"blank then equals", {"env =1\n"}, {}, "env command syntax error"},
        {"not a command", {"hello\n"}, {}, "Unknown command from user environment prolog: hello"},
        {"a line at the limit", {limit_line}, {limit_line.substr(4, limit_line.size() - 5)}, nullptr},
        {"a longer line dropped in parts", {long_line, "env OK=1\n"}, {"TAIL=x", "OK=1"},
         "The line in pipe buffer is too long (exceeds line length limitation 65536)"},
        {"three lines in one write", {"env A=1\nenv B=2\nenv C=3\n"}, {"A=1", "B=2", "C=3"}, nullptr},
        {"a zero byte inside a line", {std::string("env Z=1\0x\nenv Y=2\n", 18)}, {"Y=2"},
         "Unknown command from user environment prolog: env Z=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedDefault log(D_ALWAYS);
        Pipe pipe;
        for (const std::string& w : c.writes) {
            pipe.write(w);
            pipe.drain();
        }
        EXPECT_EQ(texts(pipe.env.user_env), c.set);
        if (c.logged != nullptr) {
            EXPECT_EQ(log.log().count(c.logged), 1) << log.log().all().substr(0, 400);
        }
        EXPECT_FALSE(pipe.process.pipeEof);
    }
}

TEST(PrologPipe, ASplitLineWaitsForItsNewline) {
    Pipe pipe;
    pipe.write("env HALF=");
    pipe.drain();
    EXPECT_TRUE(texts(pipe.env.user_env).empty());
    pipe.write("done\n");
    pipe.drain();
    EXPECT_EQ(texts(pipe.env.user_env), Texts{"HALF=done"});
}

// Each variable is saved in the status file as it arrives, so a restarted
// starter gives the tasks the same environment.
TEST(PrologPipe, EachVariableIsSavedInTheStatusFile) {
    ScratchDir spool;
    Environment env;
    {
        StatusFile file("hosta.7.0", StatusFile::FRESH, spool.root().c_str(), geteuid());
        PrologProcess process(nullptr, &env, &file);
        ASSERT_EQ(process.initPipe(), 0);
        const char text[] = "env A=1\nbad\nenv B=2\n";
        ASSERT_EQ(write(process.processPipe(1)->fd(), text, sizeof text - 1), (ssize_t)(sizeof text - 1));
        process.closePipe(1);
        for (int i = 0; i < 8 && !process.pipeEof; i++) process.readPipe();
        EXPECT_TRUE(process.pipeEof);
    }
    StatusFile again("hosta.7.0", StatusFile::RECOVER, spool.root().c_str(), geteuid());
    SimpleVector<string> records;
    again.restore(StatusFile::ENV, &records);
    Texts saved;
    for (int i = 0; i < records.size(); i++) saved.push_back(records[i].c_str());
    EXPECT_EQ(saved, (Texts{"A=1", "B=2"}));
}

TEST(PrologPipe, SkipBlankAndSkipIdStopAtTheFirstOtherCharacter) {
    char text[] = " \t x_9-y";
    EXPECT_EQ(PrologProcess::skipBlank(text), text + 3);
    EXPECT_EQ(PrologProcess::skipId(text + 3), text + 6);
    EXPECT_EQ(PrologProcess::skipId(text), text);
    EXPECT_EQ(PrologProcess::skipBlank(text + 3), text + 3);
}
