// Value texts, size suffixes, failure marks and record rows of the diagnostics trees, and the
// small rules of the diagnostic subscription, on hand-made values.
#include "guitest.h"

#include <qzendiagnosticrows.h>
#include <qzendiagnosticservice.h>

#include <uabase/uaenumdefinition.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructures.h>
#include <uabase/uavariant.h>
#include <uawidgets/qzenmetatypes.h>

#include <opcua_encodeableobject.h>
#include <opcua_memory.h>
#include <uabase/uadatavalue.h>
#include <uawidgets/qzenuastring.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>
#include <opcua_types.h>

#include <QTreeWidgetItem>
#include <QtTest>

#include <functional>
#include <memory>

using namespace qzendiagnostic;
using Qzen::toQString;

namespace {

// A raw variant that frees itself.
struct RawVariant
{
    // Builders write straight into this union. Anything they attach must come from
    // OpcUa_Memory_Alloc, because the destructor's Clear releases it with the stack's own
    // allocator.
    OpcUa_Variant v;
    // Builders set just the fields they care about, so the rest must start in a known state:
    // scalar array type, null data type and null pointers.
    RawVariant() { OpcUa_Variant_Initialize(&v); }
    ~RawVariant() { OpcUa_Variant_Clear(&v); }
    // A copy would share the string, array and structure pointers, and the second destructor would
    // free them again.
    RawVariant(const RawVariant&) = delete;
    RawVariant& operator=(const RawVariant&) = delete;
};

using Builder = std::function<void(OpcUa_Variant&)>;

// Turns a freshly initialised variant into a String array. The length is set before the early
// return, so an empty list gives an array of length 0 with a null buffer rather than a null
// variant.
void stringArray(OpcUa_Variant& v, const QStringList& strings)
{
    v.Datatype = OpcUaType_String;
    v.ArrayType = OpcUa_VariantArrayType_Array;
    v.Value.Array.Length = strings.size();
    if (strings.isEmpty())
        return;
    // The variant takes over this buffer and frees it in RawVariant's destructor, so new or malloc
    // would not do. The memory arrives uninitialised, which is why every string is initialised
    // before copyOut writes to it.
    auto* items = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String) * strings.size()));
    for (int i = 0; i < strings.size(); ++i) {
        OpcUa_String_Initialize(&items[i]);
        UaString(strings.at(i).toUtf8().constData()).copyOut(&items[i]);
    }
    v.Value.Array.Value.StringArray = items;
}

// Puts a decoded structure of the given type into the object. CreateExtension allocates the body
// and keeps it owned by the object, while body merely points at it. The fill function must cast
// that pointer to the struct matching type. An empty fill leaves the body as created.
void structure(OpcUa_ExtensionObject& object, OpcUa_EncodeableType* type, const std::function<void(void*)>& fill)
{
    OpcUa_ExtensionObject_Initialize(&object);
    void* body = nullptr;
    // On failure QCOMPARE returns from this helper, so fill is not called with a null body.
    QCOMPARE(OpcUa_EncodeableObject_CreateExtension(type, &object, &body), OpcUa_Good);
    if (fill)
        fill(body);
}

// A free-standing tree row with its label in column 0 and an empty value in column 1. No tree
// widget takes ownership, so the unique_ptr deletes the item and, with it, all its children.
struct Row
{
    std::unique_ptr<QTreeWidgetItem> item;
    explicit Row(const QString& label) : item(new QTreeWidgetItem(QStringList{label, QString()})) {}
    QString value() const { return item->text(1); }
    // Lists direct children as "label=value". Deeper rows are left out, which is why an endpoint
    // element appears here as plain "[0]=" although its fields hang below it.
    QStringList childLabels() const
    {
        QStringList labels;
        for (int i = 0; i < item->childCount(); ++i)
            labels << item->child(i)->text(0) + "=" + item->child(i)->text(1);
        return labels;
    }
};

// Maps 0, 1 and 2 to names, taking the array index as the value. Any other number, such as the 99
// used below, has no name.
UaEnumDefinition serverStateDefinition()
{
    UaEnumDefinition definition;
    const char* names[] = {"Running", "Failed", "NoConfiguration"};
    for (int i = 0; i < 3; ++i) {
        UaEnumValue value;
        value.setName(UaString(names[i]));
        value.setValue(i);
        definition.addEnumValue(value);
    }
    return definition;
}

// Only locale, name and URLs vary, so any difference between two of these descriptions comes from
// the arguments. The gateway and profile URIs are not set at all.
UaApplicationDescription description(const char* locale, const char* name, const QStringList& urls)
{
    UaApplicationDescription d;
    d.assignApplicationUri(UaString("urn:a"));
    d.assignProductUri(UaString("urn:p"));
    d.assignApplicationName(UaLocalizedText(UaString(locale), UaString(name)));
    d.assignApplicationType(OpcUa_ApplicationType_Server);
    UaStringArray array;
    array.allocate(quint32(urls.size()));
    for (int i = 0; i < urls.size(); ++i)
        UaString(urls.at(i).toUtf8().constData()).copyOut(&array[quint32(i)]);
    d.assignDiscoveryUrls(array);
    return d;
}

