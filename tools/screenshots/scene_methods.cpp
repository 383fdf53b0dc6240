// The method call dialog after a call and the image viewer with a frame, against the test server's
// method and image nodes.
#include "scene.h"

#include <plainsession.h>
#include <testserver.h>

#include <qzenimage.h>
#include <qzenmethodargument.h>
#include <qzenmethoddialog.h>

#include <app/qzenapplicationinterface.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzeneditwidgetvariant.h>
#include <uawidgets/qzenwidgetscalars.h>
#include <uawidgets/qzenwidgetstring.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// One server of the test project, connected.
class SceneApp : public QzenApplicationInterface
{
public:
    // Nothing is configured for these scenes, so a caller gets back the default it passed in.
    QVariant setting(const QString&, const QVariant& defaultValue) const override { return defaultValue; }
    QString serverName(quint32) const override { return QStringLiteral("Test Server"); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {1}; }
    void log(int, const QString&, int, const QString&) override {}
    // Only id 1 resolves, the same id that projectServerIds() reports. The pointer stays owned by
    // this object and is null until start() has created the session.
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session.get() : nullptr; }
    QzenTypeCacheInterface* typeCacheInterface(unsigned int id) const override { return id == 1 ? m_types.get() : nullptr; }
    QString builtInTypeName(int typeId) const override { return QStringLiteral("OpcUaType_%1").arg(typeId); }

    // Each step needs the one before it: the stack, then the server process, then a session on its
    // endpoint, then the namespace index and the type cache read through that session. A later
    // scene in the same process finds m_server set and reuses the running server instead of
    // starting a second one.
    bool start()
    {
        if (m_server)
            return true;
        UaStackSetup::initialize();
        std::string error;
        m_server = kestrova::test::TestServer::start(
            {"--extension", KESTROVA_SOURCE_DIR "/tests/server/method_nodes.js"}, &error);
        if (!m_server) {
            std::fprintf(stderr, "test server: %s\n", error.c_str());
            return false;
        }
        m_session = std::make_unique<UaClientSdk::UaSession>();
        if (!kestrova::test::connectPlainSession(*m_session, m_server->endpointUrl(), "screenshots").isGood())
            return false;
        // The index of the test namespace is looked up by its URI rather than assumed, since a
        // server assigns the indexes itself. If the URI stood at position 2 of the table, m_ns
        // would become 2 and node("Calls") would mean ns=2;s=Calls. Without a match it stays 0.
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            if (UaString(&table[i]) == UaString(kestrova::test::TestServer::kNamespaceUri))
                m_ns = OpcUa_UInt16(i);
        m_types = std::unique_ptr<QzenTypeCacheInterface>(QzenTypeCacheInterface::create(m_session.get(), 1));
        return true;
    }
    UaNodeId node(const char* id) const { return UaNodeId(UaString(id), m_ns); }

private:
    // Members are destroyed in reverse order, so the type cache goes before the session it was
    // created from, and the session before the server it talks to. Keep this order.
    std::unique_ptr<kestrova::test::TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
    std::unique_ptr<QzenTypeCacheInterface> m_types;
    OpcUa_UInt16 m_ns = 0;
};

SceneApp* app()
{
    // Built on the first call and kept until the process exits, because the widgets that the
    // scenes return were given this pointer and outlive the scene function.
    static SceneApp instance;
    return &instance;
}

// Keeps the event loop turning until the condition holds or 30 seconds have passed, so that
// replies and timers are delivered meanwhile. The condition is asked once more at the end, so a
// result that arrives in the last round still counts.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

// The call dialog of a method with typed inputs, after a successful call.
KESTROVA_SCENE(method_dialog)
{
    if (!app()->start())
        return nullptr;
    auto* dialog = new QzenMethodDialog(1, app()->node("Calls"), app()->node("Calls.Typed"), app(), nullptr);
    dialog->setWindowTitle(QStringLiteral("Call Typed on Calls"));
    dialog->setDescription(QStringLiteral("Adds numbers and echoes the rest"));
    dialog->resize(820, 640);
    // The editors exist only once the arguments have been read from the server. The size check
    // covers the highest index used below, 7; with fewer editors the dialog is returned unfilled.
    if (!waitUntil([dialog]() { return dialog->argumentsRead(); }) || dialog->editors().size() < 8)
        return dialog;
    const QList<QWidget*>& e = dialog->editors();
    // The index is the position of the input argument, and each cast expects the editor class for
    // that argument's type. A cast to the wrong class yields null, so a change to the inputs of
    // Calls.Typed has to be followed here.
    qobject_cast<QLineEdit*>(e[0])->setText(QStringLiteral("5"));
    qobject_cast<QzenEditWidgetBase*>(e[1])->setValue(UaVariant("hello"));
    qobject_cast<QzenWidgetEnum*>(e[2])->setValue(UaVariant(OpcUa_Int32(0)));
    UaVariant triple;
    OpcUa_Double numbers[3] = {1, 2, 3};
    triple.assignRawArray(OpcUaType_Double, 3, numbers, false);
    // A built-in type's number is also its numeric node id in namespace 0, which is why
    // OpcUaType_Double can name the data type of the array.
    qobject_cast<QzenEditWidgetVariant*>(e[5])->setTypedValue(triple, UaNodeId(OpcUaType_Double, 0));
    qobject_cast<QLineEdit*>(e[7])->setText(QStringLiteral("any value"));
    bool finished = false;
    // Connected before the call is started, so that a quick completion cannot be missed by the
    // wait below.
    QObject::connect(dialog, &QzenMethodDialog::callFinished, dialog, [&finished]() { finished = true; });
    dialog->sltCall();
    waitUntil([&finished]() { return finished; });
    return dialog;
}

// The image viewer showing the test server's PNG stream.
KESTROVA_SCENE(image_viewer)
{
    if (!app()->start())
        return nullptr;
    auto* image = new QzenImage(app(), QStringLiteral("Drop an image variable on me."));
    image->resize(520, 360);
    image->show();
    image->showNode(1, app()->node("Images.Png"));
    // Waits for several frames, not just the first; after the 30 second limit the viewer is
    // returned with whatever it has received.
    waitUntil([image]() { return image->framesShown() >= 6; });
    return image;
}
