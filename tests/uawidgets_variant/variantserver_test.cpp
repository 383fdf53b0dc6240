// The variant model against the test server's own structure, union, enumeration and option set
// types, read through the session's dictionary: a value read from the server builds a model that
// gives it back unchanged; edited in the model and written, it reads back equal.
#include "guitest.h"
#include "testserver.h"

#include <uawidgets/qzenvariantmodel.h>

#include <uabase/uastacksetup.h>
#include <uabase/uaxmltree.h>
#include <uaclient/uasession.h>

#include <QAbstractItemModelTester>
#include <QtTest>

#include <functional>
#include <future>
#include <memory>
#include "testpaths.h"

using namespace UaClientSdk;

namespace {

// initTestCase looks this URI up in the session's namespace table. The index found there goes into
// the node ids and data type ids the test builds, so no index is fixed in the code.
const char* const VariantUri = "urn:kestrova:testserver:variant";

// The session's knowledge of the server's types as the editors' type cache. A lookup may read the
// server: like the application's cache it never does so on the GUI thread.
class SessionTypeCache : public QzenDataTypeSource
{
public:
    // The session is borrowed, not owned: no lookup may be made through the cache once the session
    // is destroyed.
    explicit SessionTypeCache(UaSession* session) : m_session(session) {}
    // std::launch::async forces a separate thread; with the default policy the lookup could be
    // deferred and run inside get(), on the calling thread. The caller blocks until the result is
    // there, and an exception from the lookup is rethrown to it.
    template <class F>
    static std::invoke_result_t<F> offGui(F lookup)
    {
        return std::async(std::launch::async, lookup).get();
    }
    int getDefinitionKind(const UaNodeId& id) override
    {
        return offGui([this, id] { return m_session->getDefinitionKind(id); });
    }
    UaEnumDefinition getEnumDefinition(const UaNodeId& id) override
    {
        return offGui([this, id] { return m_session->getEnumDefinition(id); });
    }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId& id) override
    {
        return offGui([this, id] { return m_session->getOptionSetDefinition(id); });
    }
    UaStructureDefinition getStructureDefinition(const UaNodeId& id) override
    {
        return offGui([this, id] { return m_session->getStructureDefinition(id); });
    }

private:
    UaSession* m_session;
};

QString text(const UaVariant& v)
{
    return QString::fromUtf8(v.fullText().utf8Text());
}

// The row named `name` below `parent`, column `column`.
QModelIndex child(const QAbstractItemModel* model, const QModelIndex& parent, const QString& name, int column = 0)
{
    // Names are compared with column 0 whatever column is asked for, and the first match wins.
    for (int row = 0; row < model->rowCount(parent); ++row)
        if (model->index(row, 0, parent).data().toString() == name)
            return model->index(row, column, parent);
    // An invalid index used as a parent means the top level in Qt's models, so a misspelt name
    // passed on that way addresses the root rows instead of a missing child.
    return QModelIndex();
}

// The server names the namespace of an ExtensionObject's TypeId by its URI as well; the model
// gives the TypeId by index only. Values are compared in that form.
UaVariant byIndex(const UaVariant& value, OpcUa_UInt16 namespaceIndex)
{
    // Only extension objects carry an encoding TypeId; any other value is compared as it is.
    if (value.builtInTypeId() != OpcUaType_ExtensionObject)
        return value;
    // The same identifier 0 serves every data type here, because only the namespace index matters
    // for this conversion.
    const UaNodeId dataType(0u, namespaceIndex);
    UaVariant out;
    // Array and single object are both taken out as copies, changed and assigned to a new variant,
    // so the caller's value keeps the form the server sent.
    if (value.isArray())
    {
        UaExtensionObjectArray objects;
        value.convertToExtensionObjectArray(objects);
        for (OpcUa_UInt32 i = 0; i < objects.length(); ++i)
            QzenVariantModel::adoptEncodingNamespace(objects[i], dataType);
        out.assignExtensionObjectArray(objects);
        return out;
    }
    UaExtensionObjectValue object;
    value.convertToExtensionObject(object);
    QzenVariantModel::adoptEncodingNamespace(*static_cast<OpcUa_ExtensionObject*>(object), dataType);
    out.assignExtensionObject(object);
    return out;
}

