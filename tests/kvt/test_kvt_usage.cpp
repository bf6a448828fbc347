// kvt's usage: the list of commands in its help, each command's own usage and what kvt says
// for a name that is no command. kvt runs as a process, without a drive.

#include "KvtProcess.h"
#include "support/TempDataFolder.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// This block must appear in the help word for word, spacing included, from "Commands:" to the
// heading of the connection options. Any change to kvt's help text must be mirrored here.
const QString CommandList = QStringLiteral(
    "Commands:\n"
    "  status ADDR...             status of each slave (--watch MS repeats)\n"
    "  get CODE...                parameter values with name and range\n"
    "  set CODE VALUE             check, write and read back one parameter\n"
    "  read-all --out FILE        read every parameter into a file (.dbf, .xls, .csv)\n"
    "  write-all --in FILE        write a file's parameters to the drive (--dry-run)\n"
    "  compare --in FILE          list parameters whose drive value differs (--defaults)\n"
    "  command ADDR NAME          fwd, rev, start, dec-stop, free-stop, reset, jog-fwd, jog-rev\n"
    "  raw ADDR read|write REGISTER COUNT|VALUE\n"
    "                             one Modbus request, as the single user command sends it\n"
    "  scan FROM-TO | A,B,...     which slaves answer, with their status\n"
    "  clone upload --out FILE    a drive's parameter set through its clone module\n"
    "  clone download --in FILE   a clone list back to the drive\n"
    "  ports                      the serial ports present, by the names --port takes\n"
    "  find [--first]             drives on the port at any line settings and address\n"
    "  monitor                    listen to a line that another master drives; sends nothing\n"
    "\n"
    "Connection (each defaults to what the window saved in its data folder):\n");

// The command names of the list, each once, in its order.
QStringList ListedCommands(const QString &usage)
{
    // The block of commands runs from "Commands:" to the first blank line after it.
    const qsizetype start = usage.indexOf(QStringLiteral("Commands:\n"));
    const qsizetype end = usage.indexOf(QStringLiteral("\n\n"), start);
    // Only lines indented by exactly two spaces and then a lower-case word match. The raw
    // command's second line, indented further, yields no name.
    static const QRegularExpression name(QStringLiteral("^  ([a-z-]+)"), QRegularExpression::MultilineOption);
    QStringList names;
    for (const auto &match : name.globalMatch(usage.mid(start, end - start))) {
        // clone is listed twice, for upload and for download, but is kept once.
        if (!names.contains(match.captured(1)))
            names << match.captured(1);
    }
    return names;
}

TEST(KvtUsage, TheHelpListsEveryCommandInItsColumns)
{
    // --help writes to stdout with status 0 and leaves stderr empty.
    const KvtResult help = Kvt({"--help"});
    EXPECT_EQ(help.status, 0) << help;
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: kvt [options] COMMAND [arguments]\n"))) << help;
    EXPECT_TRUE(help.out.contains(CommandList)) << help;
    EXPECT_TRUE(help.out.endsWith(QStringLiteral("Run kvt COMMAND --help for a command's own options.\n"))) << help;
    EXPECT_EQ(help.err, QString());

    // Without a command the usage is the answer, but kvt did nothing it was asked.
    const KvtResult bare = Kvt({});
    // With no command the same usage is printed, but the status is 2.
    EXPECT_EQ(bare.status, 2) << bare;
    EXPECT_EQ(bare.out, help.out);
    // "help" as a command gives the same text as --help, with status 0.
    const KvtResult helpCommand = Kvt({"help"});
    EXPECT_EQ(helpCommand.status, 0) << helpCommand;
    EXPECT_EQ(helpCommand.out, help.out);
}

TEST(KvtUsage, EveryListedCommandHasItsOwnUsage)
{
    const QString general = Kvt({"--help"}).out;
    // Thirteen names in the help's order, with clone once. A command added to the help must be
    // added here.
    const QStringList names = ListedCommands(general);
    ASSERT_EQ(names, QStringList({"status", "get", "set", "read-all", "write-all", "compare", "command", "raw",
                                  "scan", "clone", "ports", "find", "monitor"}));
    for (const QString &name : names) {
        // Each command's own usage starts with "Usage: kvt NAME " and differs from the general
        // help. "help NAME" must print the same text.
        const KvtResult own = Kvt({name, "--help"});
        EXPECT_EQ(own.status, 0) << name.toStdString() << "\n" << own;
        EXPECT_TRUE(own.out.startsWith(QStringLiteral("Usage: kvt %1 ").arg(name))) << own;
        EXPECT_NE(own.out, general) << name.toStdString();
        const KvtResult asked = Kvt({"help", name});
        EXPECT_EQ(asked.status, 0) << asked;
        EXPECT_EQ(asked.out, own.out) << name.toStdString();
    }
    // A name that is no command: help on kvt as a whole.
    EXPECT_EQ(Kvt({"help", "frobnicate"}).out, general);
    // An unknown name followed by --help also falls back to the general help.
    EXPECT_EQ(Kvt({"frobnicate", "--help"}).out, general);
}

TEST(KvtUsage, AnUnknownCommandIsNamedBeforeAnySettingIsRead)
{
    const QString general = Kvt({"--help"}).out;
    // The data folder does not exist: the name is refused first.
    const KvtResult r = Kvt({"frobnicate", "1", "--data-folder", "/nonexistent/kvt-data"});
    // Nothing goes to stdout. stderr holds only the refusal followed by the general usage, with no
    // complaint about the missing data folder.
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, QString());
    EXPECT_EQ(r.err, QStringLiteral("kvt: \"frobnicate\" is not a kvt command.\n") + general);
}

TEST(KvtUsage, AWrongNumberOfArgumentsShowsTheCommandsUsage)
{
    TempProgramFolder folder;
    // The port does not exist. Each expected error is only the count message and the usage, so the
    // argument count is checked before the port is opened.
    const QStringList connection = {"--data-folder", folder.dataFolder(), "--port", "/dev/kvt-no-such-port",
                                    "--series", "L", "--address", "1"};
    struct Case
    {
        QStringList words;
        QString message;
    };
    // Example: "set F113" gives set one argument where it takes two.
    const QList<Case> cases = {
        {{"set", "F113"}, QStringLiteral("kvt set takes 2 argument(s), not 1.\n")},
        {{"raw", "1", "read"}, QStringLiteral("kvt raw takes 4 argument(s), not 2.\n")},
        {{"read-all", "F113"}, QStringLiteral("kvt read-all takes 0 argument(s), not 1.\n")},
        {{"clone"}, QStringLiteral("kvt clone takes 1 argument(s), not 0.\n")},
    };
    for (const Case &c : cases) {
        const KvtResult r = Kvt(connection + c.words);
        EXPECT_EQ(r.status, 2) << r;
        // The expected error is "kvt: ", the count message, then that command's own --help output.
        EXPECT_EQ(r.err, QStringLiteral("kvt: ") + c.message + Kvt({c.words.first(), "--help"}).out) << r;
    }
}

} // namespace