// Walks the rows depth first and notes a marked parent before its marked children. Expected lists
// must follow that order, for example "DiscoveryUrls[2]", "[0]", "[1]".
QStringList markedLabels(const QList<QTreeWidgetItem*>& rows)
{
    QStringList marked;
    // A std::function is used because the lambda has to call itself by name; capturing by
    // reference lets it see walk once it has been assigned.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* row) {
        if (isMarked(row))
            marked << row->text(0);
        for (int i = 0; i < row->childCount(); ++i)
            walk(row->child(i));
    };
    for (QTreeWidgetItem* row : rows)
        walk(row);
    return marked;
}

// A self-signed certificate made with our own PKI classes.
UaPkiCertificate makeCertificate(const UaPkiRsaKey& key, const char* commonName, bool isCA)
{
    UaPkiExtensionInfo info;
    info.uri = "urn:kestrova:test:chain";
    // 3600 * 24 = 86400 seconds, one day, so the start and end of validity differ and can be
    // compared later.
    info.validTime = 3600 * 24;
    UaPkiDistinguishedName name;
    name.commonName = commonName;
    name.organization = "Kestrova Test";
    return UaPkiCertificate(info, name, key, isCA, UaPkiCertificate::Signature_Sha256);
}

// Two uppercase digits per byte without separators, so the bytes 1 and 171 give "01AB". The
// explicit length keeps zero bytes from ending the text early.
QString hexOf(const UaByteString& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length()).toHex().toUpper());
}

// Joins the parts without separators. For DER certificates this is enough to find the borders
// again, because each one states its own length at the start.
UaByteString concatenated(const QList<UaByteString>& parts)
{
    UaByteString all;
    for (const UaByteString& part : parts)
        all.append(part);
    return all;
}

} // namespace

// QTest columns and QFETCH carry values through QVariant, which needs these types declared. The
// macro has to stand at global scope and before the class that uses the columns.
Q_DECLARE_METATYPE(Builder)
Q_DECLARE_METATYPE(UaApplicationDescription)

class DiagnosticRowsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once and then runs showValueTable for each row. A row stores a builder
    // instead of a finished variant, so the raw memory is created and freed within a single run
    // and never has two owners.
    void showValueTable_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<Builder>("build");
        QTest::addColumn<QString>("expectedLabel");
        QTest::addColumn<QString>("expectedValue");
        QTest::addColumn<QStringList>("children");

        QTest::newRow("double") << "MinSupportedSampleRate" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Double;
            v.Value.Double = 2.5;
        }) << "MinSupportedSampleRate" << "2.5" << QStringList();
        // Numbers read back to the same bits: no rounding to a few digits, no float noise.
        QTest::newRow("double 0.1") << "MinSupportedSampleRate" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Double;
            v.Value.Double = 0.1;
        }) << "MinSupportedSampleRate" << "0.1" << QStringList();
        // 17 significant digits are enough to restore any double, so this value would change if
        // the text were cut to 15 or 16.
        QTest::newRow("double of 17 digits") << "PublishingInterval" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Double;
            v.Value.Double = 1234.5678901234567;
        }) << "PublishingInterval" << "1234.5678901234567" << QStringList();
        // Guards against widening to double before formatting: 0.1f as a double is about
        // 0.10000000149, which would show as noise.
        QTest::newRow("float 0.1") << "Rate" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Float;
            v.Value.Float = 0.1f;
        }) << "Rate" << "0.1" << QStringList();
        // Eight digits are needed here. The shorter 0.3333333 reads back as a neighbouring float.
        QTest::newRow("float 1/3") << "Rate" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Float;
            v.Value.Float = 1.0f / 3.0f;
        }) << "Rate" << "0.33333334" << QStringList();
        // The type's defaults are values like any other.
        QTest::newRow("false") << "AuditingEnabled" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Boolean;
            v.Value.Boolean = OpcUa_False;
        }) << "AuditingEnabled" << "false" << QStringList();
        QTest::newRow("0") << "CurrentSessionCount" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_UInt32;
            v.Value.UInt32 = 0;
        }) << "CurrentSessionCount" << "0" << QStringList();
        QTest::newRow("empty string") << "ProductName" << Builder([](OpcUa_Variant& v) {
            UaString("").copyToVariant(&v);
        }) << "ProductName" << "" << QStringList();
        QTest::newRow("empty string array gets [0]") << "LocaleIdArray" << Builder([](OpcUa_Variant& v) {
            stringArray(v, {});
        }) << "LocaleIdArray[0]" << "" << QStringList();
        // The row starts with the size of an earlier value. Three strings must turn "[2]" into
        // "[3]"; appending would give "Applications[2][3]".
        QTest::newRow("suffix replaced, not added") << "Applications[2]" << Builder([](OpcUa_Variant& v) {
            stringArray(v, {"a", "b", "c"});
        }) << "Applications[3]" << "" << QStringList{"[0]=a", "[1]=b", "[2]=c"};
        // Element rows exist for some data types only. For numbers the size still goes into the
        // label, but the row itself carries the message with the type number, 7 for UInt32, and
        // the old children are gone.
        QTest::newRow("UInt32 array") << "Counts" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_UInt32;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            v.Value.Array.Length = 2;
            auto* items = static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_UInt32)));
            items[0] = 1;
            items[1] = 2;
            v.Value.Array.Value.UInt32Array = items;
        }) << "Counts[2]" << "Unexpected data type 7" << QStringList();
        // The length claims five strings while the pointer is still null from initialisation.
        // Trusting the length alone would read through that null pointer.
        QTest::newRow("array length without buffer counts as empty") << "Broken" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_String;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            v.Value.Array.Length = 5;
        }) << "Broken[0]" << "" << QStringList();
        // Length is a signed number in the stack, so a negative one can arrive. It must not reach
        // the label as "[-3]" or be converted to a huge unsigned count.
        QTest::newRow("negative array length counts as empty") << "Broken" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_String;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            v.Value.Array.Length = -3;
        }) << "Broken[0]" << "" << QStringList();
        QTest::newRow("service counter") << "ReadCount" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_ExtensionObject;
            // A scalar variant holds a pointer to its ExtensionObject, so the object needs an
            // allocation of its own. The array cases below use one block with the objects side by
            // side instead.
            v.Value.ExtensionObject = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
            structure(*v.Value.ExtensionObject, &OpcUa_ServiceCounterDataType_EncodeableType, [](void* body) {
                static_cast<OpcUa_ServiceCounterDataType*>(body)->TotalCount = 12;
                static_cast<OpcUa_ServiceCounterDataType*>(body)->ErrorCount = 1;
            });
        }) << "ReadCount" << "Total 12 / Error 1" << QStringList();
        // A binary encoding means the body is still undecoded bytes and cannot be read as a
        // counter structure. The row reports the encoding number, 1, instead.
        QTest::newRow("binary body") << "ReadCount" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_ExtensionObject;
            v.Value.ExtensionObject = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
            OpcUa_ExtensionObject_Initialize(v.Value.ExtensionObject);
            v.Value.ExtensionObject->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
        }) << "ReadCount" << "Unexpected ExtensionObject encoding 1" << QStringList();
        // A null ExtensionObject is a valid value (a server's empty RedundantServerArray entry).
        QTest::newRow("null structure") << "RedundantServerArray" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_ExtensionObject;
            v.Value.ExtensionObject = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
            OpcUa_ExtensionObject_Initialize(v.Value.ExtensionObject);
        }) << "RedundantServerArray" << "" << QStringList();
        // A null element keeps its row, so the indexes of later elements still match their
        // positions in the array.
        QTest::newRow("null structure in an array") << "Endpoints" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_ExtensionObject;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            v.Value.Array.Length = 1;
            auto* items = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
            OpcUa_ExtensionObject_Initialize(&items[0]);
            v.Value.Array.Value.ExtensionObjectArray = items;
        }) << "Endpoints[1]" << "" << QStringList{"[0]="};
        // Here the message sits on the element rows, not on the parent as with an unsupported data
        // type, because each ExtensionObject can hold a different type. 853 is the type id of
        // RedundantServerDataType.
        QTest::newRow("array of unknown structures") << "RedundantServerArray" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_ExtensionObject;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            v.Value.Array.Length = 2;
            auto* items = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_ExtensionObject)));
            for (int i = 0; i < 2; ++i)
                structure(items[i], &OpcUa_RedundantServerDataType_EncodeableType, {});
            v.Value.Array.Value.ExtensionObjectArray = items;
        }) << "RedundantServerArray[2]" << ""
           << QStringList{"[0]=Unexpected encodeable type 853", "[1]=Unexpected encodeable type 853"};
        // The element row has no value of its own. Its fields are one level deeper, where
        // childLabels does not look; endpointElementRows checks them.
        QTest::newRow("endpoint array") << "Endpoints" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_ExtensionObject;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            v.Value.Array.Length = 1;
            auto* items = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
            structure(items[0], &OpcUa_EndpointType_EncodeableType, [](void* body) {
                auto* endpoint = static_cast<OpcUa_EndpointType*>(body);
                UaString("opc.tcp://127.0.0.1:4840").copyOut(&endpoint->EndpointUrl);
                endpoint->SecurityMode = OpcUa_MessageSecurityMode_Sign;
            });
            v.Value.Array.Value.ExtensionObjectArray = items;
        }) << "Endpoints[1]" << "" << QStringList{"[0]="};
        // A hostile server's arrays: a million elements become 1000 rows and a note.
        QTest::newRow("a million strings") << "Applications" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_String;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            v.Value.Array.Length = 1000000;
            auto* items = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(1000000 * sizeof(OpcUa_String)));
            // All million strings need initialising although few are shown, since clearing the
            // variant walks the full length and would otherwise free random pointers.
            for (int i = 0; i < 1000000; ++i)
                OpcUa_String_Initialize(&items[i]);
            UaString("first").copyOut(&items[0]);
            v.Value.Array.Value.StringArray = items;
        }) << "Applications[1000000]" << "" << []() {
            // Index 0 is "first" and 1 to 999 are empty, making 1000 element rows. One more row
            // reports the rest: 1000000 - 1000 = 999000. The label still gives the true size.
            QStringList rows{QStringLiteral("[0]=first")};
            for (int i = 1; i < 1000; ++i)
                rows << QStringLiteral("[%1]=").arg(i);
            return rows << QStringLiteral("...=999000 more elements not shown");
        }();
        // The numbers are left unwritten because the expected text depends on the data type alone,
        // 6 for Int32. No element row may appear, whatever the length.
        QTest::newRow("a million numbers where structures belong") << "SubscriptionDiagnosticsArray"
            << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Int32;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            v.Value.Array.Length = 1000000;
            v.Value.Array.Value.Int32Array =
                static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(1000000 * sizeof(OpcUa_Int32)));
        }) << "SubscriptionDiagnosticsArray[1000000]" << "Unexpected data type 6" << QStringList();
        // Only the array type is set, without dimensions or data, so the matrix has to be turned
        // down before anything in it is read. The label gets no size suffix.
        QTest::newRow("matrix") << "Grid" << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Int32;
            v.ArrayType = OpcUa_VariantArrayType_Matrix;
        }) << "Grid" << "Unexpected array type 2" << QStringList();
    }

    // Builds the variant, shows it in a row that already has a child, and compares label, value
    // and direct children with the table.
    void showValueTable()
    {
        QFETCH(QString, label);
        QFETCH(Builder, build);
        QFETCH(QString, expectedLabel);
        QFETCH(QString, expectedValue);
        QFETCH(QStringList, children);
        Row row(label);
        // Children of an earlier array value are replaced by array values.
        row.item->addChild(new QTreeWidgetItem(QStringList{"old", "old"}));
        RawVariant value;
        build(value.v);
        showValue(row.item.get(), value.v);
        QCOMPARE(row.item->text(0), expectedLabel);
        QCOMPARE(row.value(), expectedValue);
        // The children column counts for arrays only. For scalars and the matrix, what happens to
        // the "old" child is not checked, so their empty lists say nothing about it.
        if (value.v.ArrayType == OpcUa_VariantArrayType_Array)
            QCOMPARE(row.childLabels(), children);
        // Unexpected types and encodings are shown as text but not marked. Marks are for null,
        // unreadable, missing or unsubscribed values, as nullAndMarks shows.
        QVERIFY(!isMarked(row.item.get()));
    }

    // Looks one level below the table test, at the field rows of a single array element.
    void endpointElementRows()
    {
        Row row("Endpoints");
        RawVariant value;
        value.v.Datatype = OpcUaType_ExtensionObject;
        value.v.ArrayType = OpcUa_VariantArrayType_Array;
        value.v.Value.Array.Length = 1;
        auto* items = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
        structure(items[0], &OpcUa_EndpointType_EncodeableType, [](void* body) {
            auto* endpoint = static_cast<OpcUa_EndpointType*>(body);
            UaString("opc.tcp://127.0.0.1:4840").copyOut(&endpoint->EndpointUrl);
            endpoint->SecurityMode = OpcUa_MessageSecurityMode_Sign;
        });
        value.v.Value.Array.Value.ExtensionObjectArray = items;
        showValue(row.item.get(), value.v);
        QTreeWidgetItem* element = row.item->child(0);
        // Stops the test before the loop below would use a null element.
        QVERIFY(element);
        QStringList rows;
        for (int i = 0; i < element->childCount(); ++i)
            rows << element->child(i)->text(0) + "=" + element->child(i)->text(1);
        // Fields that were not filled still get a row with an empty value, and the mode appears by
        // name instead of as 2. The extra parentheses keep the commas in the braces from splitting
        // the macro's arguments.
        QCOMPARE(rows, (QStringList{"EndpointUrl=opc.tcp://127.0.0.1:4840", "SecurityMode=Sign", "SecurityPolicyUri=",
                                    "TransportProfileUri="}));
    }

    // The server certificate row of an endpoint, whole and split into its chain; what a server sends
    // here is untrusted, so broken chains must fall back to the single row.
    void certificateChainRows()
    {
        // One key serves both certificates. Each is signed by itself and neither issues the other,
        // so splitting the bytes into a chain cannot depend on an issuer match.
        const UaPkiRsaKey key(2048);
        QVERIFY(key.isValid());
        const UaPkiCertificate leaf = makeCertificate(key, "Chain Leaf", false);
        const UaPkiCertificate ca = makeCertificate(key, "Chain CA", true);
        QVERIFY(!leaf.isNull() && !ca.isNull());
        const UaByteString leafDer = leaf.derByteString();
        const UaByteString caDer = ca.derByteString();

        struct Case
        {
            const char* name;
            UaByteString bytes;
            QList<UaByteString> chain; // empty: a single row without children
        };
        // The leaf stays whole while the second certificate loses its last 10 bytes and so ends
        // before its stated length. The expected result is one plain row, not a chain holding just
        // the leaf.
        UaByteString truncated = concatenated({leafDer, caDer});
        truncated.resize(truncated.length() - 10);
        UaByteString garbage;
        // The count is given explicitly because the literal contains a zero byte that belongs to
        // the data.
        garbage.assignBytes(5, reinterpret_cast<const OpcUa_Byte*>("\x30\x82\xff\xff\x00"));
        const Case cases[] = {
            {"empty", UaByteString(), {}},
            {"single", leafDer, {}},
            {"garbage", garbage, {}},
            {"truncated second", truncated, {}},
            {"two", concatenated({leafDer, caDer}), {leafDer, caDer}},
        };
        for (const Case& c : cases) {
            // The caller owns the returned item. The unique_ptr also frees it when a failed check
            // leaves the function early.
            std::unique_ptr<QTreeWidgetItem> row(serverCertificateItem(c.bytes));
            // These cases share one test function, so the name is passed to QVERIFY2 to tell which
            // of them failed.
            const QByteArray what(c.name);
            // Column 0 keeps the complete bytes as received, whether or not they could be split.
            QCOMPARE(row->data(0, Qt::UserRole).value<UaByteString>(), c.bytes);
            // A negative length is raised to 0, so the empty case expects "len=0, 0x".
            QVERIFY2(row->text(1).startsWith(QStringLiteral("len=%1, 0x").arg(std::max(0, int(c.bytes.length())))),
                     what);
            // A lone valid certificate counts as no chain: it gets no "[1]" suffix and no
            // children, just like the broken inputs.
            if (c.chain.isEmpty()) {
                QVERIFY2(row->text(0) == QStringLiteral("ServerCertificate"), what);
                QVERIFY2(row->childCount() == 0, what);
                continue;
            }
            QCOMPARE(row->text(0), QStringLiteral("ServerCertificate[%1]").arg(c.chain.size()));
            QCOMPARE(row->childCount(), c.chain.size());
            for (int i = 0; i < c.chain.size(); ++i) {
                QTreeWidgetItem* child = row->child(i);
                QCOMPARE(child->text(0), QStringLiteral("ChainCertificate[%1]").arg(i));
                // The text holds the full hex of the certificate, not a shortened form, so it can
                // be compared as a whole.
                QCOMPARE(child->text(1), QStringLiteral("len=%1, 0x%2").arg(c.chain[i].length()).arg(hexOf(c.chain[i])));
                // Each certificate can be shown and saved on its own.
                QCOMPARE(child->data(0, Qt::UserRole).value<UaByteString>(), c.chain[i]);
            }
        }

        // The detail rows of each chain certificate come from the certificate itself.
        std::unique_ptr<QTreeWidgetItem> row(serverCertificateItem(concatenated({leafDer, caDer})));
        // The order must match the concatenation above, leaf first, because child i is compared
        // with expected[i].
        const UaPkiCertificate* expected[] = {&leaf, &ca};
        for (int i = 0; i < 2; ++i) {
            QTreeWidgetItem* child = row->child(i);
            QStringList labels;
            for (int k = 0; k < child->childCount(); ++k)
                labels << child->child(k)->text(0);
            // Fixing the order here lets the checks below address the detail rows by position, 0
            // for Subject up to 4 for Thumbprint.
            QCOMPARE(labels, (QStringList{"Subject", "Issuer", "ValidFrom", "ValidTo", "Thumbprint"}));
            const QString name = i == 0 ? QStringLiteral("CN=Chain Leaf, O=Kestrova Test")
                                        : QStringLiteral("CN=Chain CA, O=Kestrova Test");
            QCOMPARE(child->child(0)->text(1), name);
            QCOMPARE(child->child(1)->text(1), name); // self-signed
            QCOMPARE(child->child(2)->text(1), toQString(expected[i]->validFrom().isoText()));
            QCOMPARE(child->child(3)->text(1), toQString(expected[i]->validTo().isoText()));
            // Comparing as text works because ISO timestamps of the same form sort in order of
            // time.
            QVERIFY(child->child(2)->text(1) < child->child(3)->text(1));
            const UaByteString thumbprint(expected[i]->thumbPrint());
            // 20 bytes is the size of a SHA-1 digest. The thumbprint is independent of the SHA-256
            // used for the signature.
            QCOMPARE(thumbprint.length(), 20);
            QCOMPARE(child->child(4)->text(1), hexOf(thumbprint));
        }
        // The chain in the endpoint's details.
        OpcUa_EndpointDescription raw;
        OpcUa_EndpointDescription_Initialize(&raw);
        concatenated({leafDer, caDer}).copyOut(&raw.ServerCertificate);
        // The wrapper needs its own copy of the data: raw is cleared on the next line, while
        // endpoint is used after that.
        const UaEndpointDescription endpoint(raw);
        OpcUa_EndpointDescription_Clear(&raw);
        const QList<QTreeWidgetItem*> rows = endpointDescriptionItems(endpoint, UaApplicationDescription());
        QCOMPARE(rows.at(2)->text(0), QStringLiteral("ServerCertificate[2]"));
        // The items have no parent and belong to the caller. Deleting the top rows also deletes
        // the chain rows below them.
        qDeleteAll(rows);
    }

    // The steps on the read row build on each other: unreadable, then a good value of 4, then a
    // failed subscription that must still show that 4. Changing their order changes what is
    // tested.
    void nullAndMarks()
    {
        Row row("CurrentServerId");
        // Left as initialised, this is a variant of the null type, which is not the same as an
        // empty string or an empty array.
        RawVariant null;
        showValue(row.item.get(), null.v);
        QCOMPARE(row.value(), QStringLiteral("N/A"));
        QCOMPARE(row.item->toolTip(1), QStringLiteral("Value is NULL"));
        QVERIFY(isMarked(row.item.get()));

        Row read("ServerUriArray");
        markUnreadable(read.item.get(), OpcUa_BadNodeIdUnknown);
        QCOMPARE(read.value(), QStringLiteral("N/A"));
        QCOMPARE(read.item->toolTip(1),
                 QStringLiteral("Node could not be read (%1)").arg(toQString(UaStatusCode::displayText(OpcUa_BadNodeIdUnknown))));
        // A good value afterwards clears the stale mark.
        RawVariant good;
        good.v.Datatype = OpcUaType_Int32;
        good.v.Value.Int32 = 4;
        // Showing a value has to reset the mark and the tooltip as well as the text; otherwise the
        // earlier read error would stay beside a valid number.
        showValue(read.item.get(), good.v);
        QCOMPARE(read.value(), QStringLiteral("4"));
        QVERIFY(!isMarked(read.item.get()));
        QVERIFY(read.item->toolTip(1).isEmpty());

        // A failed subscribe keeps a value already shown, and marks an empty row N/A.
        markNotSubscribed(read.item.get(), OpcUa_BadTooManyMonitoredItems);
        QCOMPARE(read.value(), QStringLiteral("4"));
        QVERIFY(isMarked(read.item.get()));
        QVERIFY(read.item->toolTip(1).startsWith(QStringLiteral("Could not subscribe to item (")));
        Row empty("X");
        markNotSubscribed(empty.item.get(), OpcUa_BadTooManyMonitoredItems);
        QCOMPARE(empty.value(), QStringLiteral("N/A"));

        // An Uncertain data value is not Good.
        Row uncertain("Y");
        OpcUa_DataValue raw;
        OpcUa_DataValue_Initialize(&raw);
        // The variant holds a readable Int32 of 0, yet the row must say N/A: the status decides
        // before the value is looked at. The number needs no heap memory, so nothing has to be
        // cleared.
        raw.StatusCode = OpcUa_UncertainInitialValue;
        raw.Value.Datatype = OpcUaType_Int32;
        showDataValue(uncertain.item.get(), UaDataValue(raw));
        QCOMPARE(uncertain.value(), QStringLiteral("N/A"));
        QVERIFY(uncertain.item->toolTip(1).startsWith(QStringLiteral("Node could not be read (")));

        Row missing("Z");
        markMissing(missing.item.get());
        QCOMPARE(missing.item->toolTip(1), QStringLiteral("Node does not exist"));
    }

    // Rows for values shown through an enumeration definition, with integers inside and outside it
    // and with values that are no integer at all.
    void enumerationRows_data()
    {
        QTest::addColumn<Builder>("build");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0 is Running") << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Int32;
            v.Value.Int32 = 0;
        }) << "Running";
        QTest::newRow("2") << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Int32;
            v.Value.Int32 = 2;
        }) << "NoConfiguration";
        // With a definition present, a number without a name gives an empty text, not "99".
        QTest::newRow("unknown number is empty") << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Int32;
            v.Value.Int32 = 99;
        }) << "";
        // Not an integer: shown as it is, never as the name of 0.
        QTest::newRow("text is not Running") << Builder([](OpcUa_Variant& v) {
            UaString("broken").copyToVariant(&v);
        }) << "broken";
        // The definition changes the path: an Int32 array is shown as "{0}" here, while the same
        // type without a definition gives "Unexpected data type 6" in showValueTable.
        QTest::newRow("array of 0 is not Running") << Builder([](OpcUa_Variant& v) {
            v.Datatype = OpcUaType_Int32;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            v.Value.Array.Length = 1;
            auto* items = static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Int32)));
            items[0] = 0;
            v.Value.Array.Value.Int32Array = items;
        }) << "{0}";
    }

    void enumerationRows()
    {
        QFETCH(Builder, build);
        QFETCH(QString, expected);
        Row row("State");
        // showValue receives only the item and the variant, so the definition has to be stored on
        // the value column before the call.
        row.item->setData(1, Qt::UserRole, QVariant::fromValue(serverStateDefinition()));
        RawVariant value;
        build(value.v);
        showValue(row.item.get(), value.v);
        QCOMPARE(row.value(), expected);
    }

    // The marked column lists labels in the order of markedLabels, parent first, with sizes taken
    // from the endpoint's description.
    void applicationDescriptionDifferences_data()
    {
        QTest::addColumn<UaApplicationDescription>("found");
        QTest::addColumn<UaApplicationDescription>("endpoint");
        QTest::addColumn<QStringList>("marked");
        const QStringList urls{"opc.tcp://127.0.0.1:1", "opc.tcp://127.0.0.1:2"};
        const QStringList reversed{"opc.tcp://127.0.0.1:2", "opc.tcp://127.0.0.1:1"};
        QTest::newRow("equal") << description("en", "S", urls) << description("en", "S", urls) << QStringList();
        // Both names read "S", so the visible text is equal, but the whole localized text is
        // compared and the locale counts.
        QTest::newRow("locale only") << description("en", "S", urls) << description("de", "S", urls)
                                     << QStringList{"ApplicationName"};
        // URLs are compared by position, not as a set: at index 0, port 2 meets port 1, and at
        // index 1 the reverse.
        QTest::newRow("urls in another order mark every child")
            << description("en", "S", urls) << description("en", "S", reversed)
            << QStringList{"DiscoveryUrls[2]", "[0]", "[1]"};
        // mid(0, 1) keeps the first URL, which is the same on both sides. Its row is marked all
        // the same, because a different count marks the whole list.
        QTest::newRow("one url fewer") << description("en", "S", urls) << description("en", "S", urls.mid(0, 1))
                                       << QStringList{"DiscoveryUrls[1]", "[0]"};
    }

    void applicationDescriptionDifferences()
    {
        QFETCH(UaApplicationDescription, found);
        QFETCH(UaApplicationDescription, endpoint);
        QFETCH(QStringList, marked);
        // The rows show the endpoint's values, and the found description is what they are compared
        // with. The argument order is the reverse of the table's columns.
        const QList<QTreeWidgetItem*> rows = applicationDescriptionItems(endpoint, &found);
        QStringList labels;
        for (QTreeWidgetItem* row : rows)
            labels << row->text(0);
        // Only the first six labels are fixed. The discovery URL rows come after them, and their
        // label changes with the number of URLs.
        QCOMPARE(labels.mid(0, 6), (QStringList{"ApplicationUri", "ProductUri", "ApplicationName", "ApplicationType",
                                                "GatewayServerUri", "DiscoveryProfileUri"}));
        QCOMPARE(rows.at(3)->text(1), QStringLiteral("Server"));
        QCOMPARE(markedLabels(rows), marked);
        qDeleteAll(rows);
    }

    // Modes are 1 for None, 2 for Sign and 3 for SignAndEncrypt; 0 and 4 stand for invalid ones.
    // Policy None settles the icon by itself, otherwise the mode picks it and the policy decides
    // on the deprecated variant.
    void endpointIcons_data()
    {
        QTest::addColumn<QString>("policy");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("icon");
        const QString base = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#");
        QTest::newRow("None, any mode") << base + "None" << 1 << ":/uawidgets/images/unencrypted.png";
        QTest::newRow("None, even Sign") << base + "None" << 2 << ":/uawidgets/images/unencrypted.png";
        QTest::newRow("Basic256 sign") << base + "Basic256" << 2 << ":/uawidgets/images/signed_deprecated.png";
        QTest::newRow("Basic128Rsa15 encrypt") << base + "Basic128Rsa15" << 3
                                               << ":/uawidgets/images/encrypted_deprecated.png";
        QTest::newRow("Basic256Sha256 sign") << base + "Basic256Sha256" << 2 << ":/uawidgets/images/signed.png";
        QTest::newRow("Basic256Sha256 encrypt") << base + "Basic256Sha256" << 3 << ":/uawidgets/images/encrypted.png";
        // The lower-case name does not match Basic256, so the policy is treated as an unlisted one
        // and gets the ordinary icon, not the deprecated one.
        QTest::newRow("case matters") << base + "basic256" << 3 << ":/uawidgets/images/encrypted.png";
        QTest::newRow("invalid mode has none") << base + "Basic256Sha256" << 0 << "";
        // The rest of the table's cells.
        QTest::newRow("None, SignAndEncrypt") << base + "None" << 3 << ":/uawidgets/images/unencrypted.png";
        QTest::newRow("None, invalid mode") << base + "None" << 0 << ":/uawidgets/images/unencrypted.png";
        QTest::newRow("Basic128Rsa15 sign") << base + "Basic128Rsa15" << 2 << ":/uawidgets/images/signed_deprecated.png";
        QTest::newRow("Basic256 encrypt") << base + "Basic256" << 3 << ":/uawidgets/images/encrypted_deprecated.png";
        // A real policy combined with mode None contradicts itself, so there is no icon, and the
        // path is empty as for an invalid mode.
        QTest::newRow("Basic256, mode None") << base + "Basic256" << 1 << "";
        QTest::newRow("Basic128Rsa15, invalid mode") << base + "Basic128Rsa15" << 4 << "";
        QTest::newRow("other policy, mode None") << base + "Aes128_Sha256_RsaOaep" << 1 << "";
    }

    // The endpoint row's text names its mode: 1 "None", 2 "Sign", 3 "Sign & Encrypt", else "Invalid".
    void endpointModeTexts()
    {
        const struct {
            int mode;
            const char* text;
        } rows[] = {{1, "None"}, {2, "Sign"}, {3, "Sign & Encrypt"}, {0, "Invalid"}, {4, "Invalid"}};
        for (const auto& row : rows) {
            OpcUa_EndpointDescription raw;
            OpcUa_EndpointDescription_Initialize(&raw);
            // The row text uses just the end of each URI: the part after "#" for the policy and
            // after the last "/" for the transport, as in "Basic256Sha256 - Sign
            // (uatcp-uasc-uabinary)".
            UaString("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256").copyOut(&raw.SecurityPolicyUri);
            UaString("http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary").copyOut(&raw.TransportProfileUri);
            // The cast lets 0 and 4 into the enum field, as a server could send them.
            raw.SecurityMode = OpcUa_MessageSecurityMode(row.mode);
            const UaEndpointDescription endpoint(raw);
            OpcUa_EndpointDescription_Clear(&raw);
            QCOMPARE(endpointRowText(endpoint),
                QStringLiteral("Basic256Sha256 - %1 (uatcp-uasc-uabinary)").arg(QLatin1String(row.text)));
        }
    }

    void endpointIcons()
    {
        QFETCH(QString, policy);
        QFETCH(int, mode);
        QFETCH(QString, icon);
        QCOMPARE(endpointIconPath(policy, mode), icon);
    }

    // Both counts are numbers of publishing intervals, and the test uses 100 ms for the interval.
    // The time-outs are in milliseconds.
    void subscriptionCounts_data()
    {
        QTest::addColumn<int>("sessionTimeout");
        QTest::addColumn<uint>("publishTimeout");
        QTest::addColumn<uint>("lifetime");
        QTest::addColumn<uint>("keepAlive");
        // Lifetime: 1200000 / 100 = 12000. Keep-alive is based on a third of the publish time-out:
        // 6000 / 3 = 2000 ms, and 2000 / 100 = 20.
        QTest::newRow("usual") << 1200000 << 6000u << 12000u << 20u;
        // 250 / 100 is 2.5, raised to the minimum of 3. A third of 200 ms is less than one
        // interval, so the keep-alive becomes 1 and not 0.
        QTest::newRow("short session is at least 3, keep-alive at least 1") << 250 << 200u << 3u << 1u;
        // A third would be 10000000 ms. Capped at 5000 ms it gives 5000 / 100 = 50.
        QTest::newRow("keep-alive capped at 5000 ms") << 1200000 << 30000000u << 12000u << 50u;
        // 15000 / 3 is exactly 5000 ms, the smallest time-out that yields the full 50. The session
        // time-out of 0 falls back to 3.
        QTest::newRow("15 s reaches the cap") << 0 << 15000u << 3u << 50u;
        // The session time-out is signed. Converting -5 to unsigned before the division would give
        // a huge count instead of the minimum.
        QTest::newRow("negative session time-out") << -5 << 0u << 3u << 1u;
    }

    void subscriptionCounts()
    {
        QFETCH(int, sessionTimeout);
        QFETCH(uint, publishTimeout);
        QFETCH(uint, lifetime);
        QFETCH(uint, keepAlive);
        QCOMPARE(lifetimeCount(sessionTimeout, 100.0), lifetime);
        QCOMPARE(keepAliveCount(publishTimeout, 100.0), keepAlive);
    }

    // Of these six states, only an interrupted connection keeps what is shown, and only Connected
    // rebuilds. A newly created session resets, so it is not treated like an interruption.
    void statusActions()
    {
        QCOMPARE(statusAction(QzenDisconnected), StatusAction::Reset);
        QCOMPARE(statusAction(QzenConnecting), StatusAction::Reset);
        QCOMPARE(statusAction(QzenConnected), StatusAction::Rebuild);
        QCOMPARE(statusAction(QzenConnectionError), StatusAction::Reset);
        QCOMPARE(statusAction(QzenConnectionInterrupted), StatusAction::Keep);
        QCOMPARE(statusAction(QzenNewSessionCreated), StatusAction::Reset);
    }

    // A FindServers answer names as many discovery URLs as its server likes: each distinct URL
    // is asked once, and only the first kMaxDiscoveryUrlsAsked of them; every row stays.
    void discoveryUrlsAskedAreBounded()
    {
        // Record 0 names the same URL twice, record 1 names none, and records 2 to 201 name h0 to
        // h199. Since two rows come from record 0 and none from record 1, row and record numbers
        // agree again from 2 on.
        QList<QStringList> urlsOfRecords{{"opc.tcp://a:1", "opc.tcp://a:1"}, {}};
        for (int i = 0; i < 200; ++i)
            urlsOfRecords.append({QStringLiteral("opc.tcp://h%1:4840").arg(i)});
        UaApplicationDescriptions records;
        records.allocate(quint32(urlsOfRecords.size()));
        for (int i = 0; i < urlsOfRecords.size(); ++i) {
            OpcUa_ApplicationDescription& record = records[quint32(i)];
            UaString(QStringLiteral("urn:app:%1").arg(i).toUtf8().constData()).copyOut(&record.ApplicationUri);
            const QStringList& urls = urlsOfRecords.at(i);
            record.NoOfDiscoveryUrls = urls.size();
            if (urls.isEmpty())
                continue;
            // The record array frees its strings with the stack's allocator, so they must be
            // allocated with it too.
            record.DiscoveryUrls = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String) * urls.size()));
            for (int j = 0; j < urls.size(); ++j) {
                OpcUa_String_Initialize(&record.DiscoveryUrls[j]);
                UaString(urls.at(j).toUtf8().constData()).copyOut(&record.DiscoveryUrls[j]);
            }
        }

        QStringList asked;
        // Starts at -1, which is no possible count, so the check below also proves that the
        // function wrote a result.
        int notAsked = -1;
        const QVector<QzenDiscoveryApplication> rows = discoveryApplications(
            records,
            [&asked](const QString& url) {
                // Stands in for asking a server: it logs the URL and answers with one endpoint
                // carrying that URL, so a row holding another URL's answer would be noticed.
                asked.append(url);
                OpcUa_EndpointDescription raw;
                OpcUa_EndpointDescription_Initialize(&raw);
                UaString(url.toUtf8().constData()).copyOut(&raw.EndpointUrl);
                const UaEndpointDescription endpoint(raw);
                OpcUa_EndpointDescription_Clear(&raw);
                return QVector<UaEndpointDescription>{endpoint};
            },
            &notAsked);

        QCOMPARE(rows.size(), 202); // the record without URLs has no row
        QCOMPARE(asked.size(), kMaxDiscoveryUrlsAsked);
        QCOMPARE(asked.first(), QStringLiteral("opc.tcp://a:1"));
        // The limit of 50 is used up by a:1 and h0 to h48, which is 1 + 49. The repeated a:1 does
        // not count twice.
        QCOMPARE(asked.last(), QStringLiteral("opc.tcp://h48:4840"));
        // From 202 rows, take the 2 of a:1 and the 49 of h0 to h48. That leaves 151, the URLs h49
        // to h199.
        QCOMPARE(notAsked, 202 - 2 - 49);
        QCOMPARE(rows.at(1).discoveryUrl, QStringLiteral("opc.tcp://a:1"));
        QCOMPARE(rows.at(1).endpoints.size(), 1); // the answer of the same URL
        QCOMPARE(toQString(rows.at(2).record.applicationUri()), QStringLiteral("urn:app:2"));
        // Row 50 is h48, since h0 starts at row 2. It is the last row with an answer, and row 51,
        // h49, is the first without one.
        QCOMPARE(toQString(rows.at(50).endpoints.at(0).endpointUrl()), QStringLiteral("opc.tcp://h48:4840"));
        QVERIFY(rows.at(51).endpoints.isEmpty());
        // A row past the limit keeps its URL and lacks only the endpoints.
        QCOMPARE(rows.at(201).discoveryUrl, QStringLiteral("opc.tcp://h199:4840"));
        QVERIFY(rows.at(201).endpoints.isEmpty());
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output is included at the end, where
// the full class is known.
KESTROVA_GUI_TEST_MAIN(DiagnosticRowsTest)
#include "diagnosticrows_test.moc"
