// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/merge_reports.h"
#include "cli/options.h"
#include "cli/shard.h"
#include "cli/sources.h"
#include "links.h"
#include "support/platform_double.h"
#include "support/sandbox.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// Builds an environment only from the given "NAME=value" strings, starting empty so that scheduler
// variables of the machine running the tests never reach the parser. The name is the text before
// the first '=' and the value is everything after it, later '=' signs included. For example,
// "SLURM_ARRAY_TASK_ID=1 2" gives the name SLURM_ARRAY_TASK_ID and the value "1 2".
QProcessEnvironment environmentOf(const QStringList &variables)
{
    QProcessEnvironment environment;
    for (const QString &variable : variables)
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    return environment;
}

// What went wrong, for a check's message; empty where nothing did.
template<typename... Alternatives> QString problemIn(const std::variant<Alternatives...> &result)
{
    // Every branch returns a QString, so the lambda has one return type across all alternatives.
    // An error string is passed through and a UsageError gives its message. A success alternative
    // such as Shard, Options or a list of results gives an empty string.
    return std::visit(
        [](const auto &value) {
            using Value = std::decay_t<decltype(value)>;
            // With if constexpr, only the branch that matches the alternative is compiled, so
            // .message is named only for UsageError.
            if constexpr (std::is_same_v<Value, QString>)
                return value;
            else if constexpr (std::is_same_v<Value, UsageError>)
                return value.message;
            else
                return QString();
        },
        result);
}

// The shard of each document a folder argument finds, by source path.
QHash<QString, int> shardsOfFolder(const QString &folder, int count)
{
    // Each call gets its own platform and prompts, so no state carries over from one shard count
    // to the next.
    test::PlatformDouble platform;
    test::ScriptedPrompts prompts;
    // The folder is gathered and planned once. The loop below then selects every shard of that
    // single plan, so each index sees the same documents.
    const QList<PlannedDocument> plan
        = PlanDocuments(GatherSources({ folder }, {}, platform, prompts), QString());
    // Each source maps to the index of the shard that selected it, or to -1 if more than one shard
    // did. Once a value is -1 it stays -1, because any later sighting finds the key again. A
    // document that no shard selects is simply absent, which the caller's size check catches.
    QHash<QString, int> shards;
    for (int index = 0; index < count; ++index) {
        // Shard indices run from 0 to count - 1, so a recorded index can be used to index a list
        // of count sizes.
        for (const PlannedDocument &document : SelectShard(plan, { index, count })) {
            if (shards.contains(document.source))
                shards.insert(document.source, -1);
            else
                shards.insert(document.source, index);
        }
    }
    return shards;
}

// Builds a report row whose PDF path is the source with ".pdf" appended, with 0.25 seconds, 1 page
// and an empty reason. For example, row("/d/a.docx", Converted) gives the PDF "/d/a.docx.pdf".
// Leaving out the shard gives a row with no shard, as in reports that have no shard column.
DocumentResult row(const QString &source, DocumentStatus status, std::optional<Shard> shard = {})
{
    DocumentResult result { source, source + u".pdf"_s, status, 0.25, 1, QString() };
    // The shard is set after the brace initialisation, so every caller can leave it at its default
    // of no shard.
    result.shard = shard;
    return result;
}

// A symbolic link (link.csv) and a hard link (hard.csv) to the report.
bool linkTwice(const test::Sandbox &sandbox, const QString &report)
{
    // The symbolic link's outcome is not checked here. Only the hard link's result below decides
    // the return value.
    sandbox.makeLink(sandbox.pathOf(report), u"link.csv"_s);
    // ::link returns 0 on success, so the caller can verify the hard link with QVERIFY.
    return ::link(QFile::encodeName(sandbox.pathOf(report)).constData(),
               QFile::encodeName(sandbox.pathOf(u"hard.csv"_s)).constData())
        == 0;
}

// Maps names to full sandbox paths. A "{shard}" pattern passes through unexpanded, so MergeReports
// can expand it.
QStringList pathsOf(const test::Sandbox &sandbox, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names)
        paths.append(sandbox.pathOf(name));
    return paths;
}

// A table's count of reports expected, 0 for none.
std::optional<int> expected(int expect)
{
    // Data rows write 0 to mean "no --expect". Any count of 0 or less becomes nullopt, and a
    // positive count passes through, so 2 gives an expectation of 2 reports.
    return expect > 0 ? std::optional<int>(expect) : std::nullopt;
}

// What a merge says, one problem a line, with the sandbox's path as "~".
QString problemsOf(const MergedReports &merged, const test::Sandbox &sandbox)
{
    // Every occurrence of the sandbox's temporary path becomes "~", so the expected texts do not
    // depend on where the sandbox was made. For example, "<sandbox>/r-0.csv" reads "~/r-0.csv",
    // and problems are separated by newlines.
    return merged.problems.join(u'\n').replace(sandbox.path(), u"~"_s);
}

} // namespace

// Each private slot runs as a test. A slot ending in _data supplies the rows that the slot of the
// same name without the suffix runs once per row.
class TestCliShard : public QObject {
    Q_OBJECT

private slots:
    // Fixed figures of FNV-1a 64, so that a change of hash (or of Qt) cannot move documents
    // between the tasks of a batch under way.
    void hashIsFnv1a64OfUtf8Nfc_data()
    {
        // The columns hold the path, its expected 64-bit hash, and its expected shard for counts
        // of 2, 3 and 7, in that order.
        QTest::addColumn<QString>("path");
        QTest::addColumn<quint64>("hash");
        QTest::addColumn<QList<int>>("shardsOf2_3_7");
        // For 2 shards, each row's expected index matches the lowest bit of its hash. Here the
        // hash ends in 0x25, which is odd, and the expected index is 1. In the next row the hash
        // ends in 0x8c, which is even, and the expected index is 0.
        QTest::newRow("empty") << QString() << Q_UINT64_C(0xcbf29ce484222325) << QList<int> { 1, 2, 2 };
        QTest::newRow("a") << u"a"_s << Q_UINT64_C(0xaf63dc4c8601ec8c) << QList<int> { 0, 1, 5 };
        QTest::newRow("foobar") << u"foobar"_s << Q_UINT64_C(0x85944171f73967e8) << QList<int> { 0, 0, 6 };
        QTest::newRow("nested") << u"a/b/c.docx"_s << Q_UINT64_C(0x9f7cda8d49aa32c9)
                                << QList<int> { 1, 2, 5 };
        // U+00E4 is the composed a-umlaut.
        QTest::newRow("composed umlaut")
            << u"letters/2024/M\u00e4rz.docx"_s << Q_UINT64_C(0xc9e7ae8247d7134c) << QList<int> { 0, 1, 1 };
        // As a Mac file system spells it: the same document, the same shard.
        QTest::newRow("decomposed umlaut")
            << u"letters/2024/Ma\u0308rz.docx"_s << Q_UINT64_C(0xc9e7ae8247d7134c) << QList<int> { 0, 1, 1 };
    }

