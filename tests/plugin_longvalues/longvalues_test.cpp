// Every value cell of the plug-ins that cuts a long text (the history value table, the data access
// table, the attribute window): the cell shows the start and "...", and its tool tip the whole text.
#include "guitest.h"
#include "testappinterface.h"

#include <qzenattributemodel.h>
#include <qzendamodel.h>
#include <qzennonnumericmodel.h>

#include <uabase/uabytestring.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastacksetup.h>
#include <uawidgets/qzenmetatypes.h>

#include <QAbstractItemModelTester>
#include <QtTest>

#include <memory>

using kestrova::test::TestAppInterface;

namespace {

// The test table carries these as int, matching its "place" column, and modelWith() switches on
// them. A value without a case there yields a null model, which fails the row.
enum Place { HistoryValue, DaValue, AttributeValue };

// Goes through the raw stack structure: copyOut() puts a copy of the value into it, the result is
// built from that, and the clear then releases the raw copy. Only the value is filled in, while
// status and timestamps stay as initialized.
UaDataValue dataValue(const UaVariant& value)
{
    OpcUa_DataValue raw;
    OpcUa_DataValue_Initialize(&raw);
    value.copyOut(&raw.Value);
    UaDataValue result(raw);
    OpcUa_DataValue_Clear(&raw);
    return result;
}

UaVariant stringValue(const QString& text)
{
    UaVariant v;
    v.assignString(UaString(text.toUtf8().constData()));
    return v;
}

UaVariant byteStringValue(const QByteArray& bytes)
{
    UaVariant v;
    // The length is passed explicitly, so zero bytes inside the array are kept.
    v.assignByteString(UaByteString(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData())));
    return v;
}

UaVariant xmlValue(const QString& text)
{
    UaVariant v;
    v.assignXmlElement(UaString(text.toUtf8().constData()));
    return v;
}

UaVariant nameValue(const QString& text)
{
    UaVariant v;
    v.assignQualifiedName(UaQualifiedName(UaString(text.toUtf8().constData()), 3));
    return v;
}

UaVariant localizedValue(const QString& text)
{
    UaVariant v;
    v.assignLocalizedText(UaLocalizedText("en", text.toUtf8().constData()));
    return v;
}

UaVariant nodeIdValue(const QString& text)
{
    UaVariant v;
    v.assignNodeId(UaNodeId(UaString(text.toUtf8().constData()), 2));
    return v;
}

} // namespace

class LongValuesTest : public QObject
{
    Q_OBJECT
private:
    // Shared by all rows. The data access and attribute models get its raw pointer, so it has to
    // outlive them; wholeText() destroys its model at the end of each row, well before
    // cleanupTestCase().
    std::unique_ptr<TestAppInterface> m_app;

    // The model of the place holding the value in row 0 and the column of the value.
    std::unique_ptr<QAbstractItemModel> modelWith(int place, const UaVariant& value, int* column)
    {
        switch (place) {
        case HistoryValue: {
            auto model = std::make_unique<QzenNonNumericModel>();
            UaDataValues values;
            values.allocate(1);
            value.copyOut(&values[0].Value);
            model->setValues(std::vector<UaDataValues>{values});
            *column = 2;
            return model;
        }
        case DaValue: {
            auto model = std::make_unique<QzenDaModel>(m_app.get(), false);
            // A server without a session: nothing is asked, the value is published by hand.
            QzenDaItem item;
            item.nodeId = UaNodeId(OpcUa_UInt32(1), 2);
            item.displayName = QStringLiteral("V");
            item.samplingInterval = 100;
            item.queueSize = 1;
            model->addItems(7, {item});
            UaMonitoredItemNotifications notifications;
            notifications.allocate(1);
            // A notification names its item by client handle, so the handle is read back from the
            // model after addItems().
            notifications[0].ClientHandle = model->item(0).clientHandle;
            value.copyOut(&notifications[0].Value.Value);
            model->dataChange(0, notifications, UaDiagnosticInfos());
            const QzenDaModel* da = model.get();
            // On failure the QTRY macro executes a plain return, which would not compile in a
            // function returning a pointer, hence the void lambda. A timeout therefore leaves only
            // the lambda: the failure is recorded, but modelWith() carries on and returns the
            // model.
            [&] { QTRY_COMPARE_WITH_TIMEOUT(da->pendingValues(), 0, 20000); }();
            QCoreApplication::processEvents();
            *column = QzenDaModel::ValueColumn;
            return model;
        }
        case AttributeValue: {
            auto model = std::make_unique<QzenAttributeModel>(m_app.get());
            // The DisplayName attribute.
            model->setReadResult(1, UaNodeId(UaString("Node"), 2), OpcUa_NodeClass_Variable, {4}, {dataValue(value)});
            *column = 1;
            return model;
        }
        default:
            return nullptr;
        }
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        m_app = std::make_unique<TestAppInterface>();
        // The id 7 is the one modelWith() passes to addItems().
        m_app->addServer(7, QStringLiteral("Server"));
    }

