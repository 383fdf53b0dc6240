/*
 * Runs a complete nodeset export against a freshly started test server and returns the export view
 * showing its result page. The application object supplies the session and an in-memory settings
 * store, and the plugin creates the document on top of it. A replacement for the question object
 * answers the request for a file name, so the export runs without a user. The scene then turns the
 * event loop until the export ends or a time limit passes. Server, session and plugin have to be
 * in place, in that order, before the document is created.
 */
#include "scene.h"

#include "plainsession.h"
#include "testserver.h"

#include <qzenxmlnodesetexportplugin.h>
#include <qzenxmlnodesetexportwidget.h>

#include <app/qzenapplicationinterface.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzentoolbox.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

// One connected server for the export view.
class ExportServer : public QzenApplicationInterface
{
public:
    // Settings live in a map for this run only. What setSetting() stored is returned, and a key
    // that was never stored yields the caller's default.
    QVariant setting(const QString& key, const QVariant& defaultValue) const override
    {
        return m_settings.value(key, defaultValue);
    }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    QString serverName(quint32) const override { return QStringLiteral("Test Server"); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {1}; }
    void log(int, const QString&, int, const QString&) override {}
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session.get() : nullptr; }
    // The session is declared after the server, so it is destroyed first, while the server still
    // exists.
    std::unique_ptr<kestrova::test::TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
    QMap<QString, QVariant> m_settings;
};

// The file question answered with a file in the temporary folder; everything else as usual.
class SaveAnswer : public QzenWidgetQuestions
{
public:
    // All arguments are ignored and no dialog opens. The path lies in m_dir, whose folder is
    // removed together with this object, so the object has to live as long as the export writes to
    // it.
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&, QString*, QFileDialog::Options,
        const QString&, SuffixRule) override
    {
        return m_dir.filePath(QStringLiteral("plant.xml"));
    }
    QTemporaryDir m_dir;
};

} // namespace

// The export view after "Export all" on the test server: one statistics row per namespace.
KESTROVA_SCENE(nodeset_export)
{
    // Static because the returned document goes on using the application and the plugin after this
    // function has ended.
    static ExportServer app;
    static QzenXmlNodesetExportPlugin plugin;
    static SaveAnswer answers;
    if (UaStackSetup::initialize() != 0)
        return nullptr;
    std::string error;
    app.m_server = kestrova::test::TestServer::start({}, &error);
    if (!app.m_server) {
        std::fprintf(stderr, "nodeset_export: test server: %s\n", error.c_str());
        return nullptr;
    }
    app.m_session = std::make_unique<UaClientSdk::UaSession>();
    if (kestrova::test::connectPlainSession(*app.m_session, app.m_server->endpointUrl(), "export-shot").isNotGood())
        return nullptr;
    plugin.initialize(&app);
    auto* document = static_cast<QzenXmlNodesetExportWidget*>(
        plugin.createDocument(QStringLiteral("XML Nodeset Export View"), nullptr));
    document->resize(1100, 760);
    // Has to be in place before the click, since the export asks for its target file; the ordinary
    // question would wait for a user.
    QzenQuestions::install(&answers);
    // Found by object name, so renaming the button in the form makes this lookup return null.
    document->findChild<QPushButton*>(QStringLiteral("pushButton_export"))->click();
    QElapsedTimer timer;
    timer.start();
    // The export goes on after click() returns and needs the event loop to advance. After 60
    // seconds the view is taken as it stands.
    while (document->isExporting() && timer.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Takes the prepared answer out again, so that scenes run later in this process do not receive
    // plant.xml for their questions.
    QzenQuestions::install(nullptr);
    document->findChild<QzenToolBox*>(QStringLiteral("qzentoolbox"))->setCurrentItemText(QStringLiteral("Result"));
    return document;
}
