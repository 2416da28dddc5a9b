// The mail a test's programs send: a mail program for MAIL_PROGRAM that
// files each message in a folder of the test, and a reader of what was
// filed. The program is the mail tests' capture program (qv_mail_capture),
// run through a small wrapper that the sink writes into the folder and that
// names the folder itself, so the mail arrives whatever environment the
// sending daemon gives its children. The capture program writes each
// message aside and renames it into place, so a reader never sees half of
// one. The test owns the sink; any thread may read it.
#ifndef QV_TESTS_HARNESS_MAIL_SINK_H
#define QV_TESTS_HARNESS_MAIL_SINK_H

#include <string>
#include <vector>

namespace qvharness {

class MailSink {
public:
    struct Message {
        // The mail program's arguments after its own name: "-oi" and the
        // recipients.
        std::vector<std::string> arguments;
        // What the program read: headers, an empty line, the body.
        std::string text;

        std::vector<std::string> recipients() const;
        // The value of the header `name` ("To", "Subject"), "" when absent.
        std::string header(const std::string& name) const;
        std::string body() const;
    };

    // `capture`: the built qv_mail_capture. `folder` is made when missing
    // and gets the wrapper and the messages.
    MailSink(const std::string& capture, const std::string& folder);
    MailSink(const MailSink&) = delete;
    MailSink& operator=(const MailSink&) = delete;

    // False when the folder or the wrapper could not be written.
    bool ok() const { return written; }
    // The absolute path to set as MAIL_PROGRAM.
    const std::string& program() const { return wrapper; }
    const std::string& folder() const { return dir; }

    // The messages filed so far, oldest first.
    std::vector<Message> messages() const;
    // Waits at most `ms` until at least `count` messages were filed.
    bool waitForMessages(size_t count, int ms = 10000) const;

private:
    const std::string dir;
    const std::string wrapper;
    bool written = false;
};

}  // namespace qvharness

#endif