    void hashIsFnv1a64OfUtf8Nfc()
    {
        QFETCH(QString, path);
        QFETCH(quint64, hash);
        QFETCH(QList<int>, shardsOf2_3_7);
        // The hash is compared bit for bit, so any change to the hashing of a path makes this row
        // fail.
        QCOMPARE(ShardHash(path), hash);
        // The outer parentheses keep the commas inside the braces from splitting the QCOMPARE
        // macro's arguments.
        QCOMPARE((QList<int> { ShardOf(path, 2), ShardOf(path, 3), ShardOf(path, 7) }), shardsOf2_3_7);
        // With a single shard, every path, the empty one included, lands in shard 0.
        QCOMPARE(ShardOf(path, 1), 0);
    }

    // A generated tree: every document in exactly one of N shards, every shard with a fair
    // share; then files added to it move none of those that were there.
    void everyDocumentInOneShardAndStaysThere()
    {
        test::Sandbox sandbox;
        QStringList entries;
        // The index i makes each name unique while i % 5 and i % 3 spread the files over 15
        // subfolders. For example, i = 7 gives "box2/sub1/doc 7.docx".
        for (int i = 0; i < 210; ++i)
            entries.append(u"box%1/sub%2/doc %3.docx"_s.arg(i % 5).arg(i % 3).arg(i));
        const QString root = sandbox.makeTree(u"archive"_s, entries);
        QHash<int, QHash<QString, int>> before;
        // A count of 1 checks the trivial split. The counts 2, 3 and 7 are also checked after
        // files are added.
        for (const int count : { 1, 2, 3, 7 }) {
            const QHash<QString, int> shards = shardsOfFolder(root, count);
            // A document that no shard selected would be missing from the hash, so equal sizes
            // mean every document was found by at least one shard.
            QCOMPARE(shards.size(), entries.size());
            // Starts at count zeros, one tally per shard index.
            QList<int> sizes(count);
            for (const int shard : shards) {
                // A -1 here marks a document that two shards both selected.
                QVERIFY2(shard >= 0, "a document in two shards");
                ++sizes[shard];
            }
            for (const int size : sizes)
                QVERIFY2(size > entries.size() / count / 2, qPrintable(u"shard sizes %1"_s.arg(size)));
            // The assignment for each count is kept so it can be compared after the tree grows.
            before.insert(count, shards);
        }

        QStringList added;
        // The 40 new files go under box0 to box6, so two of the boxes are new, and each new file
        // sits in a new "new" subfolder. For example, i = 12 gives "box5/new/later 12.docx".
        for (int i = 0; i < 40; ++i)
            added.append(u"box%1/new/later %2.docx"_s.arg(i % 7).arg(i));
        // Files are added to the existing "archive" tree. The size check below, 210 + 40 = 250,
        // confirms that the first files are still found.
        sandbox.makeTree(u"archive"_s, added);
        for (const int count : { 2, 3, 7 }) {
            const QHash<QString, int> after = shardsOfFolder(root, count);
            QCOMPARE(after.size(), entries.size() + added.size());
            // Every document from before must keep its shard index from before, whatever the new
            // files did to the rest of the plan.
            for (auto it = before[count].cbegin(); it != before[count].cend(); ++it)
                QCOMPARE(after.value(it.key()), it.value());
        }
    }

    // The key is the path below the folder argument, whatever the folder is called or where
    // it is mounted; a path given by itself counts as written.
    void shardKeyIsThePathRelativeToItsInput()
    {
        test::Sandbox sandbox;
        // The same relative path is placed under two folders with different names in different
        // places.
        sandbox.makeTree(u"here/in"_s, { u"a/b/x.docx"_s });
        sandbox.makeTree(u"there/other"_s, { u"a/b/x.docx"_s });
        test::PlatformDouble platform;
        test::ScriptedPrompts prompts;
        // The third argument names a file directly, written with "." and ".." parts. It is not
        // created in the sandbox, and it still yields a source.
        const QList<Source> sources = GatherSources(
            { sandbox.pathOf(u"here/in"_s), sandbox.pathOf(u"there/other"_s), u"./missing/../y.docx"_s }, {},
            platform, prompts);
        QCOMPARE(sources.size(), 3);
        // Both folder sources key on the path below their folder, so they get the same key and
        // therefore the same shard.
        QCOMPARE(sources[0].relativePath, u"a/b/x.docx"_s);
        QCOMPARE(sources[1].relativePath, u"a/b/x.docx"_s);
        // The directly given path ends up keyed by its bare file name, with the "./missing/.."
        // prefix gone.
        QCOMPARE(sources[2].relativePath, u"y.docx"_s);
    }

