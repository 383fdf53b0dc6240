// The nodeset export: the per-namespace file names, the overwrite questions, and a whole export of
// the test server checked against the schema and an independent count of each written file (servers
// that go away or stop answering: xmlnodesetexport_server_test.cpp).
#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "export_fixture.h"
#include "testserver.h"


#include "qzenxmlnodesetexportrun.h"

#include <app/qzenusersettings.h>
#include <uabase/uastacksetup.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <future>
#include <sys/resource.h>
#include <unistd.h>
#include <memory>
#include "testpaths.h"

using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

namespace {

// Checks one written file against the nodeset schema and returns true only when libxml2 reports 0.
// A positive result (invalid document) and a negative one (internal error) both give false. The
// messages collected on the way go to `output`, which is overwritten on both return paths, so a
// caller can print it directly.
bool validates(const QString& file, QString* output)
{
    // The schema is parsed on the first call and kept for the life of the process, because parsing
    // it for each exported file would be repeated work. A failed parse is kept too: the null
    // pointer stays, and later calls fail with the same text.
    static xmlSchemaPtr schema = [] {
        // libxml2 parses one schema document per context, so a small wrapper without a target
        // namespace imports both schemas from the source tree. The parser reads this string in
        // place, so it has to stay alive until xmlSchemaParse has returned.
        const std::string wrapper =
            "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
            "<xs:import namespace='http://opcfoundation.org/UA/2011/03/UANodeSet.xsd' schemaLocation='" + KESTROVA_SOURCE_DIR
            + "/stack/schema/UANodeSet.xsd'/>"
            "<xs:import namespace='http://opcfoundation.org/UA/2008/02/Types.xsd' schemaLocation='" + KESTROVA_SOURCE_DIR
            + "/stack/schema/Opc.Ua.Types.xsd'/></xs:schema>";
        xmlSchemaParserCtxtPtr parser = xmlSchemaNewMemParserCtxt(wrapper.data(), int(wrapper.size()));
        xmlSchemaPtr parsed = parser ? xmlSchemaParse(parser) : nullptr;
        if (parser)
            xmlSchemaFreeParserCtxt(parser);
        return parsed;
    }();
    if (!schema) {
        *output = QStringLiteral("the schemas did not load");
        return false;
    }
    // This string is handed to the error callback by address, so it has to outlive the validation
    // call below.
    std::string errors;
    xmlSchemaValidCtxtPtr context = xmlSchemaNewValidCtxt(schema);
    // The callback is passed as a plain C function pointer, so its lambda cannot capture anything.
    // The string arrives through the `user` argument instead.
    xmlSchemaSetValidStructuredErrors(
        context,
        [](void* user, xmlErrorPtr error) {
            std::string& text = *static_cast<std::string*>(user);
            // The size is tested before the append, so the text can pass 2000 by one message: at
            // 1990 characters an 80-character message still goes in and makes it 2070, and the
            // messages after that are dropped. This keeps the output of a badly broken file
            // readable.
            if (text.size() < 2000)
                text += "line " + std::to_string(error->line) + ": " + (error->message ? error->message : "?");
        },
        &errors);
    const int rc = xmlSchemaValidateFile(context, QFile::encodeName(file).constData(), 0);
    xmlSchemaFreeValidCtxt(context);
    *output = QString::fromStdString(errors);
    return rc == 0;
}

// Node elements and their references as read back from a written file.
struct FileCounts
{
    // Keyed by the element name as it stands in the file, such as UAObject. A name that did not
    // occur has no entry, and value() then gives 0, which is what the comparisons in exportAll
    // rely on.
    QMap<QString, quint32> elements;
    quint32 forward = 0, inverse = 0;
};

// Counts straight from the XML tree with libxml2, without using any of the exporter's own
// counters, so that exportAll compares two independent results. A file that cannot be parsed gives
// empty counts, which do not match a row that reports nodes.
FileCounts countFile(const QString& file)
{
    FileCounts counts;
    // XML_PARSE_NONET keeps the parser from fetching anything over the network, so the count
    // depends on the local file alone.
    xmlDocPtr doc = xmlReadFile(QFile::encodeName(file).constData(), nullptr, XML_PARSE_NONET);
    if (!doc)
        return counts;
    for (xmlNodePtr node = xmlDocGetRootElement(doc)->children; node; node = node->next) {
        // Node elements are the direct children of the root whose name begins with UA. Whitespace
        // between elements shows up as text nodes, and children such as NamespaceUris or Aliases
        // describe the file and not a node, so both are passed over.
        if (node->type != XML_ELEMENT_NODE || xmlStrncmp(node->name, BAD_CAST "UA", 2) != 0)
            continue;
        ++counts.elements[QString::fromUtf8(reinterpret_cast<const char*>(node->name))];
        for (xmlNodePtr part = node->children; part; part = part->next) {
            // Only the References child of a node is descended into. Its other children, such as
            // the display name or the value, hold no references.
            if (part->type != XML_ELEMENT_NODE || xmlStrcmp(part->name, BAD_CAST "References") != 0)
                continue;
            for (xmlNodePtr ref = part->children; ref; ref = ref->next) {
                if (ref->type != XML_ELEMENT_NODE)
                    continue;
                // xmlGetProp returns null when the attribute is absent. The schema's default for
                // IsForward is true, so a reference without the attribute counts as forward and
                // only the literal text false counts as inverse.
                xmlChar* isForward = xmlGetProp(ref, BAD_CAST "IsForward");
                if (isForward && xmlStrcmp(isForward, BAD_CAST "false") == 0)
                    ++counts.inverse;
                else
                    ++counts.forward;
                // xmlGetProp hands out a copy that the caller has to free. The call is also fine
                // for the null of an absent attribute.
                xmlFree(isForward);
            }
        }
    }
    xmlFreeDoc(doc);
    return counts;
}

// The point at which failedExportLeavesTheFolderAsItWas breaks the export. The values travel
// through the test table as int, which Qt's meta-type system knows already, so the enum needs no
// registration.
enum Failure { ImportFails, OneFileUnwritable, CancelledWhileWriting, DiskFull };
// The point at which cancelKeepsTheLastExport answers with Cancel. The first two come before an
// export has started, the last one while it is running.
enum CancelAt { AtFileDialog, AtOverwriteQuestion, AtProgress };

} // namespace