    void cleanupTestCase()
    {
        // Reverse order of initTestCase(): the application object goes while the stack is still
        // initialized.
        m_app.reset();
        UaStackSetup::cleanup();
    }

    void wholeText_data()
    {
        QTest::addColumn<int>("place");
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<QString>("shown"); // the cell's text
        QTest::addColumn<QString>("whole"); // the tool tip's; empty: none

        // The only "z" is the last character, so a tool tip that lost its end cannot match.
        const QString s300 = QString(299, QLatin1Char('a')) + QLatin1Char('z');
        // Exactly at the limit: 256 characters are shown whole, without dots.
        const QString s256 = QString(256, QLatin1Char('b'));
        const QString cut = s300.left(256) + QStringLiteral("...");
        // 300 bytes give 600 hex digits. The cell keeps 512 of them, which is 256 bytes, and the
        // differing last byte "01" appears only in the tool tip.
        QByteArray b300(300, '\x5a');
        b300[299] = '\x01';
        const QString hex = QString::fromLatin1(b300.toHex());

        QTest::newRow("history, String of 300") << int(HistoryValue) << stringValue(s300) << cut << s300;
        QTest::newRow("history, String of 256") << int(HistoryValue) << stringValue(s256) << s256 << QString();
        QTest::newRow("history, LocalizedText of 300") << int(HistoryValue) << localizedValue(s300) << cut << s300;

        QTest::newRow("data access, String of 300") << int(DaValue) << stringValue(s300) << cut << s300;
        QTest::newRow("data access, String of 256") << int(DaValue) << stringValue(s256) << s256 << QString();
        QTest::newRow("data access, ByteString of 300")
            << int(DaValue) << byteStringValue(b300) << hex.left(512) + QStringLiteral("...") << hex;
        QTest::newRow("data access, XmlElement of 300") << int(DaValue) << xmlValue(s300) << cut << s300;
        // The limit applies to the name alone, so the prefix and both quotes survive: 4 + 256 + 3
        // + 1 = 264 characters.
        QTest::newRow("data access, QualifiedName of 300")
            << int(DaValue) << nameValue(s300) << QStringLiteral("3, \"%1\"").arg(cut) << QStringLiteral("3, \"%1\"").arg(s300);
        QTest::newRow("data access, LocalizedText of 300")
            << int(DaValue) << localizedValue(s300) << QStringLiteral("\"en\", \"%1\"").arg(cut)
            << QStringLiteral("\"en\", \"%1\"").arg(s300);
        QTest::newRow("data access, NodeId of 300")
            << int(DaValue) << nodeIdValue(s300) << QStringLiteral("2|String|%1").arg(cut)
            << QStringLiteral("2|String|%1").arg(s300);

        // Here the limit covers the formatted text. The prefix up to the opening quote takes 7 of
        // the 256 characters, leaving 249 of the text, and the closing quote is cut off too.
        const QString text = QStringLiteral("\"en\", \"%1\"").arg(s300);
        QTest::newRow("attributes, DisplayName of 300")
            << int(AttributeValue) << localizedValue(s300) << text.left(256) + QStringLiteral("...") << text;
    }

    void wholeText()
    {
        QFETCH(int, place);
        QFETCH(UaVariant, value);
        QFETCH(QString, shown);
        QFETCH(QString, whole);
        // Stays -1 if modelWith() sets no column, which would make the index below invalid.
        int column = -1;
        const std::unique_ptr<QAbstractItemModel> model = modelWith(place, value, &column);
        QVERIFY(model);
        // Checks the model's consistency while it exists and reports violations as test failures.
        // Declared after the model, it is destroyed first.
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QModelIndex cell = model->index(0, column);
        QVERIFY(cell.isValid());
        QCOMPARE(cell.data().toString(), shown);
        const QVariant tip = cell.data(Qt::ToolTipRole);
        // An uncut value may have no tool tip or one that repeats the cell's text.
        if (whole.isEmpty())
            QVERIFY(!tip.isValid() || tip.toString() == shown);
        else
            QCOMPARE(tip.toString(), whole);
    }
};

KESTROVA_GUI_TEST_MAIN(LongValuesTest)
#include "longvalues_test.moc"
