// The help viewer over our own manual (offline), the update question, the about box and the custom
// node dialog.
#include "guitest.h"
#include "scriptedquestions.h"
#include "testappinterface.h"

#include "shell/dialoggeometry_p.h"
#include "shell/qzencustomnodeiddialog.h"
#include "shell/qzenhelpviewer.h"
#include "shell/qzenupdatedialog.h"
#include "shell/qzenversiondialog.h"

#include <app/qzenusersettings.h>
#include <uawidgets/qzenbasewidget.h>
#include <uawidgets/qzenwidgetnodeid.h>
#include <uabase/uastring.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEngine>
#include <QHelpContentWidget>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractSpinBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWebFrame>
#include <QtTest>

#include <memory>

#include <opcua_platform.h>
#include <opcua_proxystub.h>
#include "testpaths.h"

namespace {

const QString ManualRoot = QStringLiteral("qthelp://org.kestrova.manual/doc/");

// A writable copy of the manual the build made, so the engine's set-up never touches the build tree.
struct Manual {
    QTemporaryDir dir;
    QString file;
    std::unique_ptr<QHelpEngine> engine;
    Manual()
    {
        file = dir.filePath(QStringLiteral("kestrova.qhc"));
        // The collection names its documentation file relative to itself.
        QFile::copy(QString::fromStdString(KESTROVA_BINARY_DIR + "/app/kestrova.qhc"), file);
        QDir(dir.path()).mkdir(QStringLiteral("help"));
        QFile::copy(QFileInfo(QString::fromStdString(KESTROVA_BINARY_DIR + "/app/kestrova.qhc")).absolutePath() + QStringLiteral("/help/kestrova.qch"),
            dir.filePath(QStringLiteral("help/kestrova.qch")));
        engine = std::make_unique<QHelpEngine>(file);
        engine->setupData();
    }
};

struct MapSettings : QzenSettingsStore {
    QMap<QString, QVariant> values;
    QVariant value(const QString& key, const QVariant& defaultValue) const override
    {
        return values.value(key, defaultValue);
    }
    void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
};

// A dialog of the geometry base whose content would like more room than it needs.
class RoomyDialog : public QzenBaseWidget<QDialog>
{
public:
    RoomyDialog()
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QTextEdit(this));
        setObjectName(QStringLiteral("RoomyDialog"));
        restoreWindowGeometry();
    }
};

} // namespace