using Edit = std::function<bool(QzenVariantModel*)>;

} // namespace

// Lets the test data table carry the edit functions through QVariant. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)

class VariantServerTest : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order: the cache before the session it points to, the
    // session before the server it talks to.
    std::unique_ptr<kestrova::test::TestServer> m_server;
    std::unique_ptr<UaSession> m_session;
    std::unique_ptr<SessionTypeCache> m_cache;
    // 0 is the OPC UA standard's own namespace, so it can stand for "not found" until initTestCase
    // has searched the table.
    OpcUa_UInt16 m_namespace = 0;

    // Failures come from two levels: the service call as a whole, then the status of the single
    // node. The value is already assigned when a bad node status is returned, so callers check the
    // status first.
    UaStatus read(const UaNodeId& node, UaVariant& value)
    {
        ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node.copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        // The guard must be a named local that lives through the call below; an unnamed temporary
        // would be gone before the read starts.
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct; // the test's own read
        UaStatus status = m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
        if (status.isBad())
            return status;
        // Keeps the access to element 0 below within bounds if the server answers with another
        // number of results.
        if (values.length() != 1)
            return OpcUa_BadUnexpectedError;
        value = values[0].Value;
        return values[0].StatusCode;
    }

    // Only the variant is filled in; status and timestamps of the data value stay as allocated. A
    // good service call can still carry a bad result for the node, so that result is what gets
    // returned.
    UaStatus write(const UaNodeId& node, const UaVariant& value)
    {
        ServiceSettings settings;
        UaWriteValues values;
        values.allocate(1);
        node.copyOut(&values[0].NodeId);
        values[0].AttributeId = 13;
        value.copyOut(values[0].Value.Value);
        UaStatusCodeArray results;
        UaDiagnosticInfos diagnostics;
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct; // the test's own write
        UaStatus status = m_session->write(settings, values, results, diagnostics);
        if (status.isBad())
            return status;
        return results.length() == 1 ? UaStatus(results[0]) : UaStatus(OpcUa_BadUnexpectedError);
    }