    void parsesShard_data()
    {
        // Each row gives the --shard text, the environment as "NAME=value" strings, the expected
        // name of the shard, and a part of the expected error. An empty error means the parse must
        // succeed.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("shard");
        QTest::addColumn<QString>("error");
        // K is a zero-based index below N, so "2/4" is the third of four tasks.
        QTest::newRow("K/N") << u"2/4"_s << QStringList() << u"2/4"_s << QString();
        QTest::newRow("one of one") << u"0/1"_s << QStringList() << u"0/1"_s << QString();
        // Every malformed text must produce a message containing this phrase.
        const QString usage = u"--shard needs K/N"_s;
        // These cover an index equal to the count, a sign, non-digits, a zero count, a missing or
        // extra part, spaces, an index too large to hold, a bad count after "auto", and a
        // capitalised "Auto".
        for (const QString &bad :
            { u"3/3"_s, u"-1/2"_s, u"a/b"_s, u"1/0"_s, u"1"_s, u"1/2/3"_s, u"+1/2"_s, u" 1/2"_s, u"1/ 2"_s,
                u""_s, u"/2"_s, u"99999999999/2"_s, u"auto/0"_s, u"auto/x"_s, u"Auto"_s })
            QTest::newRow(qPrintable(u"bad '%1'"_s.arg(bad))) << bad << QStringList() << QString() << usage;

        // Slurm: --array=0-3, --array=1-4, --array=0-12:4, and the count from min and max.
        QTest::newRow("slurm count") << u"auto"_s
                                     << QStringList { u"SLURM_ARRAY_TASK_ID=3"_s,
                                            u"SLURM_ARRAY_TASK_COUNT=4"_s }
                                     << u"3/4"_s << QString();
        // The index is ID minus MIN. An array from 1 to 4 with ID 1 gives 1 - 1 = 0, so "0/4".
        QTest::newRow("slurm from one")
            << u"auto"_s
            << QStringList { u"SLURM_ARRAY_TASK_ID=1"_s, u"SLURM_ARRAY_TASK_MIN=1"_s,
                   u"SLURM_ARRAY_TASK_MAX=4"_s, u"SLURM_ARRAY_TASK_COUNT=4"_s }
            << u"0/4"_s << QString();
        // The index is (ID - MIN) / STEP, which is (8 - 0) / 4 = 2, and the count is (MAX - MIN) /
        // STEP + 1, which is 12 / 4 + 1 = 4. That gives "2/4" without a count variable.
        QTest::newRow("slurm steps") << u"auto"_s
                                     << QStringList { u"SLURM_ARRAY_TASK_ID=8"_s, u"SLURM_ARRAY_TASK_MIN=0"_s,
                                            u"SLURM_ARRAY_TASK_MAX=12"_s, u"SLURM_ARRAY_TASK_STEP=4"_s }
                                     << u"2/4"_s << QString();
        // With no count variable, the count is MAX - MIN + 1 = 9 - 2 + 1 = 8, and the index is 5 -
        // 2 = 3, so "3/8".
        QTest::newRow("slurm min and max") << u"auto"_s
                                           << QStringList { u"SLURM_ARRAY_TASK_ID=5"_s,
                                                  u"SLURM_ARRAY_TASK_MIN=2"_s, u"SLURM_ARRAY_TASK_MAX=9"_s }
                                           << u"3/8"_s << QString();
        // An explicit count after "auto/" is accepted when it equals the scheduler's count.
        QTest::newRow("slurm agreeing count")
            << u"auto/4"_s << QStringList { u"SLURM_ARRAY_TASK_ID=3"_s, u"SLURM_ARRAY_TASK_COUNT=4"_s }
            << u"3/4"_s << QString();
        // When the explicit count differs from the scheduler's, the error names the scheduler's 4
        // tasks.
        QTest::newRow("slurm other count")
            << u"auto/5"_s << QStringList { u"SLURM_ARRAY_TASK_ID=3"_s, u"SLURM_ARRAY_TASK_COUNT=4"_s }
            << QString() << u"runs 4 tasks"_s;
        // A range from 1 to 8 would hold 8 tasks, but only 3 exist, so the array has gaps and no
        // contiguous index can be formed.
        QTest::newRow("slurm list with gaps")
            << u"auto"_s
            << QStringList { u"SLURM_ARRAY_TASK_ID=8"_s, u"SLURM_ARRAY_TASK_MIN=1"_s,
                   u"SLURM_ARRAY_TASK_MAX=8"_s, u"SLURM_ARRAY_TASK_COUNT=3"_s }
            << QString() << u"only 3 tasks"_s;
        // 5 - 0 is not a multiple of the step 4, so the ID lies off the array's steps.
        QTest::newRow("slurm off step")
            << u"auto"_s
            << QStringList { u"SLURM_ARRAY_TASK_ID=5"_s, u"SLURM_ARRAY_TASK_MIN=0"_s,
                   u"SLURM_ARRAY_TASK_STEP=4"_s, u"SLURM_ARRAY_TASK_COUNT=4"_s }
            << QString() << u"steps of 4"_s;
        // As a script's echo or a padded template hands it over: the same task.
        for (const QString &id : { u"1\n"_s, u" 1"_s, u"\t1\r\n"_s })
            QTest::newRow(
                qPrintable(u"slurm id '%1'"_s.arg(QString::fromLatin1(id.toUtf8().toPercentEncoding()))))
                << u"auto"_s << QStringList { u"SLURM_ARRAY_TASK_ID="_s + id, u"SLURM_ARRAY_TASK_COUNT=4"_s }
                << u"1/4"_s << QString();
        // Whitespace inside the value is not trimmed away, so "1 2" is refused as a whole number.
        QTest::newRow("slurm id and more")
            << u"auto"_s << QStringList { u"SLURM_ARRAY_TASK_ID=1 2"_s, u"SLURM_ARRAY_TASK_COUNT=4"_s }
            << QString() << u"not a whole number"_s;
        // An ID alone, with no count, MIN or MAX, leaves N unknown. The error then asks for an
        // explicit "--shard auto/N".
        QTest::newRow("slurm without count")
            << u"auto"_s << QStringList { u"SLURM_ARRAY_TASK_ID=3"_s } << QString() << u"--shard auto/N"_s;
        // The error names the variable and quotes its unusable value.
        QTest::newRow("slurm garbage")
            << u"auto"_s << QStringList { u"SLURM_ARRAY_TASK_ID=3"_s, u"SLURM_ARRAY_TASK_COUNT=four"_s }
            << QString() << u"SLURM_ARRAY_TASK_COUNT is 'four'"_s;

        // JOB_COMPLETION_INDEX gives K directly, and N must come from "auto/N".
        QTest::newRow("kubernetes") << u"auto/3"_s << QStringList { u"JOB_COMPLETION_INDEX=2"_s } << u"2/3"_s
                                    << QString();
        QTest::newRow("kubernetes without count")
            << u"auto"_s << QStringList { u"JOB_COMPLETION_INDEX=2"_s } << QString() << u"--shard auto/N"_s;
        // Index 2 is out of range for 2 tasks, which are numbered 0 and 1.
        QTest::newRow("kubernetes past count")
            << u"auto/2"_s << QStringList { u"JOB_COMPLETION_INDEX=2"_s } << QString() << u"only 2 tasks"_s;
        QTest::newRow("aws batch") << u"auto/8"_s << QStringList { u"AWS_BATCH_JOB_ARRAY_INDEX=5"_s }
                                   << u"5/8"_s << QString();
        // A negative index is refused as not a whole number, even though a count was given.
        QTest::newRow("aws batch negative")
            << u"auto/8"_s << QStringList { u"AWS_BATCH_JOB_ARRAY_INDEX=-1"_s } << QString()
            << u"whole number"_s;
        // SLURM_JOB_ID alone is not an array task index, so "auto" finds no index at all.
        QTest::newRow("no scheduler") << u"auto/4"_s << QStringList { u"SLURM_JOB_ID=77"_s } << QString()
                                      << u"no scheduler's task index"_s;
    }