class ShellTest : public QObject
{
    Q_OBJECT
private slots:
    // The application's settings store starts empty in each function and row: a case never reads
    // what an earlier one saved.
    void settingsStoreStartsEmpty_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("first") << QStringLiteral("first");
        QTest::newRow("second") << QStringLiteral("second");
    }
    void settingsStoreStartsEmpty()
    {
        QFETCH(QString, key);
        QzenSettings settings;
        QCOMPARE(settings.allKeys(), QStringList());
        settings.setValue(QStringLiteral("Case/") + key, true);
        QVERIFY(settings.sync());
        QVERIFY(QFileInfo::exists(settings.fileName()));
        QVERIFY(settings.fileName().startsWith(QDir::homePath()));
    }

    void contentTypes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        QTest::newRow("html") << "/doc/index.html" << "text/html";
        QTest::newRow("upper case HTML") << "/doc/INDEX.HTML" << "text/html";
        QTest::newRow("htm") << "/a.Htm" << "text/html";
        QTest::newRow("png") << "/i/x.png" << "image/png";
        QTest::newRow("svgz") << "/i/x.svgz" << "image/svg+xml";
        QTest::newRow("js") << "/s.js" << "application/x-javascript";
        QTest::newRow("wmlc") << "/w.wmlc" << "application/vnd.wap.wmlc";
        // The rest of the table, row by row.
        for (const auto& row : std::initializer_list<std::pair<const char*, const char*>>{
                 {"bmp", "image/bmp"},
                 {"css", "text/css"},
                 {"gif", "image/gif"},
                 {"ico", "image/x-icon"},
                 {"jpeg", "image/jpeg"},
                 {"jpg", "image/jpeg"},
                 {"mng", "video/x-mng"},
                 {"pbm", "image/x-portable-bitmap"},
                 {"pgm", "image/x-portable-graymap"},
                 {"pdf", "application/pdf"},
                 {"ppm", "image/x-portable-pixmap"},
                 {"rss", "application/rss+xml"},
                 {"svg", "image/svg+xml"},
                 {"text", "text/plain"},
                 {"txt", "text/plain"},
                 {"tif", "image/tiff"},
                 {"tiff", "image/tiff"},
                 {"xbm", "image/x-xbitmap"},
                 {"xml", "text/xml"},
                 {"xpm", "image/x-xpm"},
                 {"xsl", "text/xsl"},
                 {"xhtml", "application/xhtml+xml"},
                 {"wml", "text/vnd.wap.wml"},
             })
            QTest::newRow(row.first) << QStringLiteral("/f.%1").arg(QLatin1String(row.first)) << QString::fromLatin1(row.second);
        QTest::newRow("dot in folder only") << "/a.b/readme" << "application/octet-stream";
        QTest::newRow("no dot") << "/readme" << "application/octet-stream";
        QTest::newRow("unknown") << "/x.docx" << "application/octet-stream";
    }
    void contentTypes()
    {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QCOMPARE(HelpNetworkAccessManager::contentType(path), type);
    }

    void repliesComeFromTheCollection_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("found");
        QTest::newRow("page") << ManualRoot + "index.html" << "text/html" << true;
        QTest::newRow("style") << ManualRoot + "manual.css" << "text/css" << true;
        QTest::newRow("image") << ManualRoot + "images/kestrel.png" << "image/png" << true;
        QTest::newRow("missing image") << ManualRoot + "images/missing.png" << "image/png" << false;
        QTest::newRow("missing page in capitals") << ManualRoot + "GONE.HTML" << "text/html" << false;
        QTest::newRow("web address") << "http://127.0.0.1:9/index.html" << "text/html" << false;
        QTest::newRow("web address without extension") << "https://127.0.0.1:9/" << "application/octet-stream"
                                                        << false;
    }
    void repliesComeFromTheCollection()
    {
        QFETCH(QString, url);
        QFETCH(QString, type);
        QFETCH(bool, found);
        Manual manual;
        HelpNetworkAccessManager access(manual.engine.get(), nullptr);
        std::unique_ptr<QNetworkReply> reply(access.get(QNetworkRequest(QUrl(url))));
        QVERIFY(qobject_cast<HelpNetworkReply*>(reply.get())); // never a network reply
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), type);
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const QByteArray body = reply->read(reply->bytesAvailable());
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(body.size()));
        if (found) {
            QCOMPARE(body, manual.engine->fileData(QUrl(url)));
            QVERIFY(!body.isEmpty());
        } else {
            QVERIFY(body.startsWith("<title>Error 404...</title>"));
            QVERIFY(body.contains("<h1>The page could not be found.</h1>"));
            QVERIFY(body.contains(url.toUtf8()));
        }
    }

    void readingInOneByteSlicesEndsWithFinished()
    {
        const QByteArray data("<p>abc</p>");
        HelpNetworkReply reply(QNetworkRequest(QUrl(ManualRoot + "x.html")), data, QStringLiteral("text/html"));
        QSignalSpy finished(&reply, &QNetworkReply::finished);
        QSignalSpy readyRead(&reply, &QIODevice::readyRead);
        QCOMPARE(reply.bytesAvailable(), qint64(data.size()));
        QByteArray read;
        char c;
        while (reply.read(&c, 1) == 1)
            read += c;
        QCOMPARE(read, data);
        QCOMPARE(reply.bytesAvailable(), qint64(0));
        QVERIFY(reply.isFinished());
        // The finished queued at construction and the one after the last slice.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
        QCOMPARE(readyRead.count(), 1);
        reply.abort(); // does nothing
        QCOMPARE(reply.error(), QNetworkReply::NoError);
    }

    void escapesTheUrlInTheNotFoundPage()
    {
        Manual manual;
        HelpNetworkAccessManager access(manual.engine.get(), nullptr);
        std::unique_ptr<QNetworkReply> reply(
            access.get(QNetworkRequest(QUrl(ManualRoot + "<script>alert(1)</script>.html"))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QVERIFY(!reply->readAll().contains("<script>"));
    }

    void viewerShowsTheFirstPageOffline()
    {
        Manual manual;
        QzenHelpViewer viewer(manual.engine.get());
        QSignalSpy loaded(&viewer, &QWebView::loadFinished);
        viewer.load(QUrl(ManualRoot + "welcome.html"));
        QVERIFY(loaded.wait(30000));
        QCOMPARE(loaded.first().first().toBool(), true);
        QCOMPARE(viewer.title(), QStringLiteral("Welcome"));
        QVERIFY(viewer.page()->mainFrame()->toPlainText().contains(QStringLiteral("available offline")));
        QVERIFY(qobject_cast<HelpNetworkAccessManager*>(viewer.page()->networkAccessManager()));
    }

    void updateQuestionStoresItsValuesHoweverItCloses_data()
    {
        QTest::addColumn<int>("how"); // 0 Ok, 1 close button, 2 Escape
        QTest::addColumn<bool>("check");
        QTest::addColumn<int>("interval");
        QTest::newRow("ok") << 0 << true << 14;
        QTest::newRow("window close, unchecked") << 1 << false << 30;
        QTest::newRow("escape") << 2 << true << 365;
    }
    void updateQuestionStoresItsValuesHoweverItCloses()
    {
        QFETCH(int, how);
        QFETCH(bool, check);
        QFETCH(int, interval);
        kestrova::test::ScriptedQuestions questions;
        bool greyed = true;
        questions.answerDialog(
            [&](QDialog* dialog) {
                auto* update = qobject_cast<QzenUpdateDialog*>(dialog);
                if (!update)
                    return int(QDialog::Rejected);
                update->spinBox()->setValue(interval);
                update->checkBox()->setChecked(check);
                // Unchecking greys out the interval, which is stored all the same.
                greyed = update->spinBox()->isEnabled() == check && update->intervalLabel()->isEnabled() == check;
                return how == 0 ? int(QDialog::Accepted) : int(QDialog::Rejected);
            },
            QStringLiteral("Automatic Update Settings"));
        MapSettings settings;
        QVERIFY(askAutomaticUpdate(&settings, nullptr));
        QVERIFY(greyed);
        QCOMPARE(settings.values.value("AutomaticUpdate.CheckForUpdates"), QVariant(check));
        QCOMPARE(settings.values.value("AutomaticUpdate.UpdateInterval"), QVariant(interval));
        // Answered once: not asked again (an unexpected question would fail here).
        QVERIFY(!askAutomaticUpdate(&settings, nullptr));
        QCOMPARE(questions.asked().size(), 1);
    }

    // By keys: an interval typed and left with Escape, Return in the spin box, or Tab to "Ok" and
    // Space is the one the dialog gives; Space on the check box greys the interval out.
    void updateDialogByKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("onOk");
        QTest::addColumn<int>("result");
        QTest::newRow("escape") << int(Qt::Key_Escape) << false << int(QDialog::Rejected);
        QTest::newRow("return in the spin box") << int(Qt::Key_Return) << false << int(QDialog::Accepted);
        QTest::newRow("space on ok") << int(Qt::Key_Space) << true << int(QDialog::Accepted);
        QTest::newRow("return on ok") << int(Qt::Key_Return) << true << int(QDialog::Accepted);
    }
    void updateDialogByKeys()
    {
        QFETCH(int, key);
        QFETCH(bool, onOk);
        QFETCH(int, result);
        QzenUpdateDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        dialog.checkBox()->setFocus();
        QTest::keyClick(dialog.checkBox(), Qt::Key_Space);
        QVERIFY(!dialog.spinBox()->isEnabled());
        QTest::keyClick(dialog.checkBox(), Qt::Key_Space);
        QVERIFY(dialog.spinBox()->isEnabled() && dialog.intervalLabel()->isEnabled());
        dialog.spinBox()->setFocus();
        dialog.spinBox()->selectAll();
        QTest::keyClicks(dialog.spinBox(), QStringLiteral("30"));
        QSignalSpy finished(&dialog, &QDialog::finished);
        QWidget* target = dialog.spinBox();
        if (onOk) {
            auto* ok = dialog.findChild<QPushButton*>();
            QTest::keyClick(dialog.spinBox(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ok));
            target = ok;
        }
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), result);
        QCOMPARE(dialog.updateInterval(), 30);
        QVERIFY(dialog.checkForUpdates());
    }

    void updateDialogForm()
    {
        QzenUpdateDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Automatic Update Settings"));
        QVERIFY(dialog.checkForUpdates());
        QCOMPARE(dialog.updateInterval(), 7);
        dialog.spinBox()->setValue(0);
        QCOMPARE(dialog.updateInterval(), 1);
        dialog.spinBox()->setValue(1000);
        QCOMPARE(dialog.updateInterval(), 365);
        QCOMPARE(dialog.spinBox()->suffix(), QStringLiteral(" days"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.close(); // the window's close button
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.updateInterval(), 365);
    }

    void aboutBoxShowsTheStackStrings()
    {
        QzenVersionDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Kestrova"));
        QVERIFY(dialog.okButton()->isDefault());
        QVERIFY(!dialog.licenseButton()->isDefault());
        // Return with the focus on it opens the folder (the keys table checks the press).
        QVERIFY(dialog.licenseButton()->autoDefault());
        const QString text = dialog.versionText()->toPlainText();
        for (const char* s : {OpcUa_ProxyStub_GetVersion(), OpcUa_ProxyStub_GetStaticConfigString(), OpcUa_P_GetVersion(),
                 OpcUa_P_GetConfigString()}) {
            QVERIFY(s && *s);
            const QString first = QString::fromUtf8(s).section(QLatin1Char('\\'), 0, 0);
            QVERIFY2(text.contains(first), qPrintable(first));
        }
        for (const char* heading : {"Stack Version", "Stack Configuration", "Platform Layer Version",
                 "Platform Layer Configuration", "Operating System:"})
            QVERIFY2(text.contains(QLatin1String(heading)), heading);
        QVERIFY(text.contains(QStringLiteral("Linux")));
    }

    // The licence texts lie in "lic" beside the executable's folder (the build puts them there and
    // installs them so). Beside the tests there is none: the button says so instead of doing nothing.
    void aboutBoxLicenseFolderThatIsNotThereIsTold()
    {
        const QString folder = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lic"));
        QVERIFY(!QFileInfo::exists(folder));
        kestrova::test::ScriptedQuestions scripted;
        QzenVersionDialog dialog;
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Open License Folder"));
        dialog.licenseButton()->click();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().last().text, QStringLiteral("The license folder %1 could not be opened.").arg(folder));
    }

    // Word-wrapped texts take the height their width asks for: nothing is cut off or drawn over by
    // the buttons, at the size the dialog opens with and at its smallest.
    void aboutBoxShowsAllOfItsTexts()
    {
        kestrova::installDialogFitting();
        QzenVersionDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (const QSize& size : {dialog.size(), dialog.minimumSize()}) {
            dialog.resize(size);
            QTRY_COMPARE_WITH_TIMEOUT(dialog.size(), size.expandedTo(dialog.minimumSize()), 10000);
            QCoreApplication::sendPostedEvents();
            const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
            QRect below = dialog.okButton()->geometry().united(dialog.licenseButton()->geometry());
            for (const QLabel* label : labels) {
                if (!label->wordWrap())
                    continue;
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text().left(40)));
                QVERIFY2(label->geometry().bottom() < below.top(), qPrintable(label->text().left(40)));
                QVERIFY(dialog.rect().contains(label->geometry()));
            }
            QVERIFY(dialog.rect().contains(below));
        }
    }

    void aboutBoxBreaksLinesAtBackslashes()
    {
        const QString html = QzenVersionDialog::stackInformationHtml("1.0.0", "a\\b\\c", "p<1>", "");
        QVERIFY(html.startsWith(QStringLiteral("<b>Stack Version</b><br/>1.0.0<br/><br/>")));
        QVERIFY(html.contains(QStringLiteral("<b>Stack Configuration</b><br/>a<br/>b<br/>c<br/><br/>")));
        QVERIFY(html.contains(QStringLiteral("p&lt;1&gt;")));
        QVERIFY(html.endsWith(QStringLiteral("<b>Operating System:</b><br/>Linux<br/>")));
    }

    void customNodeDialogWithoutServersOffersOnlyCancel()
    {
        kestrova::test::TestAppInterface app;
        QzenCustomNodeIdDialog dialog(&app);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Custom Node"));
        QStringList enabled;
        for (QWidget* w : dialog.findChildren<QWidget*>()) {
            if (!w->isEnabled() || qobject_cast<QDialogButtonBox*>(w))
                continue;
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                enabled << button->text();
            else if (qobject_cast<QLabel*>(w) || qobject_cast<QComboBox*>(w) || w == dialog.nodeIdWidget())
                enabled << QString::fromLatin1(w->metaObject()->className());
        }
        QCOMPARE(enabled, QStringList({dialog.buttonBox()->button(QDialogButtonBox::Cancel)->text()}));
        QCOMPARE(dialog.selectedServerId(), 0u);
    }

    void customNodeDialogListsServersInProjectOrder()
    {
        kestrova::test::TestAppInterface app;
        app.addServer(7, QStringLiteral("Plant"), QStringLiteral("opc.tcp://hall-a:4840"));
        app.addServer(3, QStringLiteral("Plant"), QStringLiteral("opc.tcp://hall-b:4840"));
        app.addServer(12, QStringLiteral("Demo"), QStringLiteral("opc.tcp://demo:4840"));
        QzenCustomNodeIdDialog dialog(&app);
        QComboBox* combo = dialog.serverCombo();
        QCOMPARE(combo->count(), 3);
        // Servers of one name are told apart by their URLs; a name of its own stays alone.
        QCOMPARE(combo->itemText(0), QStringLiteral("Plant (opc.tcp://hall-a:4840)"));
        QCOMPARE(combo->itemText(1), QStringLiteral("Plant (opc.tcp://hall-b:4840)"));
        QCOMPARE(combo->itemText(2), QStringLiteral("Demo"));
        QVERIFY(dialog.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(dialog.selectedServerId(), 7u);
        dialog.selectServerId(3);
        QCOMPARE(combo->currentIndex(), 1);
        QCOMPARE(dialog.selectedServerId(), 3u);
        dialog.selectServerId(99);
        QCOMPARE(combo->currentIndex(), -1);
        QCOMPARE(dialog.selectedServerId(), 0u);

        const UaNodeId ids[] = {UaNodeId(85, 0), UaNodeId(UaString("Pump \xc3\x84"), 4)};
        for (const UaNodeId& id : ids) {
            dialog.setNodeId(id);
            QVERIFY2(dialog.nodeId() == id, dialog.nodeId().fullText().utf8Text());
        }
    }

    // A look: a preset node id of any kind comes back as it was when OK is pressed without edits.
    void customNodeDialogLookKeepsThePresetId_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("largest numeric") << "ns=65535;i=4294967295";
        QTest::newRow("numeric 0") << "i=0";
        QTest::newRow("string with spaces") << "ns=2;s= Pump 1 ";
        QTest::newRow("string with separators") << "ns=2;s=a;b=c";
        QTest::newRow("empty string") << "ns=1;s=";
        QTest::newRow("guid") << "ns=3;g=72962b91-fa75-4ae6-8d28-b404dc7daf63";
        QTest::newRow("opaque") << "ns=1;b=AAEC/w==";
    }

    void customNodeDialogLookKeepsThePresetId()
    {
        QFETCH(QString, text);
        const UaNodeId preset = UaNodeId::parseXmlText(UaString(text.toUtf8().constData()));
        QVERIFY(!preset.isNullId() || text == QLatin1String("i=0"));
        kestrova::test::ScriptedQuestions questions;
        kestrova::test::TestAppInterface app;
        app.addServer(5, QStringLiteral("Server"));
        bool okEnabled = false;
        questions.answerDialog(
            [&](QDialog* d) {
                QPushButton* ok = static_cast<QzenCustomNodeIdDialog*>(d)->buttonBox()->button(QDialogButtonBox::Ok);
                okEnabled = ok->isEnabled();
                ok->click();
                return d->result();
            },
            QStringLiteral("Pick"));
        unsigned int id = 5;
        UaNodeId nodeId = preset;
        QVERIFY(app.askCustomNodeId(QStringLiteral("Pick"), &id, &nodeId));
        QVERIFY(okEnabled);
        QCOMPARE(id, 5u);
        QVERIFY2(nodeId == preset, nodeId.fullText().utf8Text());
    }

    // Asking for a custom node: every listed server can be chosen, also one whose project id is 0
    // (the first server of a run), and OK waits until a server is chosen.
    void askCustomNodeIdTakesTheChosenServer_data()
    {
        QTest::addColumn<uint>("preset");
        QTest::addColumn<int>("pick");   // combo row chosen in the dialog, -1 for none
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<uint>("result");
        QTest::newRow("first server, id 0") << 5u << 0 << true << 0u;
        QTest::newRow("preset server kept") << 5u << 1 << true << 5u;
        QTest::newRow("unknown preset, a server chosen") << 99u << 1 << true << 5u;
        QTest::newRow("unknown preset, none chosen") << 99u << -1 << false << 99u;
    }

    void askCustomNodeIdTakesTheChosenServer()
    {
        QFETCH(uint, preset);
        QFETCH(int, pick);
        QFETCH(bool, accepted);
        QFETCH(uint, result);
        kestrova::test::ScriptedQuestions questions;
        kestrova::test::TestAppInterface app;
        app.addServer(0, QStringLiteral("First"));
        app.addServer(5, QStringLiteral("Second"));
        bool okWithoutServer = false;
        questions.answerDialog(
            [pick, &okWithoutServer](QDialog* d) {
                auto* dialog = static_cast<QzenCustomNodeIdDialog*>(d);
                QPushButton* ok = dialog->buttonBox()->button(QDialogButtonBox::Ok);
                okWithoutServer = dialog->serverCombo()->currentIndex() < 0 && ok->isEnabled();
                if (pick >= 0)
                    dialog->serverCombo()->setCurrentIndex(pick);
                if (!ok->isEnabled())
                    return int(QDialog::Rejected);
                ok->click();
                return dialog->result();
            },
            QStringLiteral("Pick"));
        unsigned int id = preset;
        UaNodeId nodeId(42, 3);
        QCOMPARE(app.askCustomNodeId(QStringLiteral("Pick"), &id, &nodeId), accepted);
        QCOMPARE(questions.pending(), 0);
        QVERIFY(!okWithoutServer);
        QCOMPARE(id, result);
        QCOMPARE(nodeId, UaNodeId(42, 3));
    }

    // A node id the fields cannot give (a half-typed GUID, odd opaque digits) never comes back as
    // the null node id: OK stays disabled until the id is whole, and the caller's id is kept.
    void customNodeDialogRefusesAnIncompleteNodeId_data()
    {
        QTest::addColumn<int>("type");   // Numeric, String, Guid, Opaque
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("half a guid") << 2 << "1234" << false;
        QTest::newRow("whole guid") << 2 << "12345678-1234-1234-1234-123456789abc" << true;
        QTest::newRow("odd opaque digits") << 3 << "0x123" << false;
        QTest::newRow("opaque bytes") << 3 << "0x1234" << true;
        QTest::newRow("empty string id") << 1 << "" << true;
    }

    void customNodeDialogRefusesAnIncompleteNodeId()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(bool, valid);
        kestrova::test::ScriptedQuestions questions;
        kestrova::test::TestAppInterface app;
        app.addServer(5, QStringLiteral("Server"));
        bool okEnabled = false;
        questions.answerDialog(
            [&](QDialog* d) {
                auto* dialog = static_cast<QzenCustomNodeIdDialog*>(d);
                auto* combo = dialog->nodeIdWidget()->findChild<QComboBox*>();
                combo->setCurrentIndex(type);
                QLineEdit* edit = nullptr;
                for (QLineEdit* e : dialog->nodeIdWidget()->findChildren<QLineEdit*>())
                    if (e->isVisibleTo(dialog->nodeIdWidget()) && !qobject_cast<QAbstractSpinBox*>(e->parent()))
                        edit = e;
                if (!edit)
                    return int(QDialog::Rejected);
                edit->selectAll();
                edit->del();
                QTest::keyClicks(edit, text);
                QPushButton* ok = dialog->buttonBox()->button(QDialogButtonBox::Ok);
                okEnabled = ok->isEnabled();
                // Accepted as a click on a disabled button could not: the caller must still refuse.
                d->accept();
                return d->result();
            },
            QStringLiteral("Pick"));
        unsigned int id = 5;
        UaNodeId nodeId(42, 3);
        const bool taken = app.askCustomNodeId(QStringLiteral("Pick"), &id, &nodeId);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(okEnabled, valid);
        QCOMPARE(taken, valid);
        if (!valid)
            QCOMPARE(nodeId, UaNodeId(42, 3));
        else
            QVERIFY(!(nodeId == UaNodeId(42, 3)));
    }

    // The application grows a dialog to its size hint when it is first shown, but a size the user
    // gave it (stored when it closed) wins the next time.
    void storedGeometryWinsOverTheFit_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("group");
        QTest::newRow("geometry base (RoomyDialog)") << 0 << "RoomyDialog";
        QTest::newRow("shell dialog (about box)") << 1 << "QzenVersionDialog";
        QTest::newRow("shell dialog (update question)") << 2 << "QzenUpdateDialog";
    }

    void storedGeometryWinsOverTheFit()
    {
        QFETCH(int, kind);
        QFETCH(QString, group);
        kestrova::installDialogFitting();
        // What other tests' dialogs of the kind stored goes first.
        QzenSettings().remove(group);
        const auto make = [kind]() -> std::unique_ptr<QDialog> {
            if (kind == 0)
                return std::make_unique<RoomyDialog>();
            if (kind == 1)
                return std::make_unique<QzenVersionDialog>();
            return std::make_unique<QzenUpdateDialog>();
        };
        QSize chosen;
        {
            std::unique_ptr<QDialog> first = make();
            first->show();
            const QSize fitted = first->size();
            // Nothing stored: as large as its content asks, within the screen.
            const QSize wanted = first->sizeHint().boundedTo(first->screen()->availableGeometry().size());
            QVERIFY(fitted.width() >= wanted.width() && fitted.height() >= wanted.height());
            const QSize minimum = first->minimumSizeHint();
            chosen = QSize(qMax(minimum.width(), fitted.width() - 60), qMax(minimum.height(), fitted.height() - 40));
            QVERIFY2(chosen != fitted, "the dialog cannot be made smaller than its fitted size");
            first->resize(chosen);
            QCOMPARE(first->size(), chosen);
            first->hide();
        }
        std::unique_ptr<QDialog> again = make();
        again->show();
        QCOMPARE(again->size(), chosen);
        // Shown once more, it keeps the size it has.
        again->hide();
        again->show();
        QCOMPARE(again->size(), chosen);
    }
};

KESTROVA_GUI_TEST_MAIN(ShellTest)
#include "shell_test.moc"