private slots:
    void initTestCase()
    {
        // The test's own sessions and server setup.
        kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
        QCOMPARE(UaStackSetup::initialize(), 0);
        UaXmlTree::initLibrary();
        std::string error;
        m_server = kestrova::test::TestServer::start(
            {"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/uawidgets_variant/variant_server.js"}, &error);
        // A failed check returns from initTestCase at once. QtTest then skips the test rows but
        // still runs cleanupTestCase, which therefore has to cope with a session never created.
        QVERIFY2(m_server, error.c_str());
        m_session.reset(new UaSession());
        SessionConnectInfo info;
        info.ApplicationUri = "urn:kestrova:varianttest";
        info.ApplicationName = "Kestrova variant test";
        info.ProductUri = "urn:kestrova:varianttest";
        info.SessionName = "variant test";
        info.ConnectTimeout = 10000;
        info.InternalServiceCallTimeout = 10000;
        // Types are loaded when first needed, so a lookup through SessionTypeCache can itself call
        // the server.
        info.TypeDictionaryMode = SessionConnectInfo::TypeDictionaryMode_FirstUse;
        SessionSecurityInfo security;
        const UaStatus status = m_session->connect(UaString(m_server->endpointUrl().c_str()), info, security, nullptr);
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
        // The position of a URI in this table is its namespace index. If the URI is absent,
        // m_namespace stays 0 and the check after the loop fails.
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            if (UaString(&table[i]) == UaString(VariantUri))
                m_namespace = static_cast<OpcUa_UInt16>(i);
        QVERIFY(m_namespace > 0);
        m_cache.reset(new SessionTypeCache(m_session.get()));
    }

    void cleanupTestCase()
    {
        // The test's own sessions and server setup.
        kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
        if (m_session)
        {
            // Disconnect while the server still runs, then drop the session, and stop the server
            // last.
            ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_server.reset();
    }

    // Each row gives the string identifier of a variable, the numeric id of its data type and an
    // edit. An edit returns false as soon as one step is refused, and it must really change the
    // value, since editAndWriteBack rejects an unchanged one.
    void editAndWriteBack_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<int>("dataType");
        QTest::addColumn<Edit>("edit");
        QTest::newRow("structure with optional fields") << "Shape" << 5050 << Edit([](QzenVariantModel* m) {
            const QModelIndex top = m->index(0, 0);
            // The order matters: Corners is resized to 3 before its element at row 2 is addressed,
            // and Pick is switched to "1 (Number)" before 77 goes into the row of the selected
            // field. Column 0 holds the check box of an optional field, column 1 its value.
            return m->setData(child(m, top, "Name", 1), QStringLiteral("edited")) &&
                   m->setData(child(m, top, "Size"), Qt::Unchecked, Qt::CheckStateRole) &&
                   m->setData(child(m, top, "Corners", 1), QStringLiteral("3"), QzenVariantModel::ArrayDimensionsRole) &&
                   m->setData(m->index(1, 1, m->index(2, 0, child(m, top, "Corners"))), QStringLiteral("-4.5")) &&
                   m->setData(m->index(0, 1, child(m, top, "Pick")), QStringLiteral("1 (Number)")) &&
                   m->setData(m->index(1, 1, child(m, top, "Pick")), QStringLiteral("77")) &&
                   m->setData(m->index(0, 1, child(m, top, "Flags")), true) &&
                   m->setData(child(m, top, "Mode", 1), QStringLiteral("0")) &&
                   m->setData(child(m, top, "Tags", 1), QStringLiteral("1"), QzenVariantModel::ArrayDimensionsRole);
        });
        QTest::newRow("structure, optional fields dropped and added") << "Shape" << 5050 << Edit([](QzenVariantModel* m) {
            const QModelIndex top = m->index(0, 0);
            // Unticking drops Pick and Tags from the structure. Size is ticked before its value is
            // set, so that the field is present when 0.1 arrives.
            return m->setData(child(m, top, "Pick"), Qt::Unchecked, Qt::CheckStateRole) &&
                   m->setData(child(m, top, "Tags"), Qt::Unchecked, Qt::CheckStateRole) &&
                   m->setData(child(m, top, "Size"), Qt::Checked, Qt::CheckStateRole) &&
                   m->setData(child(m, top, "Size", 1), QStringLiteral("0.1"));
        });
        QTest::newRow("structure array") << "Shapes" << 5050 << Edit([](QzenVariantModel* m) {
            const QModelIndex array = m->index(0, 1);
            if (!m->setData(array, QStringLiteral("3"), QzenVariantModel::ArrayDimensionsRole))
                return false;
            // Looked up only after the resize: row 2 is the last element of the new length 3, and
            // an index taken earlier might no longer be valid.
            const QModelIndex third = m->index(2, 0, m->index(0, 0));
            return m->setData(child(m, third, "Name", 1), QStringLiteral("three"));
        });
        QTest::newRow("union") << "Pick" << 5030 << Edit([](QzenVariantModel* m) {
            // Row 0 of a union selects the field, row 1 holds the selected field. Vector is itself
            // a structure, so 2.25 goes one level deeper, into its first member.
            const QModelIndex top = m->index(0, 0);
            return m->setData(m->index(0, 1, top), QStringLiteral("3 (Vector)")) &&
                   m->setData(m->index(0, 1, m->index(1, 0, top)), QStringLiteral("2.25"));
        });
        // (The server cannot send a union without selected field back: it drops the connection.)
        QTest::newRow("union, another field") << "Pick" << 5030 << Edit([](QzenVariantModel* m) {
            // Number is a plain value, so -5 goes directly into column 1 of row 1.
            const QModelIndex top = m->index(0, 0);
            return m->setData(m->index(0, 1, top), QStringLiteral("1 (Number)")) &&
                   m->setData(m->index(1, 1, top), QStringLiteral("-5"));
        });
        QTest::newRow("enumeration") << "Mode" << 5001 << Edit([](QzenVariantModel* m) {
            // The text "1 (On)" shows that the name was found in the enumeration's definition. It
            // also requires the variable to start at 1. The new value is entered as a bare number.
            return m->index(0, 1, m->index(0, 0)).data().toString() == QStringLiteral("1 (On)") &&
                   m->setData(m->index(0, 1, m->index(0, 0)), QStringLiteral("2"));
        });
        QTest::newRow("integer option set") << "Flags" << 5010 << Edit([](QzenVariantModel* m) {
            // Each row is one option. The name "Safe" in row 1 must come from the definition; then
            // row 0 is set and row 2 cleared.
            const QModelIndex top = m->index(0, 0);
            return m->index(1, 0, top).data().toString() == QStringLiteral("Safe") &&
                   m->setData(m->index(0, 1, top), true) && m->setData(m->index(2, 1, top), false);
        });
        QTest::newRow("structure option set") << "Features" << 5020 << Edit([](QzenVariantModel* m) {
            // Here the check box in column 0 and the true or false in column 1 are edited
            // separately: row 0 is unticked, row 1 set to true.
            const QModelIndex top = m->index(0, 0);
            return m->setData(m->index(0, 0, top), Qt::Unchecked, Qt::CheckStateRole) &&
                   m->setData(m->index(1, 1, top), true);
        });
    }

    void editAndWriteBack()
    {
        QFETCH(QString, variable);
        QFETCH(int, dataType);
        QFETCH(Edit, edit);
        const UaNodeId node(UaString(variable.toUtf8().constData()), m_namespace);
        UaVariant original;
        QVERIFY(read(node, original).isGood());
        // Used only for comparing; the original as read feeds the model and is written back at the
        // end.
        const UaVariant originalByIndex = byIndex(original, m_namespace);
        QzenVariantModel model(original, UaNodeId(static_cast<OpcUa_UInt32>(dataType), m_namespace), m_cache.get());
        // Checks the model's structure and signals through all the edits and reports violations as
        // test failures. Declared after the model, it is destroyed before it.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(model.rowCount() > 0);
        // Compared before any edit, so a fault in building the model is not mistaken for one in
        // editing.
        QVERIFY2(model.value() == originalByIndex, qPrintable(text(model.value()) + " != " + text(original)));

        QVERIFY(edit(&model));
        const UaVariant edited = model.value();
        // A null value would also differ from the original and so pass the next check.
        QVERIFY(!edited.isNullValue());
        // Without this, an edit that was accepted but had no effect would pass the whole round
        // trip.
        QVERIFY(!(edited == originalByIndex));
        const UaStatus written = write(node, edited);
        QVERIFY2(written.isGood(), written.displayText().utf8Text());
        UaVariant back;
        const UaStatus readBack = read(node, back);
        QVERIFY2(readBack.isGood(), readBack.displayText().utf8Text());
        // Only the value read back needs converting; the model's own value already has its TypeId
        // by index.
        QVERIFY2(byIndex(back, m_namespace) == edited, qPrintable(text(back) + " != " + text(edited)));
        // The value read back builds the same tree.
        QzenVariantModel again(back, UaNodeId(static_cast<OpcUa_UInt32>(dataType), m_namespace), m_cache.get());
        QVERIFY(again.value() == edited);
        // Put the original back for the next row.
        QVERIFY(write(node, original).isGood());
    }
};

KESTROVA_GUI_TEST_MAIN(VariantServerTest)
#include "variantserver_test.moc"
