// The attribute window against the test server: rows of each node class, reads off the GUI
// thread with a newer selection replacing a waiting read, and writes that are re-read.
#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "testappinterface.h"
#include "testserver.h"

#include "qzenattributemodel.h"
#include "qzenattributeplugin.h"
#include "qzenfiletransferplugin.h"

#include <opcua_identifiers.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenwidgetnodeid.h>

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QAction>
#include <QAbstractItemModelTester>
#include <QMainWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTreeView>
#include <QFile>
#include <QIcon>
#include <QtTest>

#include <functional>
#include <memory>
#include "testpaths.h"

using kestrova::test::TestServer;

namespace {

// The test application: one server whose session the test owns, and a main window for the dock.
class App : public kestrova::test::TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session : nullptr; }
    // A type cache over the test's session, as a server node has one.
    QzenTypeCacheInterface* typeCacheInterface(unsigned int id) const override { return id == 1 ? m_types.get() : nullptr; }
    std::shared_ptr<QzenTypeCacheInterface> typeCacheShare(unsigned int id) const override
    {
        return id == 1 ? m_types : nullptr;
    }
    QMainWindow* mainWindow() const override { return m_window; }
    void setProjectModified() override { ++m_modified; }
    void selectNode(unsigned int id, const UaNodeId& nodeId) override { m_selected.append({id, nodeId}); }
    // A current-node change reaches the plug-in, as the application's director does.
    void notifyCurrentNodeChanged(unsigned int id, const UaNodeId& nodeId, int nodeClass) override
    {
        m_notified.append(nodeId);
        m_classes.append(nodeClass);
        if (m_plugin)
            m_plugin->currentNodeChanged(id, nodeId, nodeClass, UaNodeId());
        if (m_files)
            m_files->currentNodeChanged(id, nodeId, nodeClass, UaNodeId());
    }
    UaClientSdk::UaSession* m_session = nullptr;
    std::shared_ptr<QzenTypeCacheInterface> m_types;
    QMainWindow* m_window = nullptr;
    QzenAttributePlugin* m_plugin = nullptr;
    QList<UaNodeId> m_notified;
    QList<int> m_classes;
    QList<QPair<unsigned int, UaNodeId>> m_selected;
    // Another window that goes by the node's class.
    QzenFileTransferPlugin* m_files = nullptr;
    int m_modified = 0;
};

} // namespace

class AttributePluginTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
    std::unique_ptr<App> m_app;
    std::unique_ptr<QMainWindow> m_window;
    QzenAttributePlugin* m_plugin = nullptr;
    OpcUa_UInt16 m_ns = 0;

    UaNodeId node(const char* id) const { return UaNodeId(UaString(id), m_ns); }

    // Column 1 of the attribute row with that name; empty when there is none.
    QString row(const QString& name, int child = -1) const
    {
        QzenAttributeModel* model = m_plugin->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            if (index.data().toString() != name)
                continue;
            if (child < 0)
                return model->index(r, 1).data().toString();
            return model->index(child, 1, index).data().toString();
        }
        return QString();
    }

    QStringList rowNames() const
    {
        QStringList names;
        for (int r = 0; r < m_plugin->model()->rowCount(); ++r)
            names.append(m_plugin->model()->index(r, 0).data().toString());
        return names;
    }

    QColor colour(const QString& name) const
    {
        QzenAttributeModel* model = m_plugin->model();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data().toString() == name)
                return model->index(r, 1).data(Qt::ForegroundRole).value<QColor>();
        return QColor();
    }

    // Selects the node and waits for its read result.
    void show(const UaNodeId& nodeId, int nodeClass)
    {
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        m_plugin->currentNodeChanged(1, nodeId, nodeClass, UaNodeId());
        QVERIFY(reset.wait(30000));
        QCOMPARE(m_plugin->model()->nodeId(), nodeId);
    }

    // The services the server received, "<Service> <count> <first node>", without the log's own reads.
    QStringList requests()
    {
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct;  // the test reads the server's request log itself
        UaClientSdk::ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node("Inspect.RequestLog").copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        if (!m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1)
            return {};
        const UaVariant value(values[0].Value);
        QStringList lines;
        for (OpcUa_Int32 i = 0; i < value.arrayElementCount(); ++i) {
            const QString line = QString::fromUtf8(value.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text());
            if (!line.contains(QStringLiteral("Inspect.RequestLog")))
                lines.append(line);
        }
        return lines;
    }

    // The session says Connected and a read through it is answered: after a paused server's time-outs
    // the status alone may still be the one from before the loss.
    bool answering()
    {
        if (m_session->connectionStatus() != UaClientSdk::UaClient::Connected)
            return false;
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node("Inspect.RequestLog").copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        return m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            && values.length() == 1 && OpcUa_IsGood(values[0].StatusCode);
    }

    int writes() { return requests().filter(QRegularExpression(QStringLiteral("^Write "))).size(); }

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        std::string error;
        m_server = TestServer::start(
            {"--inspect", "--extension", KESTROVA_SOURCE_DIR + "/tests/server/inspection_nodes.js", "--extension",
                KESTROVA_SOURCE_DIR + "/tests/plugin_attributes/attributes_id_values.js", "--extension",
                KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js"},
            &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaClientSdk::UaSession>();
        const UaStatus status = kestrova::test::connectPlainSession(*m_session, m_server->endpointUrl(), "attributes-test");
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            if (UaString(&table[i]) == UaString(TestServer::kNamespaceUri))
                m_ns = OpcUa_UInt16(i);
        QVERIFY(m_ns > 0);
        m_window = std::make_unique<QMainWindow>();
        m_app = std::make_unique<App>();
        m_app->addServer(1, QStringLiteral("Test Server"));
        m_app->m_session = m_session.get();
        m_app->m_types.reset(QzenTypeCacheInterface::create(m_session.get(), 1));
        m_app->m_window = m_window.get();
        m_plugin = new QzenAttributePlugin;
        m_plugin->initialize(m_app.get());
        m_app->m_plugin = m_plugin;
        new QAbstractItemModelTester(m_plugin->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
            m_plugin->model());
    }

    void cleanupTestCase()
    {
        if (m_plugin) {
            m_plugin->cleanup();
            delete m_plugin;
        }
        if (m_app)
            m_app->m_types.reset();
        if (m_session) {
            UaClientSdk::ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_app.reset();
        m_window.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    // Each action's icon is the picture of its resource, row by row.
    void actionIcons()
    {
        const auto image = [](const QIcon& icon) { return icon.pixmap(16).toImage(); };
        QList<QAction*> actions = m_plugin->findChildren<QAction*>();
        actions += m_plugin->dock()->findChildren<QAction*>();
        const auto action = [&](const QString& text) -> QAction* {
            for (QAction* a : actions)
                if (a->text() == text)
                    return a;
            return nullptr;
        };
        const struct {
            const char* text;
            const char* icon;
        } rows[] = {{"On/Off", ":/images/on.png"}, {"Refresh", ":/images/refresh.png"},
            {"Expand All", ":/images/expandall.png"}, {"Show in Address Space", ":/images/target.png"},
            {"Set Custom NodeId", ":/images/addtab.png"}};
        for (const auto& row : rows) {
            QAction* a = action(QLatin1String(row.text));
            QVERIFY2(a, row.text);
            QVERIFY2(QFile::exists(QLatin1String(row.icon)), row.icon);
            QVERIFY2(image(a->icon()) == image(QIcon(QLatin1String(row.icon))), row.text);
        }
        // On/Off: on.png while checked, off.png while not.
        QAction* onOff = m_plugin->onOffAction();
        const auto restore = qScopeGuard([onOff] { onOff->setChecked(true); });
        QVERIFY(onOff->isChecked());
        onOff->setChecked(false);
        QCOMPARE(image(onOff->icon()), image(QIcon(QStringLiteral(":/images/off.png"))));
        onOff->setChecked(true);
        QCOMPARE(image(onOff->icon()), image(QIcon(QStringLiteral(":/images/on.png"))));
    }

    void dockBesideTheAddressSpace()
    {
        QCOMPARE(m_plugin->dock()->objectName(), QStringLiteral("Attributes Dock Widget"));
        QCOMPARE(m_window->dockWidgetArea(m_plugin->dock()), Qt::RightDockWidgetArea);
        QCOMPARE(m_plugin->view()->model(), m_plugin->model());
    }

    void variableRows()
    {
        show(node("Writable.Double"), 2);
        QStringList expected;
        for (int id : QzenAttributePlugin::attributesOf(2))
            expected.append(QzenAttributeModel::attributeName(id));
        QCOMPARE(rowNames(), expected);
        QCOMPARE(row(QStringLiteral("NodeClass")), QStringLiteral("Variable"));
        QCOMPARE(row(QStringLiteral("BrowseName")), QStringLiteral("%1, \"Double\"").arg(m_ns));
        QCOMPARE(row(QStringLiteral("ValueRank")), QStringLiteral("-1 (Scalar)"));
        QCOMPARE(row(QStringLiteral("AccessLevel")), QStringLiteral("CurrentRead, CurrentWrite"));
        QCOMPARE(row(QStringLiteral("UserAccessLevel")), QStringLiteral("CurrentRead, CurrentWrite"));
        // The Value row: timestamps, status and the value itself.
        QCOMPARE(row(QStringLiteral("Value"), 4), QStringLiteral("Good (0x00000000)"));
        QCOMPARE(m_plugin->model()->dataTypeId(), UaNodeId(OpcUaId_Double, 0));
        QCOMPARE(colour(QStringLiteral("DisplayName")), QGuiApplication::palette().color(QPalette::Text));
        const auto lines = m_app->lines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
            return line.text.startsWith(QStringLiteral("Read attributes of node 'NS")) && line.level == 30
                && line.source == QStringLiteral("Attribute Plugin");
        }));
    }

    // Object, Method and DataType rows; attributes the node lacks and may lack are greyed.
    void otherClassesAndOptionalAttributes_data()
    {
        QTest::addColumn<UaNodeId>("nodeId");
        QTest::addColumn<int>("nodeClass");
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QString>("text");
        QTest::newRow("Object") << UaNodeId(OpcUaId_Server, 0) << 1 << "EventNotifier" << "SubscribeToEvents";
        QTest::newRow("Method") << UaNodeId(OpcUaId_Server_GetMonitoredItems, 0) << 4 << "Executable" << "true";
        QTest::newRow("DataType") << UaNodeId(OpcUaId_Double, 0) << 64 << "IsAbstract" << "false";
        QTest::newRow("ObjectType") << UaNodeId(OpcUaId_BaseObjectType, 0) << 8 << "IsAbstract" << "false";
        QTest::newRow("ReferenceType") << UaNodeId(OpcUaId_HasComponent, 0) << 32 << "InverseName"
                                        << "\"\", \"ComponentOf\"";
        QTest::newRow("View") << UaNodeId(UaString("Refs.View"), m_ns) << 128 << "ContainsNoLoops" << "false";
        // One node of each class from one folder of the test server.
        QTest::newRow("own Object") << node("Refs.Classes.Object") << 1 << "EventNotifier" << "None";
        QTest::newRow("own Method") << node("Refs.Classes.Method") << 4 << "UserExecutable" << "false";
        QTest::newRow("own ObjectType") << node("Refs.Classes.ObjectType") << 8 << "IsAbstract" << "false";
        QTest::newRow("own VariableType") << node("Refs.Classes.VariableType") << 16 << "ValueRank" << "-1 (Scalar)";
        QTest::newRow("own ReferenceType") << node("Refs.Classes.Feeds") << 32 << "InverseName" << "\"FedBy\"";
        QTest::newRow("own View") << node("Refs.Classes.View") << 128 << "EventNotifier" << "None";
    }

    void otherClassesAndOptionalAttributes()
    {
        QFETCH(UaNodeId, nodeId);
        QFETCH(int, nodeClass);
        QFETCH(QString, attribute);
        QFETCH(QString, text);
        show(nodeId, nodeClass);
        QStringList expected;
        for (int id : QzenAttributePlugin::attributesOf(nodeClass))
            expected.append(QzenAttributeModel::attributeName(id));
        QCOMPARE(rowNames(), expected);
        QCOMPARE(row(QStringLiteral("NodeClass")), QzenAttributeModel::nodeClassName(nodeClass));
        QVERIFY2(row(attribute).endsWith(text), qPrintable(row(attribute)));
        // Optional attributes the server lacks are greyed, never red.
        const QColor text0 = QGuiApplication::palette().color(QPalette::Text);
        int greyed = 0;
        for (const QString& name : {QStringLiteral("RolePermissions"), QStringLiteral("UserRolePermissions"),
                 QStringLiteral("AccessRestrictions"), QStringLiteral("Description")}) {
            if (!row(name).startsWith(QStringLiteral("BadAttributeIdInvalid")))
                continue;
            QCOMPARE(colour(name).rgb(), text0.rgb());
            QVERIFY(colour(name).alpha() < text0.alpha());
            ++greyed;
        }
        QVERIFY2(greyed > 0, qPrintable(row(QStringLiteral("RolePermissions"))));
    }

    // Structured values are shown by their definitions, read from the server by the worker.
    void structures()
    {
        const UaStringArray table = m_session->namespaceTable();
        OpcUa_UInt16 types = 0;
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            if (UaString(&table[i]) == UaString(TestServer::kTypesNamespaceUri))
                types = OpcUa_UInt16(i);
        QVERIFY(types > 0);
        show(UaNodeId(3001, types), 64);
        QzenAttributeModel* model = m_plugin->model();
        const QModelIndex definition = model->index(QzenAttributePlugin::attributesOf(64).indexOf(23), 0);
        QCOMPARE(model->index(definition.row(), 1).data().toString(), QStringLiteral("StructureDefinition"));
        QStringList fields;
        for (int r = 0; r < model->rowCount(definition); ++r)
            fields.append(model->index(r, 0, definition).data().toString());
        QCOMPARE(fields, QStringList({"DefaultEncodingId", "BaseDataType", "StructureType", "Fields"}));

        show(node("Point"), 2);
        const QModelIndex valueRow = model->index(QzenAttributePlugin::attributesOf(2).indexOf(13), 0);
        const QModelIndex value = model->index(5, 0, valueRow);
        QStringList rows;
        for (int r = 0; r < model->rowCount(value); ++r)
            rows.append(model->index(r, 0, value).data().toString() + QLatin1Char('=')
                + model->index(r, 1, value).data().toString());
        QCOMPARE(rows.join(QLatin1Char(',')), QStringLiteral("X=1.25,Y=-2.5,Label=origin+,Count=7"));
    }

    // A BaseDataType Value holding node ids: its "..." dialog names each identifier type at the first
    // look, with a type cache that read nothing before the node was shown.
    void nodeIdValuesShowIdentifierTypesByName_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("NodeId[]") << QStringLiteral("AnyIds.Nodes")
                                  << QStringList{QStringLiteral(" | NodeId Array[2]"), QStringLiteral("  [0] | NodeId"),
                                         QStringLiteral("    NamespaceIndex | 0"),
                                         QStringLiteral("    IdentifierType | 0 (Numeric)"),
                                         QStringLiteral("    Numeric | 7"), QStringLiteral("  [1] | NodeId"),
                                         QStringLiteral("    NamespaceIndex | 2"),
                                         QStringLiteral("    IdentifierType | 2 (Guid)"),
                                         QStringLiteral("    Guid | {0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")};
        QTest::newRow("ExpandedNodeId[]")
            << QStringLiteral("AnyIds.Expanded")
            << QStringList{QStringLiteral(" | ExpandedNodeId Array[1]"), QStringLiteral("  [0] | ExpandedNodeId"),
                   QStringLiteral("    NamespaceIndex | 0"), QStringLiteral("    IdentifierType | 1 (String)"),
                   QStringLiteral("    String | x"), QStringLiteral("    NamespaceUri | urn:x"),
                   QStringLiteral("    ServerIndex | 0")};
    }
    void nodeIdValuesShowIdentifierTypesByName()
    {
        QFETCH(QString, node);
        QFETCH(QStringList, rows);
        const std::shared_ptr<QzenTypeCacheInterface> kept = m_app->m_types;
        m_app->m_types.reset(QzenTypeCacheInterface::create(m_session.get(), 1));
        auto restore = qScopeGuard([&] { m_app->m_types = kept; });
        show(this->node(node.toUtf8().constData()), 2);
        QzenAttributeModel* model = m_plugin->model();
        const QModelIndex valueRow = model->index(QzenAttributePlugin::attributesOf(2).indexOf(13), 0);
        const QModelIndex value = model->index(5, 1, valueRow);
        QTreeView* view = m_plugin->view();
        std::unique_ptr<QWidget> editor(
            view->itemDelegateForColumn(1)->createEditor(view->viewport(), QStyleOptionViewItem(), value));
        auto* tree = editor ? editor->findChild<QTreeView*>() : nullptr;
        QVERIFY(tree);
        QAbstractItemModel* shown = tree->model();
        QStringList seen;
        std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
            for (int r = 0; r < shown->rowCount(parent); ++r) {
                QStringList cells;
                for (int c = 0; c < shown->columnCount(parent); ++c)
                    cells << shown->index(r, c, parent).data().toString();
                seen << QString(depth * 2, QLatin1Char(' ')) + cells.join(QStringLiteral(" | "));
                walk(shown->index(r, 0, parent), depth + 1);
            }
        };
        walk(QModelIndex(), 0);
        QCOMPARE(seen, rows);
    }

    // An enumeration value is shown with its name from the server's definition.
    void enumeration()
    {
        show(node("Refs.State"), 2);
        QzenAttributeModel* model = m_plugin->model();
        const QModelIndex valueRow = model->index(QzenAttributePlugin::attributesOf(2).indexOf(13), 0);
        QCOMPARE(model->index(5, 1, valueRow).data().toString(), QStringLiteral("3 (Suspended)"));
    }

    // Access levels, sampling interval and values shown by their type's names.
    void variableValuesAndAccess()
    {
        show(node("Refs.Classes.Access"), 2);
        QCOMPARE(row(QStringLiteral("AccessLevel")), QStringLiteral("CurrentRead, CurrentWrite, HistoryRead"));
        QCOMPARE(row(QStringLiteral("UserAccessLevel")), QStringLiteral("CurrentRead"));
        QCOMPARE(row(QStringLiteral("AccessLevelEx")), QStringLiteral("CurrentRead, CurrentWrite, HistoryRead"));
        QCOMPARE(row(QStringLiteral("MinimumSamplingInterval")), QStringLiteral("250"));

        QzenAttributeModel* model = m_plugin->model();
        const int valueRow = QzenAttributePlugin::attributesOf(2).indexOf(13);
        auto value = [&](int column) { return model->index(5, column, model->index(valueRow, 0)); };
        show(node("Refs.Classes.Enum"), 2);
        QCOMPARE(value(1).data().toString(), QStringLiteral("1 (Green)"));
        show(node("Refs.Classes.Any"), 2);
        QCOMPARE(model->dataTypeId(), UaNodeId(OpcUaId_BaseDataType, 0));
        QCOMPARE(value(1).data().toString(), QStringLiteral("2.5"));
        // An option set: one row per bit, by name.
        show(node("Refs.Classes.Bits"), 2);
        QStringList bits;
        for (int r = 0; r < model->rowCount(value(0)); ++r)
            bits.append(model->index(r, 0, value(0)).data().toString() + QLatin1Char('=')
                + model->index(r, 1, value(0)).data().toString());
        QVERIFY2(bits.contains(QStringLiteral("[0] CurrentRead=true")), qPrintable(bits.join(QLatin1Char(','))));
        QVERIFY2(bits.contains(QStringLiteral("[1] CurrentWrite=false")), qPrintable(bits.join(QLatin1Char(','))));
        QVERIFY2(bits.contains(QStringLiteral("[2] HistoryRead=true")), qPrintable(bits.join(QLatin1Char(','))));
    }

    // An enumeration DataType of the server (its id is the server's choice): its rows and its fields by name.
    void enumerationDefinition()
    {
        QzenAttributeModel* model = m_plugin->model();
        show(node("Refs.Classes.Enum"), 2);
        const UaNodeId typeId = model->dataTypeId();
        QCOMPARE(typeId.nsIndex(), m_ns);
        show(typeId, 64);
        QStringList expected;
        for (int id : QzenAttributePlugin::attributesOf(64))
            expected.append(QzenAttributeModel::attributeName(id));
        QCOMPARE(rowNames(), expected);
        QCOMPARE(row(QStringLiteral("NodeClass")), QStringLiteral("DataType"));
        QCOMPARE(row(QStringLiteral("BrowseName")), QStringLiteral("%1, \"Colour\"").arg(m_ns));
        QCOMPARE(colour(QStringLiteral("BrowseName")), QGuiApplication::palette().color(QPalette::Text));
        const QModelIndex definition = model->index(QzenAttributePlugin::attributesOf(64).indexOf(23), 0);
        QCOMPARE(model->index(definition.row(), 1).data().toString(), QStringLiteral("EnumDefinition"));
        QStringList rows;
        std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                rows.append(model->index(r, 0, parent).data().toString() + QLatin1Char('=')
                    + model->index(r, 1, parent).data().toString());
                collect(model->index(r, 0, parent));
            }
        };
        collect(definition);
        const QString all = rows.join(QLatin1Char(','));
        for (const char* name : {"Red", "Green", "Blue"})
            QVERIFY2(all.contains(QLatin1String(name)), qPrintable(all));
    }

    // Set Custom NodeId asks with the shown node preset; the node given is read with its class found on the worker.
    void setCustomNodeId()
    {
        kestrova::test::ScriptedQuestions questions;
        {
            kestrova::test::TestAppInterface empty;
            unsigned int serverId = 0;
            UaNodeId nodeId;
            QVERIFY(!empty.askCustomNodeId(QStringLiteral("Set Custom NodeId"), &serverId, &nodeId));
            QVERIFY(questions.asked().isEmpty());
        }
        // The interface of the block cleared the process-wide log target: the plug-in logs there.
        QzenLogTarget::setProcessTarget(m_app.get());
        QzenApplicationInterface::setProcessInterface(m_app.get());
        show(node("Writable.Int32"), 2);
        const int notified = m_app->m_notified.size();
        questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, QStringLiteral("Set Custom NodeId"));
        m_plugin->setCustomNodeIdAction()->trigger();
        QCOMPARE(m_app->m_notified.size(), notified);

        UaNodeId preset;
        unsigned int presetServer = 0;
        questions.answerDialog([&](QDialog* dialog) {
            auto* nodeId = dialog->findChild<QzenWidgetNodeId*>();
            auto* servers = dialog->findChild<QComboBox*>();
            if (!nodeId || !servers)
                return int(QDialog::Rejected);
            preset = nodeId->nodeId(nullptr);
            presetServer = servers->currentData().value<quint32>();
            nodeId->setNodeId(node("Refs.Classes.Access"));
            return int(QDialog::Accepted);
        }, QStringLiteral("Set Custom NodeId"));
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        m_plugin->setCustomNodeIdAction()->trigger();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(preset, node("Writable.Int32"));
        QCOMPARE(presetServer, 1u);
        QCOMPARE(m_app->m_notified.last(), node("Refs.Classes.Access"));
        QVERIFY(reset.wait(30000));
        QCOMPARE(m_plugin->model()->nodeId(), node("Refs.Classes.Access"));
        QStringList expected;
        for (int id : QzenAttributePlugin::attributesOf(2))
            expected.append(QzenAttributeModel::attributeName(id));
        QCOMPARE(rowNames(), expected);
        QCOMPARE(row(QStringLiteral("MinimumSamplingInterval")), QStringLiteral("250"));
    }

    // A node named by hand comes with class 0; once a read found its class every window hears of the
    // node again with it, so that a file object shows the file actions as a selection would, with
    // this window on or off. A node without class is not told again.
    void customNodeIdTellsTheClass_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("nodeClass");
        QTest::newRow("file object, window on") << true << "Files.Plain" << int(OpcUa_NodeClass_Object);
        QTest::newRow("file object, window off") << false << "Files.Plain" << int(OpcUa_NodeClass_Object);
        QTest::newRow("temporary transfer, window on") << true << "Files.Temp" << int(OpcUa_NodeClass_Object);
        QTest::newRow("missing node, window on") << true << "No.Such.Node" << 0;
    }

    void customNodeIdTellsTheClass()
    {
        QFETCH(bool, on);
        QFETCH(QString, id);
        QFETCH(int, nodeClass);
        kestrova::test::ScriptedQuestions questions;
        QzenLogTarget::setProcessTarget(m_app.get());
        QzenApplicationInterface::setProcessInterface(m_app.get());
        show(node("Writable.Int32"), 2);
        QzenFileTransferPlugin files;
        files.initialize(m_app.get());
        m_app->m_files = &files;
        m_plugin->onOffAction()->setChecked(on);
        const auto restore = qScopeGuard([&] {
            m_app->m_files = nullptr;
            files.cleanup();
            if (!on) {
                // Switched on again, the window reads the current node: waited for here.
                QSignalSpy reread(m_plugin->model(), &QAbstractItemModel::modelReset);
                m_plugin->onOffAction()->setChecked(true);
                reread.wait(30000);
            }
        });
        const UaNodeId named(UaString(id.toUtf8().constData()), m_ns);
        questions.answerDialog([&](QDialog* dialog) {
            auto* nodeId = dialog->findChild<QzenWidgetNodeId*>();
            if (!nodeId)
                return int(QDialog::Rejected);
            nodeId->setNodeId(named);
            return int(QDialog::Accepted);
        }, QStringLiteral("Set Custom NodeId"));
        QSignalSpy checked(&files, &QzenFileTransferPlugin::fileNodeChecked);
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        const int before = m_app->m_classes.size();
        m_plugin->setCustomNodeIdAction()->trigger();
        QCOMPARE(m_app->m_classes.mid(before), QList<int>{0});
        if (nodeClass == 0) {
            QVERIFY(reset.wait(30000));
            QCOMPARE(m_app->m_classes.mid(before), QList<int>{0});
            return;
        }
        QVERIFY(checked.wait(30000));
        QCOMPARE(checked.first().first().toBool(), true);
        QVERIFY(files.readAction()->isVisible());
        QCOMPARE(files.fileNode(), named);
        QCOMPARE(m_app->m_classes.mid(before), (QList<int>{0, nodeClass}));
        QCOMPARE(m_app->m_notified.last(), named);
        // On: the node was read once, with its class; off: the window kept the rows it had.
        if (on) {
            QTRY_COMPARE_WITH_TIMEOUT(m_plugin->model()->nodeId(), named, 30000);
            QCOMPARE(reset.size(), 1);
            QVERIFY(!row(QStringLiteral("EventNotifier")).isEmpty());
        } else {
            QCOMPARE(reset.size(), 0);
            QCOMPARE(m_plugin->model()->nodeId(), node("Writable.Int32"));
        }
    }

    // While the worker waits for a paused server, a second selection waits and a third replaces it.
    void newerSelectionReplacesWaitingRead()
    {
        show(node("Writable"), 1);
        const int before = requests().size();
        QSignalSpy resets(m_plugin->model(), &QAbstractItemModel::modelReset);
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        m_plugin->currentNodeChanged(1, node("Writable.Int32"), 2, UaNodeId());
        // The worker took the first read (the order below holds either way).
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        m_plugin->currentNodeChanged(1, node("Writable.String"), 2, UaNodeId());
        m_plugin->currentNodeChanged(1, node("Writable.Double"), 2, UaNodeId());
        // The GUI thread is free while the server does not answer.
        QTest::qWait(100);
        QCOMPARE(resets.count(), 0);
        m_server->resume();
        QTRY_COMPARE_WITH_TIMEOUT(m_plugin->model()->nodeId(), node("Writable.Double"), 30000);
        const QStringList reads = requests().mid(before).filter(QRegularExpression(QStringLiteral("^Read 19 ")));
        QVERIFY2(reads.size() <= 2, qPrintable(reads.join(QLatin1Char(','))));
        QVERIFY(!reads.join(QLatin1Char(',')).contains(QStringLiteral("Writable.String")));
        QVERIFY(reads.last().contains(QStringLiteral("Writable.Double")));
    }

    void writesAreLoggedAndReread_data()
    {
        QTest::addColumn<QString>("nodeId");
        QTest::addColumn<QString>("text");
        QTest::newRow("Int32") << "Writable.Int32" << "42";
        QTest::newRow("Double 1/3") << "Writable.Double" << QStringLiteral("0.3333333333333333");
        QTest::newRow("Double 0.1") << "Writable.Double" << QStringLiteral("0.1");
        QTest::newRow("Float 0.1") << "Writable.Float" << QStringLiteral("0.1");
        QTest::newRow("Float 21.3") << "Writable.Float" << QStringLiteral("21.3");
    }

    void writesAreLoggedAndReread()
    {
        QFETCH(QString, nodeId);
        QFETCH(QString, text);
        const QByteArray id = nodeId.toUtf8();
        show(node(id.constData()), 2);
        QzenAttributeModel* model = m_plugin->model();
        const QModelIndex valueRow = model->index(QzenAttributePlugin::attributesOf(2).indexOf(13), 0);
        const QModelIndex value = model->index(5, 1, valueRow);
        QVERIFY(model->flags(value) & Qt::ItemIsEditable);
        const int writesBefore = writes();
        // Unchanged text and text that does not convert send nothing.
        QVERIFY(!model->setData(value, value.data(Qt::EditRole), Qt::EditRole));
        QVERIFY(!model->setData(value, QStringLiteral("forty-two"), Qt::EditRole));
        QVERIFY(m_app->lines().last().text.startsWith(QStringLiteral("Could not convert value to variant type")));

        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QVERIFY(model->setData(value, text, Qt::EditRole));
        QVERIFY(reset.wait(30000));
        const QModelIndex reread = model->index(5, 1, model->index(QzenAttributePlugin::attributesOf(2).indexOf(13), 0));
        QCOMPARE(reread.data().toString(), text);
        QCOMPARE(writes(), writesBefore + 1);
        const auto lines = m_app->lines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
            return line.text.startsWith(QStringLiteral("Write to node 'NS%1|String|%2' succeeded").arg(m_ns).arg(nodeId));
        }));
    }

    // A write the server refuses is logged as failed; the node is read again and shows its value as before.
    void refusedWriteKeepsTheValue()
    {
        show(node("Refs.Classes.Access"), 2);
        QzenAttributeModel* model = m_plugin->model();
        const int valueRow = QzenAttributePlugin::attributesOf(2).indexOf(13);
        QCOMPARE(model->index(5, 1, model->index(valueRow, 0)).data().toString(), QStringLiteral("1.5"));
        const int logged = m_app->lines().size();
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QVERIFY(model->setData(model->index(5, 1, model->index(valueRow, 0)), QStringLiteral("2.5"), Qt::EditRole));
        QVERIFY(reset.wait(30000));
        QCOMPARE(model->nodeId(), node("Refs.Classes.Access"));
        QCOMPARE(model->index(5, 1, model->index(valueRow, 0)).data().toString(), QStringLiteral("1.5"));
        const auto lines = m_app->lines();
        const QString failed = QStringLiteral("Write to node 'NS%1|String|Refs.Classes.Access' failed [ret = Bad").arg(m_ns);
        QVERIFY(std::any_of(lines.begin() + qMin(logged, lines.size()), lines.end(),
            [&](const auto& line) { return line.level == 100 && line.text.startsWith(failed); }));
    }

    // A Write the server never answers ends at the call time-out with its line in the log; the node
    // is not read again and the window keeps the value it showed.
    void unansweredWriteIsLogged()
    {
        show(node("Writable.Int32"), 2);
        QzenAttributeModel* model = m_plugin->model();
        const int valueRow = QzenAttributePlugin::attributesOf(2).indexOf(13);
        const QString before = model->index(5, 1, model->index(valueRow, 0)).data().toString();
        const QString text = before == QStringLiteral("5") ? QStringLiteral("6") : QStringLiteral("5");
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        const auto restore = qScopeGuard([this] {
            m_server->resume();
            m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
            // A timed-out call may close the connection: later tests need it back.
            QVERIFY(QTest::qWaitFor([this] { return answering(); }, 60000));
        });
        const int logged = m_app->lines().size();
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        m_server->pause();
        QVERIFY(model->setData(model->index(5, 1, model->index(valueRow, 0)), text, Qt::EditRole));
        auto failed = [&] {
            const auto lines = m_app->lines();
            return std::any_of(lines.begin() + qMin(logged, lines.size()), lines.end(), [](const auto& line) {
                return line.level == 100 && line.text.startsWith(QStringLiteral("Write failed [ret = Bad"));
            });
        };
        QVERIFY(QTest::qWaitFor(failed, 30000));
        QCoreApplication::processEvents();
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model->nodeId(), node("Writable.Int32"));
        QCOMPARE(model->index(5, 1, model->index(valueRow, 0)).data().toString(), before);
    }

    // A second edit of the same value before the first write's answer (the server paused): both are
    // written in the order made, each logged once, and the window ends showing the second value.
    // The second edit may also go back to the value on show: it is written all the same, since the
    // first write changes the value on the server.
    void secondWriteBeforeTheFirstsAnswer_data()
    {
        QTest::addColumn<bool>("back");
        QTest::newRow("another value") << false;
        QTest::newRow("back to the value shown") << true;
    }
    void secondWriteBeforeTheFirstsAnswer()
    {
        QFETCH(bool, back);
        show(node("Writable.Int32"), 2);
        QzenAttributeModel* model = m_plugin->model();
        const int valueRow = QzenAttributePlugin::attributesOf(2).indexOf(13);
        auto value = [&] { return model->index(5, 1, model->index(valueRow, 0)); };
        const QString shown = value().data().toString();
        const QString first = shown == QStringLiteral("81") ? QStringLiteral("83") : QStringLiteral("81");
        const QString second = back ? shown : QStringLiteral("82");
        const int logged = m_app->lines().size();
        const int writesBefore = writes();
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        const auto restore = qScopeGuard([this] { m_server->resume(); });
        m_server->pause();
        QVERIFY(model->setData(value(), first, Qt::EditRole));
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        QVERIFY(model->setData(value(), second, Qt::EditRole));
        m_server->resume();
        auto succeeded = [&] {
            int n = 0;
            const auto lines = m_app->lines();
            for (int i = logged; i < lines.size(); ++i)
                n += lines[i].text.startsWith(QStringLiteral("Write to node 'NS%1|String|Writable.Int32' succeeded").arg(m_ns));
            return n;
        };
        QVERIFY(QTest::qWaitFor([&] { return succeeded() == 2; }, 30000));
        // Both writes ended (each asked for a new read).
        QTRY_VERIFY_WITH_TIMEOUT(model->readMark() >= 0, 30000);
        // Read back after both: the value on show is the server's again.
        QTRY_VERIFY_WITH_TIMEOUT(!model->hasUnreadWrites(), 30000);
        QCOMPARE(value().data().toString(), second);
        QCOMPARE(writes() - writesBefore, 2);
        QCOMPARE(succeeded(), 2);
        // A look writes nothing.
        QVERIFY(!model->setData(value(), value().data(Qt::EditRole), Qt::EditRole));
        QCOMPARE(writes() - writesBefore, 2);
    }

    // The read of a new selection times out: the window keeps the node it showed, and an edit of that
    // node is written and read back as on any other day.
    // A read that fails after the selection moved to another server is logged under the
    // server it went to; the other server's read is logged under its own.
    void failedReadNamesItsServer()
    {
        show(node("Writable.Int32"), 2);
        const int logged = m_app->lines().size();
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        const auto restore = qScopeGuard([this] {
            m_server->resume();
            m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
        });
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        m_plugin->currentNodeChanged(1, node("Writable.String"), 2, UaNodeId());
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        m_plugin->currentNodeChanged(2, node("Writable.Double"), 2, UaNodeId());
        auto lineOf = [&](const QString& start) {
            const auto lines = m_app->lines();
            for (int i = logged; i < lines.size(); ++i)
                if (lines.at(i).text.startsWith(start))
                    return i;
            return -1;
        };
        QVERIFY(QTest::qWaitFor([&] { return lineOf(QStringLiteral("Session not valid.")) >= 0; }, 30000));
        const auto lines = m_app->lines();
        const int failed = lineOf(QStringLiteral("Read attributes of node"));
        QVERIFY(failed >= 0);
        QCOMPARE(lines.at(failed).level, 100);
        QCOMPARE(lines.at(failed).projectServerId, 1);
        QVERIFY(lines.at(failed).text.contains(QStringLiteral("Writable.String")));
        QCOMPARE(lines.at(lineOf(QStringLiteral("Session not valid."))).projectServerId, 2);
        // The window still shows what it showed.
        QCOMPARE(m_plugin->model()->nodeId(), node("Writable.Int32"));
    }

    void editAfterAFailedReadOfTheNextNode()
    {
        show(node("Writable.Int32"), 2);
        QzenAttributeModel* model = m_plugin->model();
        const int valueRow = QzenAttributePlugin::attributesOf(2).indexOf(13);
        auto value = [&] { return model->index(5, 1, model->index(valueRow, 0)); };
        const QString text = value().data().toString() == QStringLiteral("91") ? QStringLiteral("92") : QStringLiteral("91");
        const int logged = m_app->lines().size();
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        const auto restore = qScopeGuard([this] {
            m_server->resume();
            m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
        });
        m_server->pause();
        m_plugin->currentNodeChanged(1, node("Writable.String"), 2, UaNodeId());
        auto readFailed = [&] {
            const auto lines = m_app->lines();
            return std::any_of(lines.begin() + qMin(logged, lines.size()), lines.end(), [](const auto& line) {
                return line.level == 100 && line.text.startsWith(QStringLiteral("Read attributes of node"));
            });
        };
        QVERIFY(QTest::qWaitFor(readFailed, 30000));
        m_server->resume();
        m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
        QVERIFY(QTest::qWaitFor([this] { return answering(); }, 60000));
        QCOMPARE(model->nodeId(), node("Writable.Int32"));
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QVERIFY(model->setData(value(), text, Qt::EditRole));
        QVERIFY(reset.wait(30000));
        QCOMPARE(model->nodeId(), node("Writable.Int32"));
        QCOMPARE(value().data().toString(), text);
    }

    // A write that ends after the user moved on to another node re-reads nothing: the window keeps
    // showing the node selected last, not the written one.
    void writeEndingAfterANewSelection()
    {
        show(node("Writable.Int32"), 2);
        QzenAttributeModel* model = m_plugin->model();
        const QModelIndex value = model->index(5, 1, model->index(QzenAttributePlugin::attributesOf(2).indexOf(13), 0));
        const int logged = m_app->lines().size();
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        QVERIFY(model->setData(value, QStringLiteral("61"), Qt::EditRole));
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        m_plugin->currentNodeChanged(1, node("Writable.String"), 2, UaNodeId());
        m_server->resume();
        auto written = [&] {
            const auto lines = m_app->lines();
            return std::any_of(lines.begin() + qMin(logged, lines.size()), lines.end(),
                [](const auto& line) { return line.text.startsWith(QStringLiteral("Write to node")); });
        };
        QVERIFY(QTest::qWaitFor(written, 30000));
        QVERIFY(QTest::qWaitFor([&] { return model->nodeId() == node("Writable.String"); }, 30000));
        // Refresh reads the current node: still the one selected last.
        reset.clear();
        m_plugin->sltRefreshTriggered();
        QVERIFY(reset.wait(30000));
        QCOMPARE(model->nodeId(), node("Writable.String"));
        // The written node shown again: its new value is read.
        show(node("Writable.Int32"), 2);
        QCOMPARE(model->index(5, 1, model->index(QzenAttributePlugin::attributesOf(2).indexOf(13), 0)).data().toString(),
            QStringLiteral("61"));
    }

    // Switched off, the window keeps showing node A while the user selects B. An edit of A writes A
    // and reads A again; Show in Address Space selects A, the node the window shows.
    void switchedOffActsOnTheShownNode()
    {
        show(node("Writable.Int32"), 2);
        QzenAttributeModel* model = m_plugin->model();
        const auto restore = qScopeGuard([this] {
            if (!m_plugin->onOffAction()->isChecked())
                m_plugin->onOffAction()->setChecked(true);
        });
        m_plugin->onOffAction()->setChecked(false);
        m_plugin->currentNodeChanged(1, node("Writable.String"), 2, UaNodeId());
        m_app->m_selected.clear();
        const auto actions = m_plugin->findChildren<QAction*>();
        const auto show = std::find_if(actions.begin(), actions.end(),
            [](QAction* action) { return action->text() == QStringLiteral("Show in Address Space"); });
        QVERIFY(show != actions.end());
        (*show)->trigger();
        QCOMPARE(m_app->m_selected.size(), 1);
        QCOMPARE(m_app->m_selected.first().second, node("Writable.Int32"));

        const int valueRow = QzenAttributePlugin::attributesOf(2).indexOf(13);
        const QString before = model->index(5, 1, model->index(valueRow, 0)).data().toString();
        const QString text = before == QStringLiteral("71") ? QStringLiteral("72") : QStringLiteral("71");
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QVERIFY(model->setData(model->index(5, 1, model->index(valueRow, 0)), text, Qt::EditRole));
        QVERIFY(reset.wait(30000));
        QCOMPARE(model->nodeId(), node("Writable.Int32"));
        QCOMPARE(model->index(5, 1, model->index(valueRow, 0)).data().toString(), text);
        // The selection stays B: Refresh reads it.
        reset.clear();
        m_plugin->sltRefreshTriggered();
        QVERIFY(reset.wait(30000));
        QCOMPARE(model->nodeId(), node("Writable.String"));
        reset.clear();
        m_plugin->onOffAction()->setChecked(true);
        QVERIFY(reset.wait(30000));
    }

    // Writes waiting behind one the paused server holds, when the application ends (the server is
    // removed, then the plug-in cleaned up) or the plug-in alone is cleaned up: each unsent write is
    // logged with its value, attribute and node, in the order the user made them.
    void unsentWritesAreLoggedAtTheEnd_data()
    {
        QTest::addColumn<bool>("removeServer");
        QTest::newRow("application ends") << true;
        QTest::newRow("plug-in cleaned up") << false;
    }

    void unsentWritesAreLoggedAtTheEnd()
    {
        QFETCH(bool, removeServer);
        // Generous for the load; the held write keeps it and is still running when the test ends the
        // plug-in, whose waits get the short one.
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        auto* plugin = new QzenAttributePlugin;
        const auto restore = qScopeGuard([this, plugin] {
            plugin->cleanup();
            delete plugin;
            m_server->resume();
            m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
            QVERIFY(QTest::qWaitFor([this] { return answering(); }, 60000));
        });
        plugin->initialize(m_app.get());
        QzenAttributeModel* model = plugin->model();
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        plugin->currentNodeChanged(1, node("Writable.Int32"), 2, UaNodeId());
        QVERIFY(reset.wait(30000));
        const int valueRow = QzenAttributePlugin::attributesOf(2).indexOf(13);
        const QModelIndex value = model->index(5, 1, model->index(valueRow, 0));
        // Three values that differ from the one shown (an earlier row's write may have reached the node).
        const int shown = value.data().toInt();
        const QString held = QString::number(shown + 1), second = QString::number(shown + 2),
                      third = QString::number(shown + 3);
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        const int logged = m_app->lines().size();
        m_server->pause();
        QVERIFY(model->setData(value, held, Qt::EditRole));
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        QVERIFY(model->setData(value, second, Qt::EditRole));
        QVERIFY(model->setData(value, third, Qt::EditRole));
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 3000);
        if (removeServer)
            plugin->serverRemoved(1);
        plugin->cleanup();
        QStringList unsent;
        const auto lines = m_app->lines();
        for (auto line = lines.begin() + qMin(logged, lines.size()); line != lines.end(); ++line)
            if (line->text.contains(QStringLiteral("was not sent")))
                unsent.append(line->text);
        const QString node = QStringLiteral("NS%1|String|Writable.Int32").arg(m_ns);
        QCOMPARE(unsent,
            QStringList({QStringLiteral("Write of value '%1' to attribute Value of node '%2' was not sent.").arg(second, node),
                QStringLiteral("Write of value '%1' to attribute Value of node '%2' was not sent.").arg(third, node)}));
    }

    // Through the view's editor: committing the start value writes nothing, a new number is written.
    void editorInTheView()
    {
        show(node("Writable.Int32"), 2);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QzenAttributeModel* model = m_plugin->model();
        QTreeView* view = m_plugin->view();
        const QModelIndex valueRow = model->index(QzenAttributePlugin::attributesOf(2).indexOf(13), 0);
        view->expand(valueRow);
        const QModelIndex value = model->index(5, 1, valueRow);
        const int writesBefore = writes();
        auto commit = [&](const QString& text) {
            view->setCurrentIndex(value);
            view->edit(value);
            auto* spin = qobject_cast<QAbstractSpinBox*>(view->indexWidget(value));
            QVERIFY(spin);
            if (!text.isEmpty()) {
                spin->selectAll();
                QTest::keyClicks(spin, text);
            }
            QTest::keyClick(spin, Qt::Key_Return);
        };
        commit(QString());
        QTest::qWait(200);
        QCOMPARE(writes(), writesBefore);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        commit(QStringLiteral("77"));
        QVERIFY(reset.wait(30000));
        QCOMPARE(model->index(5, 1, model->index(valueRow.row(), 0)).data().toString(), QStringLiteral("77"));
        QCOMPARE(writes(), writesBefore + 1);
        m_window->hide();
    }

    // A read result that arrives while the user types into an editor (the re-read after an earlier
    // write, a refresh) waits until the editor closes: the typed value is written, not wiped.
    void readResultWhileEditing()
    {
        show(node("Writable.Int32"), 2);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const auto hide = qScopeGuard([this] { m_window->hide(); });
        QzenAttributeModel* model = m_plugin->model();
        QTreeView* view = m_plugin->view();
        const int valueRow = QzenAttributePlugin::attributesOf(2).indexOf(13);
        view->expand(model->index(valueRow, 0));
        const QModelIndex value = model->index(5, 1, model->index(valueRow, 0));
        const QString typed = QString::number(value.data().toInt() + 7);
        view->setCurrentIndex(value);
        view->edit(value);
        auto* spin = qobject_cast<QAbstractSpinBox*>(view->indexWidget(value));
        QVERIFY(spin);
        spin->selectAll();
        QTest::keyClicks(spin, typed);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        const QString read = QStringLiteral("Read attributes of node 'NS%1|String|Writable.Int32' succeeded").arg(m_ns);
        auto reads = [&] {
            const auto lines = m_app->lines();
            return int(std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.text.startsWith(read); }));
        };
        const int readsBefore = reads();
        // Two reads: once the second is logged, the first one's result was handed over.
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_plugin->writeEnded(1, node("Writable.Int32"), 2);
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        m_plugin->sltRefreshTriggered();
        QVERIFY(QTest::qWaitFor([&] { return reads() >= readsBefore + 2; }, 30000));
        QCoreApplication::processEvents();
        QCOMPARE(reset.count(), 0);
        QCOMPARE(view->indexWidget(value), spin);
        QCOMPARE(spin->text(), typed);
        const int writesBefore = writes();
        QTest::keyClick(spin, Qt::Key_Return);
        // The held result shows once the editor closed; the write's re-read then shows the typed value.
        QTRY_VERIFY_WITH_TIMEOUT(reset.count() >= 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(model->index(5, 1, model->index(valueRow, 0)).data().toString(), typed, 30000);
        QCOMPARE(writes(), writesBefore + 1);
    }

    // Removing the server waits for the read that uses its session, however long the server takes.
    void serverRemovedWhileReading()
    {
        show(node("Writable.Int32"), 2);
        // Also when a check fails: later tests need the server running and the usual time-out.
        auto restore = qScopeGuard([this] {
            m_server->resume();
            m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
        });
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        m_plugin->currentNodeChanged(1, node("Writable.String"), 2, UaNodeId());
        // The read is on its way to the paused server.
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        m_plugin->serverRemoved(1);
        restore.dismiss();
        m_server->resume();
        QCOMPARE(m_plugin->model()->rowCount(), 0);
        // Whatever the removed read delivered later is gone with its job; the plug-in works on.
        m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
        show(node("Writable.Int32"), 2);
    }

    // A plug-in closed while its read waits for the paused server: the close waits at most for the
    // call time-out (the read hands its result over without waiting for the GUI thread), and the
    // late result reaches nothing.
    void closedWhileItsReadWaits()
    {
        const auto restore = qScopeGuard([this] {
            m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
            m_server->resume();
        });
        auto* closing = new QzenAttributePlugin;
        closing->initialize(m_app.get());
        QPointer<QzenAttributeModel> model(closing->model());
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        closing->currentNodeChanged(1, node("Writable.String"), 2, UaNodeId());
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        // Only the close's wait is short (the read, posted before, waits for the server).
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        closing->cleanup();
        delete closing;
        QVERIFY(model.isNull());
        m_server->resume();
        m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
        QCoreApplication::sendPostedEvents();
        show(node("Writable.Int32"), 2);
    }

    // The session lost while a read waits for the paused server: the emptied window stays empty when
    // that read ends; a read asked for after the loss is shown.
    void readEndingAfterTheSessionWasLost()
    {
        show(node("Writable.Int32"), 2);
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        m_plugin->currentNodeChanged(1, node("Writable.String"), 2, UaNodeId());
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        m_plugin->sessionStatusChanged(1, QzenConnectionInterrupted, {});
        QCOMPARE(m_plugin->model()->rowCount(), 0);
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        // Queued behind the running read: its result comes after that one's.
        m_plugin->currentNodeChanged(1, node("Writable.Int32"), 2, UaNodeId());
        m_server->resume();
        QVERIFY(reset.wait(30000));
        QCOMPARE(m_plugin->model()->nodeId(), node("Writable.Int32"));
        QCOMPARE(reset.count(), 1);
    }

    // Another server's removal leaves the pools alone: a read waiting for the paused server is not
    // cut off by it and shows its node once the server answers.
    void otherServerRemovedWhileReading()
    {
        show(node("Writable.Int32"), 2);
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 5000);
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        m_server->pause();
        m_plugin->currentNodeChanged(1, node("Writable.String"), 2, UaNodeId());
        m_plugin->serverRemoved(2);
        m_server->resume();
        m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
        QVERIFY(reset.wait(30000));
        QCOMPARE(m_plugin->model()->nodeId(), node("Writable.String"));
        QVERIFY(m_plugin->model()->rowCount() > 0);
    }

    void onOffAndProject()
    {
        show(node("Writable.Int32"), 2);
        const int modified = m_app->m_modified;
        m_plugin->onOffAction()->setChecked(false);
        QCOMPARE(m_app->m_modified, modified + 1);
        // Switched off, a selection changes nothing shown; switching on reads it at once.
        m_plugin->currentNodeChanged(1, node("Writable.String"), 2, UaNodeId());
        QTest::qWait(100);
        QCOMPARE(m_plugin->model()->nodeId(), node("Writable.Int32"));
        QTemporaryDir dir;
        {
            QSettings settings(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);
            m_plugin->saveProject(&settings);
            QCOMPARE(settings.value(QStringLiteral("Act_OnOff_Checked")).toBool(), false);
        }
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        QSettings empty(dir.filePath(QStringLiteral("q.ini")), QSettings::IniFormat);
        m_plugin->loadProject(&empty, {});
        QVERIFY(m_plugin->onOffAction()->isChecked());
        QVERIFY(reset.wait(30000));
        QCOMPARE(m_plugin->model()->nodeId(), node("Writable.String"));
        // Losing the session of the shown server empties the window.
        m_plugin->sessionStatusChanged(2, QzenDisconnected, {});
        QVERIFY(m_plugin->model()->rowCount() > 0);
        m_plugin->sessionStatusChanged(1, QzenConnectionInterrupted, {});
        QCOMPARE(m_plugin->model()->rowCount(), 0);
    }
};

KESTROVA_GUI_TEST_MAIN(AttributePluginTest)
#include "attributeplugin_test.moc"