    void parsesShard()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, environment);
        QFETCH(QString, shard);
        QFETCH(QString, error);
        // ParseShard returns either a Shard or an error text, and it reads only the environment
        // passed to it.
        const auto parsed = ParseShard(text, environmentOf(environment));
        if (!error.isEmpty()) {
            QVERIFY(std::holds_alternative<QString>(parsed));
            // The full message is printed when the expected phrase is missing from it.
            QVERIFY2(std::get<QString>(parsed).contains(error), qPrintable(std::get<QString>(parsed)));
            return;
        }
        // On failure, the message is printed so the rejected text can be seen.
        QVERIFY2(std::holds_alternative<Shard>(parsed), qPrintable(problemIn(parsed)));
        // ShardName turns the parsed shard back into the "K/N" text, which the row's expected
        // column holds.
        QCOMPARE(ShardName(std::get<Shard>(parsed)), shard);
    }

    void parsesShardAndMergeOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // parsed: action|shard|report|merged|expect|paths
        QTest::addColumn<QString>("parsed");
        QTest::addColumn<QString>("error");
        // "{shard}" in --report becomes the shard's index, so shard 1/3 writes "r-1.csv".
        QTest::newRow("report per shard")
            << QStringList { u"--shard=1/3"_s, u"--report=r-{shard}.csv"_s, u"d"_s }
            << u"convert|1/3|r-1.csv|||d"_s << QString();
        // "auto" is given as a separate argument. The count 5 can only come from
        // SLURM_ARRAY_TASK_COUNT in the environment that parsesShardAndMergeOptions supplies.
        QTest::newRow("shard from the environment")
            << QStringList { u"--shard"_s, u"auto"_s, u"d"_s } << u"convert|2/5||||d"_s << QString();
        // The extension is matched regardless of case, so "b.JSON" is taken as a report.
        QTest::newRow("merge") << QStringList { u"--merge-reports"_s, u"all.json"_s, u"a.csv"_s, u"b.JSON"_s }
                               << u"merge|||all.json||a.csv,b.JSON"_s << QString();
        // "-q" is accepted alongside a merge and does not appear among the paths. The pattern
        // stays unexpanded in the paths.
        QTest::newRow("merge by pattern")
            << QStringList { u"--merge-reports=all.csv"_s, u"--expect=4"_s, u"r-{shard}.csv"_s, u"-q"_s }
            << u"merge|||all.csv|4|r-{shard}.csv"_s << QString();
        QTest::newRow("{shard} without --shard")
            << QStringList { u"--report=r-{shard}.csv"_s, u"d"_s } << QString() << u"needs --shard"_s;
        QTest::newRow("shard twice") << QStringList { u"--shard=0/2"_s, u"--shard=1/2"_s, u"d"_s }
                                     << QString() << u"more than once"_s;
        QTest::newRow("bad shard") << QStringList { u"--shard=2/2"_s, u"d"_s } << QString() << u"K/N"_s;
        // Conversion options such as --shard are refused together with --merge-reports.
        QTest::newRow("merge with a conversion option") << QStringList { u"--merge-reports=all.csv"_s,
            u"--shard=0/2"_s, u"a.csv"_s } << QString() << u"--shard does not go with --merge-reports"_s;
        QTest::newRow("merge nothing")
            << QStringList { u"--merge-reports=all.csv"_s } << QString() << u"needs the shard reports"_s;
        QTest::newRow("merge into no report")
            << QStringList { u"--merge-reports=all.txt"_s, u"a.csv"_s } << QString() << u".csv or .json"_s;
        // An input without a report extension is named in the error.
        QTest::newRow("merge a non-report")
            << QStringList { u"--merge-reports=all.csv"_s, u"a.log"_s } << QString() << u"a.log"_s;
        QTest::newRow("pattern without --expect") << QStringList { u"--merge-reports=all.csv"_s,
            u"r-{shard}.csv"_s } << QString() << u"--expect N"_s;
        QTest::newRow("expect none") << QStringList { u"--merge-reports=all.csv"_s, u"--expect=0"_s,
            u"a.csv"_s } << QString() << u"--expect needs"_s;
        // --expect is bounded from 1 to 100000. The next row shows that the upper bound itself is
        // accepted.
        QTest::newRow("expect too many")
            << QStringList { u"--merge-reports=all.csv"_s, u"--expect=100001"_s, u"r-{shard}.csv"_s }
            << QString() << u"from 1 to 100000"_s;
        QTest::newRow("expect the most")
            << QStringList { u"--merge-reports=all.csv"_s, u"--expect=100000"_s, u"a.csv"_s }
            << u"merge|||all.csv|100000|a.csv"_s << QString();
        // --expect without --merge-reports is a usage error.
        QTest::newRow("expect without merge")
            << QStringList { u"--expect=2"_s, u"d"_s } << QString() << u"goes with --merge-reports"_s;
    }

    void parsesShardAndMergeOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, parsed);
        QFETCH(QString, error);
        // Every row parses against the same fixed environment, so "auto" resolves to task 2 of 5.
        const auto result = ParseArguments(arguments, 1,
            environmentOf(
                { u"JOB_COMPLETION_INDEX=2"_s, u"SLURM_ARRAY_TASK_ID=2"_s, u"SLURM_ARRAY_TASK_COUNT=5"_s }));
        if (!error.isEmpty()) {
            QVERIFY(std::holds_alternative<UsageError>(result));
            QVERIFY2(std::get<UsageError>(result).message.contains(error),
                qPrintable(std::get<UsageError>(result).message));
            return;
        }
        QVERIFY2(std::holds_alternative<Options>(result), qPrintable(problemIn(result)));
        const Options &o = std::get<Options>(result);
        // The fields are joined in the column order action|shard|report|merged|expect|paths. Unset
        // optionals give empty fields, so "convert|2/5||||d" means there is no report, no merged
        // report and no expectation.
        const QString seen
            = QStringList { o.action == Options::Action::MergeReports ? u"merge"_s : u"convert"_s,
                  o.shard ? ShardName(*o.shard) : QString(), o.reportPath, o.mergedReport,
                  o.expectedShards ? QString::number(*o.expectedShards) : QString(), o.paths.join(u',') }
                  .join(u'|');
        QCOMPARE(seen, parsed);
    }

    // What the converter wrote reads back the same, in either form, with fields that need quoting.
    void reportsReadBack()
    {
        test::Sandbox sandbox;
        // The first row's source holds a comma, quotes and a line break, and its reason holds a
        // comma and quotes, so the CSV writer must quote these fields and double the quotes inside
        // them. The third row's reason ends in a comma.
        const QList<DocumentResult> results {
            { u"/d/odd, \"name\"\nline.docx"_s, u"/d/odd.pdf"_s, DocumentStatus::Failed, 0.5, 0,
                u"not a document, \"damaged\""_s },
            { u"/d/plain.docx"_s, u"/d/plain.pdf"_s, DocumentStatus::Converted, 1.25, 3, QString(), 4 },
            { u"/d/old.docx"_s, u"/d/old.pdf"_s, DocumentStatus::Skipped, 0.0, 2, u"trailing,"_s },
        };
        // Each round trip writes and reads one form. ReportFormatOf picks the format from the
        // extension, and it is dereferenced because both names have a known extension.
        for (const QString &name : { u"r.csv"_s, u"r.json"_s }) {
            const QString path = sandbox.pathOf(name);
            QString error;
            QVERIFY(WriteReport(path, *ReportFormatOf(path), results, &error));
            const auto read = ReadReport(path);
            QVERIFY2(std::holds_alternative<QList<DocumentResult>>(read), qPrintable(problemIn(read)));
            const QList<DocumentResult> back = std::get<QList<DocumentResult>>(read);
            QCOMPARE(back.size(), results.size());
            // Every field is compared row by row, so a field lost in either form, or rows read
            // back in another order, make the test fail.
            for (qsizetype i = 0; i < results.size(); ++i) {
                QCOMPARE(back[i].source, results[i].source);
                QCOMPARE(back[i].pdf, results[i].pdf);
                QCOMPARE(back[i].status, results[i].status);
                QCOMPARE(back[i].seconds, results[i].seconds);
                QCOMPARE(back[i].pages, results[i].pages);
                QCOMPARE(back[i].reason, results[i].reason);
                QCOMPARE(back[i].wordPages, results[i].wordPages);
            }
        }
    }

    void refusesWhatIsNotAReport_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        // A header with every required column and CRLF line ends is shared by the CSV rows below.
        const QByteArray header = "source,pdf,status,seconds,pages,reason\r\n";
        // The opening quote is never closed, so the rest of the file would be one field.
        QTest::newRow("open quote") << u"r.csv"_s << header + "\"/d/a.docx,/d/a.pdf,converted,1,1,\r\n"
                                    << u"not a CSV report"_s;
        // A quote in the middle of an unquoted field is refused rather than taken literally.
        QTest::newRow("stray quote") << u"r.csv"_s << header + "/d/a\".docx,/d/a.pdf,converted,1,1,\r\n"
                                     << u"not a CSV report"_s;
        QTest::newRow("no reason column")
            << u"r.csv"_s << QByteArray("source,pdf,status,seconds,pages\r\n") << u"no column 'reason'"_s;
        // Each row must have as many fields as the header. The error gives the row's number and
        // its count of fields, here 3.
        QTest::newRow("short row") << u"r.csv"_s << header + "/d/a.docx,/d/a.pdf,converted\r\n"
                                   << u"row 1 has 3 fields"_s;
        QTest::newRow("unknown status") << u"r.csv"_s << header + "/d/a.docx,/d/a.pdf,done,1,1,\r\n"
                                        << u"row 1 is not"_s;
        // Never 0 or nan in the merged report: each names its row and what it holds.
        const QList<std::pair<QByteArray, QByteArray>> badNumbers { { "1", "many" }, { "1", "inf" },
            { "1", "1e300" }, { "1", "3e9" }, { "1", "-1" }, { "1", "1.5" }, { "nan", "1" }, { "inf", "1" },
            { "-1", "1" }, { "", "1" } };
        for (const auto &[seconds, pages] : badNumbers) {
            // When pages is anything but "1", it is the bad field. Otherwise the seconds are bad.
            // For example, {"1", "3e9"} expects the pages message quoting '3e9', because 3e9
            // exceeds 2147483647. Likewise {"", "1"} expects the seconds message quoting ''.
            const bool badPages = pages != "1";
            QTest::newRow(("seconds " + seconds + ", pages " + pages).constData())
                << u"r.csv"_s << header + "/d/a.docx,/d/a.pdf,converted," + seconds + "," + pages + ",\r\n"
                << (badPages ? u"row 1: pages must be a whole number from 0 to 2147483647, not '%1'"_s.arg(
                        QString::fromLatin1(pages))
                             : u"row 1: seconds must be a number of 0 or more, not '%1'"_s.arg(
                                 QString::fromLatin1(seconds)));
        }
        // Rows are numbered from 1 after the header, so the bad second row is "row 2", even though
        // the first row was read successfully.
        QTest::newRow("bad row after a good one")
            << u"r.csv"_s
            << header + "/d/a.docx,/d/a.pdf,converted,1,1,\r\n/d/b.docx,/d/b.pdf,converted,1,3e9,\r\n"
            << u"row 2: pages"_s;
        // A blank line before the last data row counts as a row of 1 field. Blank lines are
        // accepted only at the end, as readsReportsAsTheyCome shows.
        QTest::newRow("blank line inside")
            << u"r.csv"_s << header + "\r\n/d/a.docx,/d/a.pdf,converted,1,1,\r\n"
            << u"row 1 has 1 fields"_s;
        // A shard column is checked by the same rule as --shard, so "2/2" is refused.
        QTest::newRow("bad shard") << u"r.csv"_s
                                   << QByteArray("source,pdf,status,seconds,pages,reason,shard\r\n"
                                                 "/d/a.docx,/d/a.pdf,converted,1,1,,2/2\r\n")
                                   << u"row 1: shard must be K/N, not '2/2'"_s;
        QTest::newRow("empty") << u"r.csv"_s << QByteArray() << u"not a CSV report"_s;
        // A JSON report must be an array of rows. An object is refused as a whole.
        QTest::newRow("json object") << u"r.json"_s << QByteArray("{}") << u"not a JSON report"_s;
        QTest::newRow("json row without source")
            << u"r.json"_s
            << QByteArray(R"([{"pdf":"/d/a.pdf","status":"converted","seconds":1,"pages":1,"reason":""}])")
            << u"row 1 is not"_s;
        // Pages in JSON must be a whole number in range, so 1.5 and 1e300 are both refused.
        QTest::newRow("json fractional pages")
            << u"r.json"_s
            << QByteArray(
                   R"([{"source":"/d/a.docx","pdf":"/d/a.pdf","status":"converted","seconds":1,"pages":1.5,"reason":""}])")
            << u"row 1: pages must be"_s;
        QTest::newRow("json huge pages")
            << u"r.json"_s
            << QByteArray(
                   R"([{"source":"/d/a.docx","pdf":"/d/a.pdf","status":"converted","seconds":1,"pages":1e300,"reason":""}])")
            << u"row 1: pages must be"_s;
        // Seconds given as a JSON string are refused, and the text is quoted as it was given.
        QTest::newRow("json seconds as text")
            << u"r.json"_s
            << QByteArray(
                   R"([{"source":"/d/a.docx","pdf":"/d/a.pdf","status":"converted","seconds":"NaN","pages":1,"reason":""}])")
            << u"row 1: seconds must be a number of 0 or more, not 'NaN'"_s;
    }

    void refusesWhatIsNotAReport()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        test::Sandbox sandbox;
        // writeFile returns the path of the file it wrote, so the reader sees exactly the content
        // of this row.
        const auto read = ReadReport(sandbox.writeFile(name, content));
        QVERIFY(std::holds_alternative<QString>(read));
        QVERIFY2(std::get<QString>(read).contains(error), qPrintable(std::get<QString>(read)));
    }

    // Reports of an earlier version (no shard column) and ones a script or an editor
    // touched (line ends after the last row) read as they are.
    void readsReportsAsTheyCome_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        // One ShardName per row, joined with commas, and empty where a row has no shard. So ","
        // means both rows have no shard.
        QTest::addColumn<QString>("shards");
        const QByteArray oldHeader = "source,pdf,status,seconds,pages,reason\r\n";
        const QByteArray rows
            = "/d/a.docx,/d/a.pdf,converted,1.5,2,\r\n/d/b.docx,/d/b.pdf,failed,0,0,damaged\r\n";
        QTest::newRow("no shard column") << u"r.csv"_s << oldHeader + rows << u","_s;
        // Trailing blank lines, with CRLF or with bare LF line ends, are read as no rows at all.
        QTest::newRow("blank line at the end") << u"r.csv"_s << oldHeader + rows + "\r\n" << u","_s;
        QTest::newRow("blank lines at the end, Unix") << u"r.csv"_s << oldHeader + rows + "\n\n" << u","_s;
        QTest::newRow("shard column")
            << u"r.csv"_s
            << QByteArray(
                   "source,pdf,status,seconds,pages,reason,shard\r\n"
                   "/d/a.docx,/d/a.pdf,converted,1.5,2,,1/3\r\n/d/b.docx,/d/b.pdf,failed,0,0,damaged,1/3\r\n")
            << u"1/3,1/3"_s;
        QTest::newRow("json without shard")
            << u"r.json"_s
            << QByteArray(
                   R"([{"source":"/d/a.docx","pdf":"/d/a.pdf","status":"converted","seconds":1.5,"pages":2,"reason":""},
                              {"source":"/d/b.docx","pdf":"/d/b.pdf","status":"failed","seconds":0,"pages":0,"reason":"damaged"}])")
            << u","_s;
    }

    void readsReportsAsTheyCome()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, shards);
        test::Sandbox sandbox;
        const auto read = ReadReport(sandbox.writeFile(name, content));
        QVERIFY2(std::holds_alternative<QList<DocumentResult>>(read), qPrintable(problemIn(read)));
        const QList<DocumentResult> results = std::get<QList<DocumentResult>>(read);
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0].seconds, 1.5);
        QCOMPARE(results[0].pages, 2);
        QCOMPARE(results[1].reason, u"damaged"_s);
        QStringList seen;
        for (const DocumentResult &result : results)
            seen.append(result.shard ? ShardName(*result.shard) : QString());
        QCOMPARE(seen.join(u','), shards);
    }

    // What is no regular file is refused at once, in the converter's words for a source
    // of that kind: a named pipe does not hold the merge, a device does not fill memory.
    void mergesOnlyRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        // Pipes, devices and sockets share one message. Folders, files too large and missing files
        // each have their own.
        const QString notRegular = u"not a regular file (a named pipe, device or socket)"_s;
        QTest::newRow("named pipe") << u"fifo"_s << notRegular;
        // A kind starting with '/' makes r.csv a symbolic link to that device, so the refusal must
        // look past the link.
        QTest::newRow("link to /dev/zero") << u"/dev/zero"_s << notRegular;
        QTest::newRow("link to /dev/urandom") << u"/dev/urandom"_s << notRegular;
        QTest::newRow("folder") << u"folder"_s << u"it is a folder, not a document"_s;
        // The limit is 256 MiB. The huge file is one byte over it.
        QTest::newRow("larger than any report")
            << u"huge"_s << u"it is larger than 256 MiB, more than any report holds"_s;
        // For a missing report, no setup branch matches, so r.csv is never created.
        QTest::newRow("missing") << u"missing"_s << u"file not found"_s;
    }

    void mergesOnlyRegularFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        test::Sandbox sandbox;
        const QString report = sandbox.pathOf(u"r.csv"_s);
        // mkfifo with mode 0600 makes a named pipe at the report's path, and it returns 0 on
        // success.
        if (kind == u"fifo"_s)
            QCOMPARE(::mkfifo(QFile::encodeName(report).constData(), 0600), 0);
        else if (kind == u"folder"_s)
            QVERIFY(QDir().mkpath(report));
        else if (kind == u"huge"_s)
            // Sparse: no room taken on the disk.
            QVERIFY(QFile(sandbox.writeFile(u"r.csv"_s, "source")).resize(256LL * 1024 * 1024 + 1));
        else if (kind.startsWith(u'/'))
            sandbox.makeLink(kind, u"r.csv"_s);
        // No expected count is given, so the only problem can come from the file itself.
        const MergedReports merged = MergeReports({ report }, std::nullopt);
        QCOMPARE(merged.reportsRead, 0);
        // The whole problem list must be this one line: the file is left out, for the kind's
        // reason.
        QCOMPARE(problemsOf(merged, sandbox), u"the report ~/r.csv is left out: "_s + error);
    }

    // Reports that cannot add up to one batch, each named: one report given twice (by
    // its name, a link or a hard link), two tasks that wrote one shard's report, a
    // report in another shard's place, and more missing reports than are worth a line.
    void mergeSeesReportsThatDoNotAddUp_data()
    {
        // Each row gives report names or "{shard}" patterns, an expected count (0 means none), the
        // number of merged rows, and the problems joined by newlines.
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<int>("expect");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("problems");
        // The same file is counted once, so only 1 of the 2 expected reports is given. That adds a
        // count line and leaves its single row.
        QTest::newRow("one report twice")
            << QStringList { u"r-0.csv"_s, u"r-0.csv"_s } << 2 << 1
            << u"the report ~/r-0.csv is the same file as ~/r-0.csv and counts once\n"
               "2 shard reports expected, 1 given"_s;
        // The symbolic link is recognised as the same file as r-0.csv. Its row is not added twice,
        // and with no expectation there is no count line.
        QTest::newRow("one report and a link to it")
            << QStringList { u"r-0.csv"_s, u"link.csv"_s } << 0 << 1
            << u"the report ~/link.csv is the same file as ~/r-0.csv and counts once"_s;
        QTest::newRow("one report and a hard link to it")
            << QStringList { u"r-0.csv"_s, u"hard.csv"_s } << 0 << 1
            << u"the report ~/hard.csv is the same file as ~/r-0.csv and counts once"_s;
        // Two different files both hold shard 0/2. Both of their rows are kept, so there are 2
        // rows, and the clash is named.
        QTest::newRow("two reports of one shard")
            << QStringList { u"r-0.csv"_s, u"other-0.json"_s } << 0 << 2
            << u"the reports ~/r-0.csv and ~/other-0.json both hold shard 0/2"_s;
        // The pattern expands to r-0.csv and r-1.csv. Both hold 0/2, so this gives two problems:
        // the shared shard, and r-1.csv standing in shard 1's place.
        QTest::newRow("a report in another shard's place")
            << QStringList { u"r-{shard}.csv"_s } << 2 << 2
            << u"the reports ~/r-0.csv and ~/r-1.csv both hold shard 0/2\n"
               "the report of shard 1, ~/r-1.csv, holds shard 0/2"_s;
        // third.csv holds shard 1 of 3 while 2 shards are expected, so its count cannot belong to
        // this batch.
        QTest::newRow("a report of another count") << QStringList { u"r-0.csv"_s,
            u"third.csv"_s } << 2 << 2 << u"the report ~/third.csv holds shard 1/3, not one of 2"_s;
        // Only the first 10 missing reports get a line each. With 25 expected and none present,
        // the rest are summed up as 25 - 10 = 15 more.
        QStringList missing;
        for (int index = 0; index < 10; ++index)
            missing.append(u"the report of shard %1, ~/absent-%1.csv, is missing"_s.arg(index));
        QTest::newRow("many missing") << QStringList { u"absent-{shard}.csv"_s } << 25 << 0
                                      << missing.join(u'\n') + u"\n15 more shard reports are missing"_s;
    }

    void mergeSeesReportsThatDoNotAddUp()
    {
        QFETCH(QStringList, reports);
        QFETCH(int, expect);
        QFETCH(int, rows);
        QFETCH(QString, problems);
        test::Sandbox sandbox;
        QString error;
        // r-0.csv holds a.docx as shard 0/2, which is its right place.
        QVERIFY(WriteReport(sandbox.pathOf(u"r-0.csv"_s), ReportFormat::Csv,
            { row(u"/d/a.docx"_s, DocumentStatus::Converted, Shard { 0, 2 }) }, &error));
        // r-1.csv also claims shard 0/2, so wherever it is taken as shard 1 it sits in the wrong
        // place.
        QVERIFY(WriteReport(sandbox.pathOf(u"r-1.csv"_s), ReportFormat::Csv,
            { row(u"/d/b.docx"_s, DocumentStatus::Converted, Shard { 0, 2 }) }, &error));
        QVERIFY(WriteReport(sandbox.pathOf(u"other-0.json"_s), ReportFormat::Json,
            { row(u"/d/c.docx"_s, DocumentStatus::Converted, Shard { 0, 2 }) }, &error));
        // third.csv holds shard 1 of 3, a count that disagrees with 2.
        QVERIFY(WriteReport(sandbox.pathOf(u"third.csv"_s), ReportFormat::Csv,
            { row(u"/d/d.docx"_s, DocumentStatus::Converted, Shard { 1, 3 }) }, &error));
        // link.csv and hard.csv both lead to r-0.csv, for the rows that pass a link among the
        // reports.
        QVERIFY(linkTwice(sandbox, u"r-0.csv"_s));
        // Every fixture file exists for every row, and each row's list decides which of them are
        // merged.
        const MergedReports merged = MergeReports(pathsOf(sandbox, reports), expected(expect));
        QCOMPARE(problemsOf(merged, sandbox), problems);
        QCOMPARE(merged.results.size(), rows);
    }

    // The merged report never lands on a report it merges, however it is named; that is
    // a usage error, found before anything is read or written.
    void mergedReportNeverReplacesAnInput_data()
    {
        QTest::addColumn<QString>("merged");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<int>("expect");
        // Each row gives the merged report's name, the inputs, and the expected count, where 0
        // means none. Every name resolves to r-1.csv.
        QTest::newRow("the same name") << u"r-1.csv"_s << QStringList { u"r-0.csv"_s, u"r-1.csv"_s } << 0;
        // "sub/../r-1.csv" resolves to r-1.csv only because the folder "sub" exists, as made
        // below.
        QTest::newRow("another spelling")
            << u"sub/../r-1.csv"_s << QStringList { u"r-0.csv"_s, u"r-1.csv"_s } << 0;
        QTest::newRow("a link to one") << u"link.csv"_s << QStringList { u"r-0.csv"_s, u"r-1.csv"_s } << 0;
        QTest::newRow("a hard link to one")
            << u"hard.csv"_s << QStringList { u"r-0.csv"_s, u"r-1.csv"_s } << 0;
        // The pattern expands to r-0.csv and r-1.csv, so the clash is found among the expanded
        // names as well.
        QTest::newRow("one of a pattern's") << u"r-1.csv"_s << QStringList { u"r-{shard}.csv"_s } << 2;
    }

    void mergedReportNeverReplacesAnInput()
    {
        QFETCH(QString, merged);
        QFETCH(QStringList, reports);
        QFETCH(int, expect);
        test::Sandbox sandbox;
        // The folder must exist for the "sub/.." spelling to resolve on the file system.
        sandbox.folder(u"sub"_s);
        QString error;
        for (const int shard : { 0, 1 })
            QVERIFY(WriteReport(sandbox.pathOf(u"r-%1.csv"_s.arg(shard)), ReportFormat::Csv,
                { row(u"/d/%1.docx"_s.arg(shard), DocumentStatus::Converted, Shard { shard, 2 }) }, &error));
        // The bytes of r-1.csv are kept to show afterwards that the refused merge left them
        // untouched.
        const QByteArray before = test::contentOf(sandbox.pathOf(u"r-1.csv"_s));
        // The links lead to r-1.csv, the report that each row's merged name reaches.
        QVERIFY(linkTwice(sandbox, u"r-1.csv"_s));
        QString outText;
        QString errText;
        QTextStream out(&outText);
        QTextStream err(&errText);
        // Exit status 2 marks the usage error of every row, whether the merged name reaches the
        // input directly or through a link.
        QCOMPARE(RunMergeReports(
                     sandbox.pathOf(merged), pathsOf(sandbox, reports), expected(expect), false, out, err),
            2);
        // QTextStream buffers its output, so it is flushed before the string is read.
        err.flush();
        QVERIFY2(
            errText.contains(u"would replace the report %1 it merges"_s.arg(sandbox.pathOf(u"r-1.csv"_s))),
            qPrintable(errText));
        QCOMPARE(test::contentOf(sandbox.pathOf(u"r-1.csv"_s)), before);
        out.flush();
        // Nothing is printed to the standard stream, so the merge was stopped before any summary.
        QCOMPARE(outText, QString());
    }

    // Nor on a document or a PDF of its rows, through a link or as a hard link of one: the
    // refusal of a run's report, before anything is written.
    void mergedReportNeverReplacesADocument_data()
    {
        QTest::addColumn<QString>("merged"); // "link:" or "hard:" and what it leads to
        QTest::addColumn<QString>("replaced");
        // The target is the source of row 0, which exists.
        QTest::newRow("a link to a source") << u"link:d/0.docx"_s << u"the document"_s;
        QTest::newRow("a hard link of a source") << u"hard:d/0.docx"_s << u"the document"_s;
        // The target is the PDF of row 1, which exists, while d/1.docx does not.
        QTest::newRow("a link to a PDF") << u"link:d/1.docx.pdf"_s << u"the PDF"_s;
        // d/0.docx.pdf is row 0's PDF path but is never created, so a link that leads nowhere yet
        // is refused too.
        QTest::newRow("a link to a PDF not there") << u"link:d/0.docx.pdf"_s << u"the PDF"_s;
    }

    void mergedReportNeverReplacesADocument()
    {
        QFETCH(QString, merged);
        QFETCH(QString, replaced);
        test::Sandbox sandbox;
        const QString source = sandbox.writeFile(u"d/0.docx"_s, "the document");
        const QString pdf = sandbox.writeFile(u"d/1.docx.pdf"_s, "%PDF-1.7 the PDF");
        QString error;
        // The rows use full sandbox paths, so each PDF path, the source plus ".pdf", lands on the
        // files made above.
        for (const int shard : { 0, 1 })
            QVERIFY(WriteReport(sandbox.pathOf(u"r-%1.csv"_s.arg(shard)), ReportFormat::Csv,
                { row(sandbox.pathOf(u"d/%1.docx"_s.arg(shard)), DocumentStatus::Converted,
                    Shard { shard, 2 }) },
                &error));
        const QString path = sandbox.pathOf(u"all.csv"_s);
        // all.csv becomes a symbolic or hard link to the target, depending on the row's prefix.
        QVERIFY(test::linkAsNamed(sandbox, merged, path));
        QString outText;
        QString errText;
        QTextStream out(&outText);
        QTextStream err(&errText);

        // The count 2 matches the two reports, so the only problem is where the merged report
        // would land.
        QCOMPARE(
            RunMergeReports(path, pathsOf(sandbox, { u"r-0.csv"_s, u"r-1.csv"_s }), 2, false, out, err), 2);
        err.flush();
        // The message names what would be replaced and the target's path, which is the text after
        // the ':' of the row's merged column.
        QVERIFY2(
            errText.contains(u"would replace %1 %2"_s.arg(replaced, sandbox.pathOf(merged.section(u':', 1)))),
            qPrintable(errText));
        QCOMPARE(test::contentOf(source), QByteArray("the document"));
        QCOMPARE(test::contentOf(pdf), QByteArray("%PDF-1.7 the PDF"));
        // Writing through the link would have created row 0's PDF. Its absence shows nothing was
        // written.
        QVERIFY(!QFileInfo::exists(sandbox.pathOf(u"d/0.docx.pdf"_s)));
        out.flush();
        QCOMPARE(outText, QString());
    }

    // Three shards' reports in both forms add up; a document in two of them, a missing
    // shard and a report that is not one are each named; the exit status says so.
    void mergesShardReports()
    {
        test::Sandbox sandbox;
        QString error;
        // Rows without a shard column are merged without any shard checks.
        QVERIFY(WriteReport(sandbox.pathOf(u"r-0.csv"_s), ReportFormat::Csv,
            { row(u"/d/a.docx"_s, DocumentStatus::Converted), row(u"/d/b.docx"_s, DocumentStatus::Skipped) },
            &error));
        QVERIFY(WriteReport(sandbox.pathOf(u"r-1.json"_s), ReportFormat::Json,
            { row(u"/d/c.docx"_s, DocumentStatus::Converted) }, &error));
        // A report with no rows still counts as one of the three.
        QVERIFY(WriteReport(sandbox.pathOf(u"r-2.csv"_s), ReportFormat::Csv, {}, &error));
        const QString merged = sandbox.pathOf(u"all.csv"_s);
        QString outText;
        QString errText;
        QTextStream out(&outText);
        QTextStream err(&errText);

        const QStringList whole { sandbox.pathOf(u"r-0.csv"_s), sandbox.pathOf(u"r-1.json"_s),
            sandbox.pathOf(u"r-2.csv"_s) };
        // With all three reports present and none failed, the exit status is 0 and the error
        // stream stays empty.
        QCOMPARE(RunMergeReports(merged, whole, 3, false, out, err), 0);
        out.flush();
        err.flush();
        QCOMPARE(errText, QString());
        // a.docx and c.docx were converted and b.docx skipped, giving 3 documents from 3 reports.
        QVERIFY2(outText.contains(u"Merged 3 reports: converted 2, failed 0, skipped 1 of 3 documents."_s),
            qPrintable(outText));
        const auto read = ReadReport(merged);
        QCOMPARE(std::get<QList<DocumentResult>>(read).size(), 3);
        // Rows follow the order of the inputs: r-0.csv's two rows come first, so c.docx from
        // r-1.json is third.
        QCOMPARE(std::get<QList<DocumentResult>>(read)[2].source, u"/d/c.docx"_s);

        // A failed row alone makes the exit status 1, with nothing wrong in the merge.
        QVERIFY(WriteReport(sandbox.pathOf(u"r-2.csv"_s), ReportFormat::Csv,
            { row(u"/d/d.docx"_s, DocumentStatus::Failed) }, &error));
        // A failed row with no problems in the merge gives exit status 1. The output stream still
        // holds text from the first run and is not checked here.
        QCOMPARE(RunMergeReports(merged, whole, std::nullopt, true, out, err), 1);
        err.flush();
        QCOMPARE(errText, QString());

        // The same document in two shards; a shard's report missing; one that is no report.
        QVERIFY(WriteReport(sandbox.pathOf(u"r-1.csv"_s), ReportFormat::Csv,
            { row(u"/d/a.docx"_s, DocumentStatus::Converted) }, &error));
        sandbox.writeFile(u"r-3.csv"_s, "not a report");
        // The pattern expands to r-0.csv through r-4.csv. r-3.csv is no report and r-4.csv does
        // not exist, so only 3 reports are read.
        const MergedReports problems = MergeReports({ sandbox.pathOf(u"r-{shard}.csv"_s) }, 5);
        QCOMPARE(problems.reportsRead, 3);
        // The 4 rows are a.docx and b.docx from r-0.csv, a.docx again from r-1.csv, and d.docx
        // from r-2.csv, so the duplicate is named but not dropped.
        QCOMPARE(problems.results.size(), 4);
        QCOMPARE(problems.problems,
            (QStringList { u"/d/a.docx is in two reports, %1 and %2"_s.arg(
                               sandbox.pathOf(u"r-0.csv"_s), sandbox.pathOf(u"r-1.csv"_s)),
                u"the report %1 is left out: it has no column 'source'"_s.arg(sandbox.pathOf(u"r-3.csv"_s)),
                u"the report of shard 4, %1, is missing"_s.arg(sandbox.pathOf(u"r-4.csv"_s)) }));
        // Given one by one, the count must still agree.
        QCOMPARE(MergeReports({ sandbox.pathOf(u"r-0.csv"_s) }, 2).problems,
            QStringList { u"2 shard reports expected, 1 given"_s });
    }
};

} // namespace tessaline::cli

// The tests run under a core application with no GUI.
QTEST_GUILESS_MAIN(tessaline::cli::TestCliShard)
#include "test_cli_shard.moc"