// The cases share one server, one session and the namespace count, set up in initTestCase, which
// Qt Test runs before the first case although it is declared further down. A case that changes
// shared state, such as pausing the server, lowering a process limit or setting an environment
// variable, has to put it back for the cases after it.
class XmlNodesetExportTest : public QObject
{
    Q_OBJECT

private slots:
    void namespaceFileNames_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        QTest::newRow("suffix") << "/tmp/a.xml" << 0 << "/tmp/a_0.xml";
        // The index goes in front of the first dot of the file name, not the last:
        // plant.nodeset.xml with index 2 is split into plant and .nodeset.xml and becomes
        // plant_2.nodeset.xml.
        QTest::newRow("complete suffix") << "/data/plant.nodeset.xml" << 2 << "/data/plant_2.nodeset.xml";
        QTest::newRow("no suffix") << "/data/plant" << 2 << "/data/plant_2";
        // Dots are looked for in the file name alone. If the whole path were searched, the index
        // 12 would land inside the folder name data.d.
        QTest::newRow("dot in folder") << "/data.d/plant" << 12 << "/data.d/plant_12";
        QTest::newRow("no folder") << "plant.xml" << 1 << "plant_1.xml";
    }
    void namespaceFileNames()
    {
        QFETCH(QString, chosen);
        QFETCH(int, index);
        QFETCH(QString, expected);
        QCOMPARE(qzenNamespaceFileName(chosen, index), expected);
    }

    // Two targets, both files present: the answers and which targets are left to write.
    void overwriteQuestions_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("goOn");
        // The namespace indexes expected among the two present files. The test itself adds the
        // third target, which has no file yet, to the rows that go on.
        QTest::addColumn<QList<int>>("written");
        QTest::newRow("yes to all asks once") << QList<int>{QMessageBox::YesToAll} << true << QList<int>{1, 2};
        QTest::newRow("yes, yes") << QList<int>{QMessageBox::Yes, QMessageBox::Yes} << true << QList<int>{1, 2};
        QTest::newRow("no skips one") << QList<int>{QMessageBox::No, QMessageBox::Yes} << true << QList<int>{2};
        QTest::newRow("cancel writes none") << QList<int>{QMessageBox::Cancel} << false << QList<int>{};
        // The Yes for the first file must not survive the later Cancel. The list of confirmed
        // targets has to come back empty, not with the one target already agreed to.
        QTest::newRow("cancel after yes writes none") << QList<int>{QMessageBox::Yes, QMessageBox::Cancel} << false
                                                       << QList<int>{};
    }
    // Feeds the scripted answers to qzenConfirmTargets and checks three things: whether it lets
    // the export go on, how many questions it asked, and which targets it kept in which order.
    void overwriteQuestions()
    {
        QFETCH(QList<int>, answers);
        QFETCH(bool, goOn);
        QFETCH(QList<int>, written);
        QTemporaryDir dir;
        QList<QzenExportTarget> targets;
        for (int ns : {1, 2}) {
            QzenExportTarget target;
            target.namespaceIndex = quint16(ns);
            target.fileName = qzenNamespaceFileName(dir.filePath(QStringLiteral("a.xml")), ns);
            QFile file(target.fileName);
            // Opening for writing creates an empty file, and the QFile closes it at the end of the
            // loop pass. Being present is enough here, the content plays no part.
            QVERIFY(file.open(QIODevice::WriteOnly));
            targets.append(target);
        }
        // A target without a file is never asked about.
        QzenExportTarget fresh;
        fresh.namespaceIndex = 3;
        fresh.fileName = qzenNamespaceFileName(dir.filePath(QStringLiteral("a.xml")), 3);
        targets.append(fresh);
        // The row with the answers No and Yes, for example, expects {2} and becomes {2, 3}. After
        // a Cancel the list stays empty, so the new file is not kept either.
        if (goOn)
            written.append(3);

        ScriptedQuestions questions;
        for (int answer : answers)
            questions.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("File Already Exists"));
        QList<QzenExportTarget> confirmed;
        QCOMPARE(qzenConfirmTargets(targets, &confirmed), goOn);
        QCOMPARE(questions.pending(), 0);
        // The number of questions has to equal the number of answers. With Yes to all this proves
        // that one question covered both present files, and with Cancel that no second question
        // followed.
        QCOMPARE(questions.asked().size(), answers.size());
        // The first question has to be about the first target and give its full path, so the order
        // of the questions follows the order of the targets.
        QVERIFY(questions.asked().first().text.startsWith(targets.first().fileName + " already exists."));
        QList<int> got;
        for (const QzenExportTarget& target : confirmed)
            got.append(target.namespaceIndex);
        QCOMPARE(got, written);
    }

    // Starts the shared server and connects the shared session. A failure here makes Qt Test skip
    // the cases, so they can use both pointers without checking them.
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        std::string error;
        m_server = TestServer::start({}, &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaClientSdk::UaSession>();
        const UaStatus status =
            kestrova::test::connectPlainSession(*m_session, m_server->endpointUrl(), "nodesetexport-test");
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
        // The number of namespaces is read from the server instead of being written down here, so
        // the row counts expected below follow the test server when it gains a namespace.
        m_namespaces = int(m_session->namespaceTable().length());
        // Several cases use namespace 1 directly, as a target, a list item or a result row, and
        // the case cancelled while writing needs a second file to be reached.
        QVERIFY(m_namespaces >= 2);
    }

    // Every namespace to its own file: each file valid, each row equal to a count of its file.
    void exportAll()
    {
        QTemporaryDir dir;
        QList<QzenExportTarget> targets;
        for (int ns = 0; ns < m_namespaces; ++ns)
            targets.append({quint16(ns), qzenNamespaceFileName(dir.filePath(QStringLiteral("a.xml")), ns)});
        const QzenExportOutcome outcome = runExport(true, targets);
        // The import is checked first because its error text explains the failure, while the row
        // count below would only show that results are missing.
        QVERIFY2(!outcome.importFailed, qPrintable(outcome.importError));
        QVERIFY(!outcome.cancelled);
        QCOMPARE(outcome.results.size(), m_namespaces);
        quint32 total = 0;
        for (int ns = 0; ns < m_namespaces; ++ns) {
            const QzenExportResult& row = outcome.results[ns];
            // The results come back in the order of the targets, so position and namespace index
            // agree here.
            QCOMPARE(row.namespaceIndex, quint16(ns));
            QVERIFY2(row.ok, qPrintable(row.error));
            // The expected name is put together by hand and not with qzenNamespaceFileName, which
            // already made the target. A wrong name from that function would otherwise agree with
            // itself.
            QCOMPARE(row.fileName, dir.filePath(QStringLiteral("a_%1.xml").arg(ns)));
            QString errors;
            QVERIFY2(validates(row.fileName, &errors), qPrintable(row.fileName + ": " + errors));
            const FileCounts file = countFile(row.fileName);
            const QzenNamespaceCounts& c = row.counts;
            QCOMPARE(c.objects, file.elements.value("UAObject"));
            QCOMPARE(c.variables, file.elements.value("UAVariable"));
            QCOMPARE(c.methods, file.elements.value("UAMethod"));
            QCOMPARE(c.objectTypes, file.elements.value("UAObjectType"));
            QCOMPARE(c.variableTypes, file.elements.value("UAVariableType"));
            QCOMPARE(c.referenceTypes, file.elements.value("UAReferenceType"));
            QCOMPARE(c.dataTypes, file.elements.value("UADataType"));
            QCOMPARE(c.views, file.elements.value("UAView"));
            // The total has to be the sum of the eight node classes. A node counted in the total
            // but in none of the classes, or the other way round, shows up here.
            QCOMPARE(c.nodes, c.objects + c.variables + c.methods + c.objectTypes + c.variableTypes + c.referenceTypes
                                  + c.dataTypes + c.views);
            QCOMPARE(c.forward, file.forward);
            QCOMPARE(c.inverse, file.inverse);
            total += c.nodes;
        }
        // Two empty sides would pass every comparison above, so these lower limits make sure that
        // something was exported at all.
        QVERIFY(outcome.results[0].counts.nodes > 100);
        QVERIFY(outcome.results[1].counts.nodes > 0);
        // Summed over the files, the written nodes have to match the imported ones. A node left
        // out of its file or written to two files would change the sum.
        QCOMPARE(total, outcome.importedNodes);
    }

    // A write that fails leaves the old file untouched and no stray file beside it.
    void failedWriteKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkdir(locked));
        const QString existing = locked + QStringLiteral("/old.xml");
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("previous content");
        }
        // Without write permission on the folder no file can be created or renamed in it, while
        // the owner can still list it and read old.xml.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        // The parent of this path is a regular file, so creating x.xml fails for any user, root
        // included. It is the target whose failure can be checked without a condition.
        const QString notAFolder = dir.filePath(QStringLiteral("plain")) + QStringLiteral("/x.xml");
        {
            QFile file(dir.filePath(QStringLiteral("plain")));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QzenExportOutcome outcome = runExport(false, {{1, existing}, {1, notAFolder}});
        // The permission comes back before the first check, since a failing check returns from the
        // test at once and the temporary folder could then not remove what is inside the locked
        // one.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(!outcome.importFailed, qPrintable(outcome.importError));
        QCOMPARE(outcome.results.size(), 2);
        // Root can write in spite of the permission bits, so for that user the first target may
        // succeed and the checks of its failure and of the old content are left out.
        const bool root = QFileInfo(locked).isWritable() && ::geteuid() == 0;
        if (!root)
            QVERIFY(!outcome.results[0].ok);
        QVERIFY(!outcome.results[1].ok);
        QVERIFY(!outcome.results[1].error.isEmpty());
        QFile file(existing);
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (!root)
            QCOMPARE(file.readAll(), QByteArray("previous content"));
        // Hidden files are listed too, so a temporary file left beside old.xml would make the
        // count 2.
        QCOMPARE(QDir(locked).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // An export that fails or is cancelled at any step leaves the folder byte for byte as it was:
    // the files of all namespaces are replaced together or not at all.

    void failedExportLeavesTheFolderAsItWas_data()
    {
        QTest::addColumn<int>("failure");
        QTest::newRow("the import fails (no connection)") << int(ImportFails);
        QTest::newRow("the last file cannot be written") << int(OneFileUnwritable);
        QTest::newRow("cancelled while the files are written") << int(CancelledWhileWriting);
        QTest::newRow("the disk is full") << int(DiskFull);
    }

    // Fills the folder with one known file per namespace, takes a snapshot, lets an export fail in
    // the chosen way and compares the folder with the snapshot. Afterwards it checks that the
    // outcome reports the failure in the form that belongs to it.
    void failedExportLeavesTheFolderAsItWas()
    {
        QFETCH(int, failure);
        QTemporaryDir dir;
        QList<QzenExportTarget> targets;
        for (int ns = 0; ns < m_namespaces; ++ns) {
            targets.append({quint16(ns), qzenNamespaceFileName(dir.filePath(QStringLiteral("a.xml")), ns)});
            QFile file(targets.last().fileName);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The content carries the namespace index, so files swapped with one another would be
            // noticed as well as files overwritten.
            file.write("previous content " + QByteArray::number(ns));
        }
        // The last target is the one that is broken, so the files before it can be written without
        // trouble. Their old content has to survive all the same.
        if (failure == OneFileUnwritable) {
            // A folder with content in the last file's place cannot be replaced.
            QVERIFY(QFile::remove(targets.last().fileName));
            QVERIFY(QDir().mkpath(targets.last().fileName + QStringLiteral("/kept")));
        }
        // Maps each name in the folder to its content, hidden entries included, so a left-over
        // temporary file shows up as an extra key. A folder is represented by a fixed marker,
        // since it has no bytes to compare.
        const auto snapshot = [&dir] {
            QMap<QString, QByteArray> entries;
            for (const QFileInfo& info : QDir(dir.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
                QFile file(info.filePath());
                entries.insert(info.fileName(), info.isDir() ? QByteArray("<folder>") : file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
            }
            return entries;
        };
        const QMap<QString, QByteArray> before = snapshot();

        // The run is created outside the worker's function because the progress callback calls
        // cancel() on the same object.
        QzenXmlNodesetExportRun run{QzenExportLimits()};
        UaClientSdk::UaSession unconnected;
        UaClientSdk::UaSession& session = failure == ImportFails ? unconnected : *m_session;
        int writing = 0;
        // No file of this process may grow beyond 4 KB: every write of a document fails as on a full disk.
        struct rlimit fileSize {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &fileSize), 0);
        // A copy taken before the limit is lowered. It is set again after the run in all four
        // cases, and changes nothing in the three that never lowered it.
        const struct rlimit unlimited = fileSize;
        if (failure == DiskFull) {
            // Growing a file past the limit raises SIGXFSZ, which ends the process by default.
            // With the signal ignored the write call returns an error instead, and the exporter
            // has to deal with that.
            std::signal(SIGXFSZ, SIG_IGN);
            // Only the soft limit is lowered. The hard limit stays, because a process without
            // privileges could not raise it again afterwards.
            fileSize.rlim_cur = 4096;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &fileSize), 0);
        }
        auto future = std::async(std::launch::async, [&] {
            // The counter moves only in the cancel case, as the conditions are tested from left to
            // right. The first text starting with Writing makes it 1 and the run goes on, the
            // second makes it 2 and cancels.
            return run.run(session, false, targets, [&](const QString& text, int) {
                // The second file is being made: the first one is done.
                if (failure == CancelledWhileWriting && text.startsWith(QStringLiteral("Writing")) && ++writing == 2)
                    run.cancel();
            });
        });
        const QzenExportOutcome outcome = future.get();
        // The limit is lifted as soon as the worker is done and before the folder is compared, so
        // that it does not reach into the checks or the cases that follow.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        QCOMPARE(snapshot(), before);
        switch (failure) {
        case ImportFails:
            QVERIFY(outcome.importFailed);
            break;
        case OneFileUnwritable:
        case DiskFull:
            // One bad file fails the whole set: there is still a row for each target, and each of
            // them has to carry an error, also those whose own file could have been written.
            QCOMPARE(outcome.results.size(), m_namespaces);
            for (const QzenExportResult& result : outcome.results)
                QVERIFY2(!result.ok && !result.error.isEmpty(), qPrintable(result.fileName));
            break;
        case CancelledWhileWriting:
            QVERIFY(outcome.cancelled);
            // A cancelled run reports no rows, not even for the first file, which had been made by
            // then.
            QVERIFY(outcome.results.isEmpty());
            break;
        }
    }

    // The files are made where the user chose, not in the temporary folder: a temporary folder that
    // cannot take a file (full, or as here, one whose names would be too long) does not fail an
    // export to a folder with room.
    void exportNeedsNoTemporaryFolder()
    {
        // This folder is created before TMPDIR is changed, so it lies in the usual place and can
        // take the exported file.
        QTemporaryDir dir;
        QString deep = dir.path();
        // Builds a path of 4060 or 4061 characters from names of at most 200, as a single name may
        // not exceed 255. From 3700 characters, a slash and 200 letters give 3901, then a slash
        // and 159 letters give 4061. That is still under the Linux path limit of 4096, but leaves
        // little room for a name below it.
        while (deep.size() < 4060)
            deep += QLatin1Char('/') + QString(qMin(200, 4060 - deep.size()), QLatin1Char('d'));
        QVERIFY(QDir().mkpath(deep));
        const QByteArray previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(deep));
        // Confirms the set-up: if a temporary folder could still be made here, the export below
        // would prove nothing.
        QVERIFY(!QTemporaryDir().isValid());
        const QzenExportOutcome outcome = runExport(false, {{1, dir.filePath(QStringLiteral("b.xml"))}});
        // The variable is put back right after the export, ahead of the checks that could leave
        // the test early.
        qputenv("TMPDIR", previous);
        QVERIFY2(!outcome.importFailed, qPrintable(outcome.importError));
        QCOMPARE(outcome.results.size(), 1);
        QVERIFY2(outcome.results[0].ok, qPrintable(outcome.results[0].error));
        QString errors;
        QVERIFY2(validates(dir.filePath(QStringLiteral("b.xml")), &errors), qPrintable(errors));
    }

    // Cancelled before the import finishes: nothing is written.
    void cancelWritesNothing()
    {
        QTemporaryDir dir;
        QzenExportLimits limits;
        // With one node per browse call the import needs a large number of round trips, which
        // gives the cancel below time to arrive while it is running.
        limits.maxNodesPerBrowse = 1;
        QzenXmlNodesetExportRun run(limits);
        const QString target = dir.filePath(QStringLiteral("c.xml"));
        // Holds this thread back until the first progress report, so the cancel reaches a run that
        // has really begun and not one still waiting for its thread.
        std::promise<void> started;
        // Progress is reported more than once, but a promise can be fulfilled only once and throws
        // on a second attempt. The flag lets the first report through and ignores the others.
        auto once = std::make_shared<std::once_flag>();
        auto future = std::async(std::launch::async, [&] {
            return run.run(*m_session, true, {{0, target}}, [&](const QString&, int) {
                std::call_once(*once, [&] { started.set_value(); });
            });
        });
        started.get_future().wait();
        run.cancel();
        const QzenExportOutcome outcome = future.get();
        QVERIFY(outcome.cancelled);
        QVERIFY(outcome.results.isEmpty());
        QVERIFY(!QFile::exists(target));
    }

    // Start-up settings: defaults when none are stored, 0 for a stored text that is no unsigned number.
    void pluginSettings()
    {
        kestrova::test::ExportApp app;
        // Both values are stored before initialize, as they would be found at start-up. One is no
        // number at all and the other is negative, so neither can be read as unsigned.
        app.m_settings.insert("XmlNodesetExportPlugin.Read.MaxNodes", "many");
        app.m_settings.insert("XmlNodesetExportPlugin.Browse.MaxStartingNodes", "-3");
        QzenXmlNodesetExportPlugin plugin;
        plugin.initialize(&app);
        QCOMPARE(app.m_settings.value("XmlNodesetExportPlugin.Read.MaxNodes").toUInt(), 0u);
        QCOMPARE(app.m_settings.value("XmlNodesetExportPlugin.Browse.MaxStartingNodes").toUInt(), 0u);
        // Nothing was stored for these two, so the values come from the defaults that initialize
        // registers.
        QCOMPARE(app.m_settings.value("XmlNodesetExportPlugin.Browse.MaxReferencesToReturn").toUInt(), 200u);
        QCOMPARE(app.m_settings.value("XmlNodesetExportPlugin.MaxTotalNodes").toUInt(), 100000u);
        QCOMPARE(app.m_ranges.value("XmlNodesetExportPlugin.MaxTotalNodes"), qMakePair(10000.0, 500000.0));
        // The plug-in answers a document name it does not know with a null widget and an empty
        // description, not with its own document.
        QVERIFY(!plugin.createDocument("Other View", nullptr));
        QVERIFY(plugin.documentDescription("Other View").isEmpty());
    }

    // A document closed while an earlier one handles a server's removal (its running export ends
    // there) gets no call; the documents after it still do.
    void documentClosedDuringRemoval()
    {
        kestrova::test::ExportDocument fixture(m_session.get());
        QzenXmlNodesetExportWidget* first = fixture.document;
        // The widget has no parent, and the QPointer turns null when it is deleted. That lets the
        // handler delete it and the check afterwards see that it is gone.
        QPointer<QWidget> closedWidget(fixture.plugin.createDocument(QStringLiteral("XML Nodeset Export View"), nullptr));
        std::unique_ptr<QWidget> last(fixture.plugin.createDocument(QStringLiteral("XML Nodeset Export View"), nullptr));
        auto* lastServers = last->findChild<QComboBox*>("comboBox_serverName");
        QCOMPARE(lastServers->count(), 1);
        QTemporaryDir dir;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath("a.xml")});
        first->findChild<QPushButton*>("pushButton_export")->click();
        QVERIFY(first->isExporting());
        // Sender and receiver live on this thread, so the slot runs inside the signal. The second
        // document is therefore deleted while the plug-in is still going through its documents in
        // serverRemoved.
        connect(first, &QzenXmlNodesetExportWidget::exportFinished, first,
                [&closedWidget] { delete closedWidget.data(); });
        fixture.plugin.serverRemoved(1);
        QVERIFY(closedWidget.isNull());
        QVERIFY(!first->isExporting());
        // The last document has lost its server entry, which shows that the plug-in went on past
        // the deleted one.
        QCOMPARE(lastServers->count(), 0);
        QCOMPARE(questions.pending(), 0);
    }

    // The document: Export all writes one file per namespace on its worker under a progress
    // dialog; a single selected namespace goes to the chosen name unchanged.
    void documentExports()
    {
        kestrova::test::ExportDocument fixture(m_session.get());
        QzenXmlNodesetExportWidget* document = fixture.document;
        QVERIFY(document);
        auto* list = document->findChild<QListWidget*>("listWidget_namespaces");
        auto* table = document->findChild<QTableWidget*>("tableWidget_result");
        auto* exportButton = document->findChild<QPushButton*>("pushButton_export");
        QCOMPARE(list->count(), m_namespaces);

        QTemporaryDir dir;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath("a.xml")});
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);
        exportButton->click();
        // The click returns while the export is still running, since the work is done on another
        // thread. The result arrives only once wait() runs the event loop.
        QVERIFY(document->isExporting());
        QVERIFY(document->findChild<QProgressDialog*>("exportProgress"));
        QVERIFY(finished.wait(45000));
        QCOMPARE(table->rowCount(), m_namespaces);
        for (int ns = 0; ns < m_namespaces; ++ns) {
            // Column 0 holds the namespace index and column 12 the file name. Column 1 holds the
            // node count of a successful export, and the text of the failure otherwise.
            QCOMPARE(table->item(ns, 0)->text(), QString::number(ns));
            QCOMPARE(table->item(ns, 12)->text(), dir.filePath(QStringLiteral("a_%1.xml").arg(ns)));
            QVERIFY(QFile::exists(table->item(ns, 12)->text()));
            QVERIFY(table->item(ns, 1)->text().toUInt() > 0);
        }
        // Values a UANodeSet file has no form for (the server's DiagnosticInfo, XmlElement and matrix
        // variables) are told as a warning naming the file they are missing from.
        QString serverFile;
        // The position of an entry in the list is its namespace index. The server's own namespace
        // is found by its URI, so the test does not depend on where the server places it.
        for (int ns = 0; ns < m_namespaces; ++ns)
            if (list->item(ns)->text().endsWith(QStringLiteral(": urn:kestrova:testserver")))
                serverFile = dir.filePath(QStringLiteral("a_%1.xml").arg(ns));
        QVERIFY(!serverFile.isEmpty());
        QStringList leftOut;
        for (const auto& line : fixture.app.lines())
            if (line.text.contains(QStringLiteral("left out of")))
                leftOut << line.text;
        // Comparing the whole list also proves that there is just one such line: the five values
        // are summed up for their file instead of being reported one by one.
        QCOMPARE(leftOut, QStringList{QStringLiteral("Values of namespace 'urn:kestrova:testserver' without a form in a "
                                                     "UANodeSet file, left out of '%1': 5").arg(serverFile)});

        // Selected mode: nothing checked disables Export, one checked namespace enables it.
        document->findChild<QRadioButton*>("radioButton_exportSelected")->setChecked(true);
        QVERIFY(!exportButton->isEnabled());
        list->item(1)->setCheckState(Qt::Checked);
        QVERIFY(exportButton->isEnabled());
        // A single checked namespace gets no index in its name. The file has to be
        // single.nodeset.xml and not single_1.nodeset.xml.
        const QString exact = dir.filePath("single.nodeset.xml");
        questions.answerFiles(QzenQuestions::SaveFile, {exact});
        exportButton->click();
        QVERIFY(finished.wait(45000));
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 12)->text(), exact);
        QVERIFY(QFile::exists(exact));
        QCOMPARE(questions.pending(), 0);

        // The file dialog confirms an overwrite only of the one file it names: a.xml is never written.
        QList<int> options;
        for (const ScriptedQuestions::Asked& asked : questions.asked())
            if (asked.kind == QzenQuestions::SaveFile)
                options << int(asked.options);
        QCOMPARE(options, (QList<int>{int(QFileDialog::DontConfirmOverwrite), 0}));

        // A file that cannot be written: a red "Export failed" and its file name under "Filename".
        const QString unwritable = dir.filePath("missing/single.xml");
        questions.answerFiles(QzenQuestions::SaveFile, {unwritable});
        exportButton->click();
        QVERIFY(finished.wait(45000));
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Export failed"));
        QCOMPARE(table->item(0, 1)->foreground().color(), QColor(QStringLiteral("red")));
        // The count columns have no item at all after a failed write. A failed import differs
        // here, as it puts its error text into column 2.
        QVERIFY(!table->item(0, 2));
        QCOMPARE(table->item(0, 12)->text(), unwritable);
    }

    // Check All and Uncheck All change every namespace's check and Export follows them in the
    // selected mode; the buttons and the list are usable only there.
    void checkButtons()
    {
        kestrova::test::ExportDocument fixture(m_session.get());
        QzenXmlNodesetExportWidget* document = fixture.document;
        auto* list = document->findChild<QListWidget*>("listWidget_namespaces");
        auto* exportButton = document->findChild<QPushButton*>("pushButton_export");
        auto* checkAll = document->findChild<QPushButton*>("pushButton_checkAll");
        auto* uncheckAll = document->findChild<QPushButton*>("pushButton_uncheckAll");
        // A new document starts in the mode that exports everything, where the checks have no
        // effect, so the list and both buttons are off.
        QVERIFY(!checkAll->isEnabled() && !uncheckAll->isEnabled() && !list->isEnabled());
        document->findChild<QRadioButton*>("radioButton_exportSelected")->setChecked(true);
        QVERIFY(checkAll->isEnabled() && uncheckAll->isEnabled() && list->isEnabled());
        const auto checkedCount = [list] {
            int count = 0;
            for (int i = 0; i < list->count(); ++i)
                count += list->item(i)->checkState() == Qt::Checked ? 1 : 0;
            return count;
        };
        QVERIFY(!exportButton->isEnabled());
        checkAll->click();
        QCOMPARE(checkedCount(), m_namespaces);
        QVERIFY(exportButton->isEnabled());
        uncheckAll->click();
        QCOMPARE(checkedCount(), 0);
        QVERIFY(!exportButton->isEnabled());
        // Back in the other mode Export is available although no namespace is checked any more.
        document->findChild<QRadioButton*>("radioButton_exportAll")->setChecked(true);
        QVERIFY(exportButton->isEnabled());
    }

    // An import cut short by the total limit warns with the limit, then writes what was imported.
    void incompleteImportWarnsAndWrites()
    {
        // A limit of 50 lies below the range the plug-in registers (10000 to 500000). It takes
        // effect because the fixture puts it straight into the stored settings after initialize.
        kestrova::test::ExportDocument fixture(m_session.get(), {{"XmlNodesetExportPlugin.MaxTotalNodes", 50u}});
        QzenXmlNodesetExportWidget* document = fixture.document;
        auto* table = document->findChild<QTableWidget*>("tableWidget_result");
        QTemporaryDir dir;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath("a.xml")});
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Incomplete import from server"));
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);
        document->findChild<QPushButton*>("pushButton_export")->click();
        QVERIFY(finished.wait(45000));
        QCOMPARE(questions.pending(), 0);
        QVERIFY2(questions.asked().last().text.contains(QStringLiteral("configured maximum (50)")),
                 qPrintable(questions.asked().last().text));
        // A row and a file are expected for each namespace, including one of which no node was
        // reached before the limit.
        QCOMPARE(table->rowCount(), m_namespaces);
        quint32 nodes = 0;
        for (int ns = 0; ns < m_namespaces; ++ns) {
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("a_%1.xml").arg(ns))));
            nodes += table->item(ns, 1)->text().toUInt();
        }
        // The rows have to add up to exactly the limit: the import neither goes past 50 nodes nor
        // loses some of them on the way to the files.
        QCOMPARE(nodes, 50u);
    }

    // A Cancel in the file dialog, at the first overwrite question or in the progress dialog: the
    // rows of the last export, the remembered folder and the files stay as they were.
    void cancelKeepsTheLastExport_data()
    {
        QTest::addColumn<int>("at");
        QTest::newRow("file dialog") << int(AtFileDialog);
        QTest::newRow("overwrite question") << int(AtOverwriteQuestion);
        QTest::newRow("progress dialog") << int(AtProgress);
    }
    // A complete export into the first folder provides the rows and the remembered path to
    // preserve. The second export goes to another folder and is cancelled, so anything it changes
    // too early can be told apart from the first.
    void cancelKeepsTheLastExport()
    {
        QFETCH(int, at);
        kestrova::test::ExportDocument fixture(m_session.get());
        QzenXmlNodesetExportWidget* document = fixture.document;
        auto* table = document->findChild<QTableWidget*>("tableWidget_result");
        auto* exportButton = document->findChild<QPushButton*>("pushButton_export");
        QTemporaryDir first;
        QTemporaryDir second;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {first.filePath("a.xml")});
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);
        exportButton->click();
        QVERIFY(finished.wait(45000));
        QCOMPARE(table->rowCount(), m_namespaces);
        // A cell without an item is recorded as an empty string, so the texts keep their positions
        // and a cell that gains or loses its content is noticed.
        const auto rows = [table] {
            QStringList texts;
            for (int row = 0; row < table->rowCount(); ++row)
                for (int column = 0; column < table->columnCount(); ++column)
                    texts << (table->item(row, column) ? table->item(row, column)->text() : QString());
            return texts;
        };
        const QStringList before = rows();
        // The settings object is created anew on each call, so the value is looked up again and
        // not remembered from the first check.
        const auto lastSavePath = [] {
            QzenSettings settings;
            settings.beginGroup(QStringLiteral("XmlNodesetExportDocument"));
            return settings.value(QStringLiteral("LastSavePath")).toString();
        };
        QCOMPARE(lastSavePath(), QFileInfo(first.path()).absoluteFilePath());

        // Only the file of namespace 0 exists in the second folder, so exactly one overwrite
        // question is due, and one scripted answer is enough.
        const QString present = qzenNamespaceFileName(second.filePath("b.xml"), 0);
        {
            QFile file(present);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("previous content");
        }
        if (at == AtFileDialog) {
            // An empty list of files stands for a file dialog that was closed with Cancel.
            questions.answerFiles(QzenQuestions::SaveFile, {});
        } else {
            questions.answerFiles(QzenQuestions::SaveFile, {second.filePath("b.xml")});
            // To reach the progress dialog the overwrite question has to be agreed to. In the
            // remaining case the Cancel is the answer to that question.
            questions.answerMessage(at == AtProgress ? QMessageBox::YesToAll : QMessageBox::Cancel,
                                    QStringLiteral("File Already Exists"));
        }
        if (at == AtProgress) {
            // The server holds its answers until the Cancel is in, so the export cannot end first.
            m_server->pause();
            exportButton->click();
            // the last export's dialog may still wait for its deletion: this export's is the newest
            const auto dialogs = document->findChildren<QProgressDialog*>("exportProgress");
            QPushButton* cancel = dialogs.isEmpty() ? nullptr : dialogs.last()->findChild<QPushButton*>();
            // A missing button is only passed over here and checked after resume(). A check at
            // this place could leave the test with the shared server still paused, and the cases
            // after it would hang.
            if (cancel)
                cancel->click();
            m_server->resume();
            QVERIFY(cancel);
            QVERIFY(finished.wait(45000));
        } else {
            // In these two cases the Cancel falls inside the click, so no export is under way
            // afterwards and there is no signal to wait for.
            exportButton->click();
        }
        QVERIFY(!document->isExporting());
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(rows(), before);
        // In the progress case the second folder had been chosen and confirmed, yet the first is
        // still the remembered one. The choice must not be stored before the export has completed.
        QCOMPARE(lastSavePath(), QFileInfo(first.path()).absoluteFilePath());
        QCOMPARE(QDir(second.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(present).fileName()});
        QFile file(present);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("previous content"));
        // The first export accounts for one signal. A cancel in the progress dialog adds a second
        // one, while a cancel before the start emits none.
        QCOMPARE(finished.count(), at == AtProgress ? 2 : 1);
    }

    // Statuses of the server while an export runs (its session dropped and came back), each with
    // another click on Export: one export, which ends with its rows; the namespaces listed once.
    void statusWhileExporting_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("connected twice") << QList<int>{QzenConnected, QzenConnected};
        QTest::newRow("interrupted and back") << QList<int>{QzenConnectionInterrupted, QzenConnected};
    }
    void statusWhileExporting()
    {
        QFETCH(QList<int>, statuses);
        kestrova::test::ExportDocument fixture(m_session.get());
        QzenXmlNodesetExportWidget* document = fixture.document;
        QVERIFY(document);
        auto* list = document->findChild<QListWidget*>("listWidget_namespaces");
        auto* table = document->findChild<QTableWidget*>("tableWidget_result");
        auto* exportButton = document->findChild<QPushButton*>("pushButton_export");
        QTemporaryDir dir;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath("a.xml")});
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);
        exportButton->click();
        QVERIFY(document->isExporting());
        for (int status : statuses) {
            // The status is delivered directly to the document while the worker is busy. The
            // shared session itself stays connected, so the export can run to its end.
            document->sessionStatusChanged(1, QzenConnectionStatus(status), NamespaceMap());
            exportButton->click();
        }
        QVERIFY(finished.wait(45000));
        QCOMPARE(finished.count(), 1);
        QVERIFY(!document->isExporting());
        QCOMPARE(table->rowCount(), m_namespaces);
        // Handling a reconnect by adding the namespaces again would double this count.
        QCOMPARE(list->count(), m_namespaces);
        // One question in total means that the extra clicks did not even get as far as the file
        // dialog.
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(questions.pending(), 0);
    }

    // The export mode and the check buttons changed while an export runs: Export stays off until
    // the run ends, then follows the choice again.
    void exportStaysOffWhileExporting()
    {
        kestrova::test::ExportDocument fixture(m_session.get());
        QzenXmlNodesetExportWidget* document = fixture.document;
        QVERIFY(document);
        auto* exportButton = document->findChild<QPushButton*>("pushButton_export");
        auto* selected = document->findChild<QRadioButton*>("radioButton_exportSelected");
        auto* all = document->findChild<QRadioButton*>("radioButton_exportAll");
        auto* checkAll = document->findChild<QPushButton*>("pushButton_checkAll");
        QTemporaryDir dir;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath("a.xml")});
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);
        exportButton->click();
        QVERIFY(document->isExporting());
        QVERIFY(!exportButton->isEnabled());
        selected->setChecked(true);
        // With the selected mode on and everything checked, Export would be enabled if no export
        // were running. The running export has to take precedence over that rule.
        checkAll->click();
        QVERIFY(!exportButton->isEnabled());
        all->setChecked(true);
        QVERIFY(!exportButton->isEnabled());
        QVERIFY(finished.wait(45000));
        // The mode was set back to all during the run, and that mode alone is enough to enable
        // Export at the end.
        QVERIFY(exportButton->isEnabled());
        QCOMPARE(questions.pending(), 0);
    }

    // Another server chosen while an export runs (its progress dialog is modeless): the choice waits
    // for the export's end, so its rows and log lines stay with the server they came from.
    void serverChoiceHeldDuringExport()
    {
        kestrova::test::ExportDocument fixture(m_session.get());
        QzenXmlNodesetExportWidget* document = fixture.document;
        fixture.app.addServer(2, QStringLiteral("Second Server"));
        // Makes the second server a selectable entry. The application double has no session for id
        // 2, which does not matter, as no export from it is started.
        document->sessionStatusChanged(2, QzenConnected, NamespaceMap());
        auto* servers = document->findChild<QComboBox*>("comboBox_serverName");
        auto* list = document->findChild<QListWidget*>("listWidget_namespaces");
        auto* table = document->findChild<QTableWidget*>("tableWidget_result");
        QCOMPARE(servers->count(), 2);
        QTemporaryDir dir;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath("a.xml")});
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);
        document->findChild<QPushButton*>("pushButton_export")->click();
        QVERIFY(document->isExporting());
        QVERIFY(!servers->isEnabled());
        // A disabled combo box can still be changed from code, so the choice is tried both through
        // the box and through the document's own method. Both have to leave server 1 selected.
        servers->setCurrentIndex(servers->findData(2u));
        document->currentServerChanged(2);
        QCOMPARE(document->currentServerId(), 1u);
        QCOMPARE(servers->currentData().toUInt(), 1u);
        QVERIFY(finished.wait(45000));
        QVERIFY(servers->isEnabled());
        QCOMPARE(document->currentServerId(), 1u);
        QCOMPARE(list->count(), m_namespaces);
        QCOMPARE(table->rowCount(), m_namespaces);
        for (const auto& line : fixture.app.lines())
            QVERIFY2(line.projectServerId == 1, qPrintable(line.text));
        // Once it ended, the choice is the user's again.
        servers->setCurrentIndex(servers->findData(2u));
        QCOMPARE(document->currentServerId(), 2u);
        // Changing the server clears the table, as its rows belong to the server that was
        // exported.
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(questions.pending(), 0);
    }

    // A failed import logs its status and the importer's text as two lines and shows the text in a
    // red row; no file is written.
    void documentImportFailure()
    {
        // Declared before the fixture and therefore destroyed after it, so the document does not
        // outlive the session it holds.
        UaClientSdk::UaSession unconnected;
        kestrova::test::ExportDocument fixture(&unconnected);
        QzenXmlNodesetExportWidget* document = fixture.document;
        QVERIFY(document);
        QTemporaryDir dir;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath("a.xml")});
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);
        document->findChild<QPushButton*>("pushButton_export")->click();
        QVERIFY(finished.wait(45000));
        QStringList errors;
        for (const auto& line : fixture.app.lines())
            if (line.level == 100)
                errors << line.text;
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors.at(0).startsWith("Importing selected namespaces returned Bad"), qPrintable(errors.at(0)));
        QVERIFY2(errors.at(1).startsWith("Additional information: "), qPrintable(errors.at(1)));
        // The text after the prefix is the importer's message. It is compared with the red row
        // below, so the log and the table have to show the same words.
        const QString detail = errors.at(1).mid(int(qstrlen("Additional information: ")));
        QVERIFY(!detail.isEmpty());
        auto* table = document->findChild<QTableWidget*>("tableWidget_result");
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Import failed"));
        QCOMPARE(table->item(0, 2)->text(), detail);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // Cancel in the progress dialog stops the import: no file, no row, Export usable again. Once
    // the last server has left the project, Export does nothing.
    void documentCancelAndServerRemoved()
    {
        // One starting node per browse call stretches the import, so that the Cancel finds it
        // still running.
        kestrova::test::ExportDocument fixture(m_session.get(), {{"XmlNodesetExportPlugin.Browse.MaxStartingNodes", 1u}});
        QzenXmlNodesetExportWidget* document = fixture.document;
        auto* table = document->findChild<QTableWidget*>("tableWidget_result");
        auto* exportButton = document->findChild<QPushButton*>("pushButton_export");
        QTemporaryDir dir;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath("a.xml")});
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);
        exportButton->click();
        auto* progress = document->findChild<QProgressDialog*>("exportProgress");
        QVERIFY(progress);
        QPushButton* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel);
        cancel->click();
        QVERIFY(finished.wait(45000));
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(exportButton->isEnabled());
        QVERIFY(!document->isExporting());

        fixture.plugin.serverRemoved(1);
        // This id means that no server is selected.
        QCOMPARE(document->currentServerId(), 0xFFFFFFFFu);
        // No file answer is scripted for this click, so it has to end before the file dialog is
        // reached.
        exportButton->click();
        QVERIFY(!document->isExporting());
        QCOMPARE(questions.pending(), 0);
    }

    // Qt Test calls this even when initTestCase failed, hence the check for a session. The session
    // is closed and released before the server, as its disconnect is a call to that server.
    void cleanupTestCase()
    {
        if (m_session) {
            UaClientSdk::ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_server.reset();
    }

private:
    // The export on a worker thread, as the document runs it.
    QzenExportOutcome runExport(bool all, const QList<QzenExportTarget>& targets)
    {
        // Starts the run with the default limits and without a progress callback, and blocks until
        // it has ended. The references captured by the worker's function therefore stay valid for
        // as long as it uses them.
        QzenXmlNodesetExportRun run{QzenExportLimits()};
        auto future = std::async(std::launch::async, [&] { return run.run(*m_session, all, targets, {}); });
        return future.get();
    }

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
    // Stays 0 until initTestCase has read the namespace table of the connected session.
    int m_namespaces = 0;
};

KESTROVA_GUI_TEST_MAIN(XmlNodesetExportTest)
#include "xmlnodesetexport_test.moc"
