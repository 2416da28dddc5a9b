/*
 * Answers a statistics request on a command connection with figures taken from the script.
 * serveQrmStat stores the two callbacks before it enters the handler in the table; for each
 * request the handler decodes the step names, journals them, looks up a rule in a fresh copy of
 * the script and encodes the reply on the same stream. A request that can't be read is neither
 * journaled nor answered.
 */
#include "FakeStartdQrmStat.h"

#include "api/QrmStat.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/InboundTransAction.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"

namespace fakestartd {

namespace {

std::function<Script()> current_script;
std::function<void(const std::string&)> write_journal;

class QrmStatIn : public InboundTransAction {
public:
    QrmStatIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        stream->decode();
        std::vector<string> steps;
        status = QrmStat::routeSteps(*stream, steps) && stream->skiprecord();
        if (!status) return;
        std::vector<std::string> names;
        std::string line = "qrmstat steps=";
        for (const string& step : steps) {
            names.push_back(step.c_str());
            // The name is already in `names` here, so a size above 1 means an earlier step was
            // written and a comma is due.
            line += std::string(names.size() > 1 ? "," : "") + step.c_str();
        }
        string user = stream->userName();
        line += " from=" + std::string(machine ? machine->getName().c_str() : "-") +
                " user=" + (user.length() > 0 ? std::string(user.c_str()) : std::string("-"));
        write_journal(line);
        // This copy must live until the figures are taken, because the rule found is a pointer
        // into its qrmstats.
        Script script = current_script();
        const QrmStatRule* rule = script.qrmstat(names);
        QrmStat stat;
        if (rule != nullptr) {
            stat.cpu_total_usage = rule->cpu_total;
            stat.cpu_snapshot_usage = rule->cpu_snapshot;
            stat.memory_snapshot_usage = rule->memory_snapshot;
            stat.memory_high_water = rule->memory_high_water;
            stat.vmemory_snapshot_usage = rule->vmemory_snapshot;
            stat.vmemory_high_water = rule->vmemory_high_water;
            stat.largepage_snapshot_usage = rule->largepage_snapshot;
        }
        // With no rule a reply still goes out, with `present` false.
        bool present = rule != nullptr;
        stream->encode();
        // The flag is set for the answer alone and cleared after it, so that it doesn't stay on
        // the stream.
        stream->routeFlag(routeWord(QV_XactStartd, QV_XactAPI, QrmStatCmd));
        status = QrmStat::routeAnswer(*stream, stat, present) && stream->endofrecord(TRUE);
        stream->routeFlag(0);
    }
};

}  // namespace

void serveQrmStat(CommandTable* table, std::function<Script()> script,
                  std::function<void(const std::string&)> journal) {
    current_script = std::move(script);
    write_journal = std::move(journal);
    table->set(QrmStatCmd, "QrmStat", CommandDriver<QrmStatIn>::run, SENDER_USER);
}

}  // namespace fakestartd
