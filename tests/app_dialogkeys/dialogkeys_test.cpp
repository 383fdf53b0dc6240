// Keys in every dialog of the application, the widget library and the plug-ins with two or more
// buttons: Tab to each button, then Return (and Space) presses that button; with the focus on no
// button Return presses the default one; Escape rejects and leaves settings, files and models as
// they were.
#include "guitest.h"
#include "mainwindowsetup.h"
#include "scriptedquestions.h"

#include "plugins/qzenpluginmanager.h"
#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "project/qzenserverproperties.h"
#include "project/qzensettingsmodel.h"
#include "project/qzenuserpassworddlg.h"
#include "shell/qzenconfigurationdialog.h"
#include "shell/qzencustomnodeiddialog.h"
#include "shell/qzendocumentdialog.h"
#include "shell/qzenversiondialog.h"

#include "qzenaddserverdialogs.h"
#include "qzenconditiondialog.h"
#include "qzendadialogs.h"
#include "qzendamodel.h"
#include "pubsubconfigdatasetvalue.h"
#include "pubsubconfigpagebase.h"
#include "qzenmethoddialog.h"

#include <app/qzencertificatedialog.h>
#include <app/qzencertificatemanagerdialog.h>
#include <app/qzengdsconfiguration.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzenpassworddlg.h>
#include <app/qzenpkistoremanager.h>
#include <app/qzenusersettings.h>
#include <app/qzenworker.h>
#include <uabase/ualocalizedtext.h>
#include <uawidgets/qzendatatypeselector.h>
#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzendiscoverydialog.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzeneditwidgetvariant.h>
#include <uawidgets/qzenwidgetbase.h>
#include <uawidgets/qzenwidgetnodeid.h>
#include <uawidgets/qzenwidgetscalars.h>
#include <uawidgets/qzenwidgetbytestring.h>
#include <uawidgets/qzenwidgetstring.h>
#include <uaclient/uasubscription.h>

#include <opcua_memory.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QDirIterator>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>

#include <functional>
#include <memory>

using kestrova::test::ScriptedQuestions;

// The document types the document dialog offers.
Q_IMPORT_PLUGIN(QzenEventPlugin)

namespace {

// Hands a live dialog to `visit`; the dialog may be gone once it returns.
using Visit = std::function<void(QDialog*)>;
using Open = std::function<void(const Visit&)>;

// A dialog with tool buttons; `prepare` runs once it is shown (opens an editor of a view).
struct ToolRow
{
    // Becomes the tag of the data row in returnOnToolButtons_data(), so it appears beside a
    // failure and can select one row on the command line.
    const char* name;
    // May be an empty function: dialogRow() returns one for a name it does not find.
    // returnOnToolButtons() checks it before use, because calling an empty std::function throws.
    std::function<void(const Visit&)> open;
    // Left empty by most rows, so callers test it before the call. It runs after showActive() and
    // before the tool buttons are listed, so buttons that exist only while an editor is open are
    // still found.
    std::function<void(QDialog*)> prepare = {};
};

// One row of keys(). open must give a fresh, equal dialog on every call, since keys() calls it
// once for the labels, twice per button, once for the default button and once for Escape. A dialog
// with three buttons is thus opened 1 + 6 + 1 + 1 = 9 times.
struct DialogRow
{
    // Serves as the test tag and also as the key by which dialogRow() finds a row for the tool
    // button table. Renaming a row that buildToolRows() reuses means changing the name there too.
    const char* name;
    Open open;
    // What Escape must leave as it was, beyond the files under HOME.
    std::function<QString()> state = {};
};

// A dialog built for the visit and deleted after it.
template <class Make>
Open built(Make make)
{
    // make is copied into the closure, so the returned Open can be called any number of times and
    // builds a new dialog each time. The QPointer turns null if the dialog is destroyed during the
    // visit, and deleting a null pointer does nothing, so there is no double delete.
    return [make](const Visit& visit) {
        QPointer<QDialog> dialog = make();
        visit(dialog);
        delete dialog.data();
    };
}

// A dialog the code builds and runs through the question seam: `trigger` opens it, the visit
// runs while the seam holds it, and the seam then rejects it.
Open throughSeam(ScriptedQuestions* questions, const QString& title, std::function<void()> trigger)
{
    // The closure holds questions as a plain pointer, so the object must outlive the rows;
    // cleanupTestCase() clears the rows first for that reason. The handler below refers to the
    // locals visit and opened, so it is only valid while this call runs and trigger must open the
    // dialog before it returns.
    return [questions, title, trigger](const Visit& visit) {
        bool opened = false;
        // Registered before trigger runs, because the dialog is opened inside trigger and the
        // answer has to be waiting by then.
        questions->answerDialog(
            [&visit, &opened](QDialog* dialog) {
                opened = true;
                visit(dialog);
                return int(QDialog::Rejected);
            },
            title);
        trigger();
        // Without this check a trigger that opens no dialog would skip the visit and the row would
        // pass with nothing tested. QVERIFY2 records the failure and returns from this lambda
        // only, not from the test function.
        QVERIFY2(opened, qPrintable(title));
    };
}

// The buttons the user reaches with Tab, in the dialog's focus order.
QList<QPushButton*> tabButtons(QDialog* dialog)
{
    // The focus chain is a ring, so the walk starts behind the dialog and ends when it comes back
    // to it. The dialog has to be shown first, since isVisible() is false for children of a hidden
    // window and the list would be empty. Positions in this list are the button indexes that
    // buttonLabels(), pressOn() and Clicks work with.
    QList<QPushButton*> buttons;
    for (QWidget* w = dialog->nextInFocusChain(); w && w != dialog; w = w->nextInFocusChain())
    {
        auto* button = qobject_cast<QPushButton*>(w);
        // Disabled buttons are left out because Tab skips them, and buttons of another window
        // because keys sent to this dialog do not concern them. The contains() test keeps the
        // positions unique.
        if (button && button->window() == dialog && button->isVisible() && button->isEnabled() &&
            (button->focusPolicy() & Qt::TabFocus) && !buttons.contains(button))
        {
            buttons.append(button);
        }
    }
    return buttons;
}

// QApplication::focusWidget() is null while no window of the application is active, so tabTo() and
// focused() depend on this wait. It returns false when the window does not become active before
// the timeout, and callers then send no keys.
bool showActive(QDialog* dialog)
{
    dialog->show();
    QApplication::setActiveWindow(dialog);
    return QTest::qWaitForWindowActive(dialog);
}

// Falls back to the dialog itself when nothing has the focus or the focus is in another window.
// The key then still arrives at QDialog, which handles Return and Escape on its own.
QWidget* focused(QDialog* dialog)
{
    QWidget* widget = QApplication::focusWidget();
    return widget && widget->window() == dialog ? widget : dialog;
}

// Tabs until the button has the focus; false when Tab never reaches it.
bool tabTo(QDialog* dialog, QPushButton* button)
{
    // The limit of 200 ends the loop when a widget keeps Tab for itself or the ring does not
    // contain the button. The target is looked up again for each key because every Tab moves the
    // focus. A button that has the focus already gets no Tab at all.
    for (int i = 0; i < 200 && QApplication::focusWidget() != button; ++i)
    {
        QTest::keyClick(focused(dialog), Qt::Key_Tab);
    }
    return QApplication::focusWidget() == button;
}

// Records which of the buttons were pressed down and clicked, by position. A button may act on
// the press already (and its dialog close before the release).
struct Clicks
{
    // Both lists hold positions in the list given to the constructor, in the order the signals
    // came. Two entries mean two signals, so a button that fires twice is seen as well as a wrong
    // one.
    QList<int> pressed;
    QList<int> clicked;
    std::vector<QMetaObject::Connection> connections;
    explicit Clicks(const QList<QPushButton*>& buttons)
    {
        // The lambdas capture this, so the object must stay where it was built while the
        // connections exist; copying it or returning it by value would leave them pointing at the
        // old place. The index is captured by value, as i changes with the loop.
        for (int i = 0; i < buttons.size(); ++i)
        {
            connections.push_back(
                QObject::connect(buttons.at(i), &QAbstractButton::pressed, [this, i] { pressed.append(i); }));
            connections.push_back(
                QObject::connect(buttons.at(i), &QAbstractButton::clicked, [this, i] { clicked.append(i); }));
        }
    }
    // Only the button at index acted: clicked, or pressed where the press closed the dialog.
    bool only(int index, const QDialog* dialog) const
    {
        // For index 1, pressed {1} with clicked {1} passes, and so does pressed {1} with clicked
        // {} once the dialog is hidden or gone. Pressed {1, 0} fails because a second button
        // reacted, and pressed {1} with clicked {} fails while the dialog is still visible. A null
        // dialog counts as closed.
        const QList<int> one {index};
        return pressed == one && (clicked == one || (clicked.isEmpty() && (!dialog || !dialog->isVisible())));
    }
    ~Clicks()
    {
        // The buttons can outlive this object, and a later signal would then write into a
        // destroyed list. Where a button was deleted first, its connection is already gone and
        // disconnect() only returns false.
        for (const QMetaObject::Connection& c : connections)
        {
            QObject::disconnect(c);
        }
    }
};

QString label(QPushButton* button)
{
    // A button that shows only an icon has no text, so its object name stands in for it in the
    // messages.
    return button->text().isEmpty() ? button->objectName() : button->text();
}

// Every file under HOME with a hash of its contents, the settings written out first.
QStringList files()
{
    // Values still held in memory would otherwise be written between two snapshots and look like a
    // change made by the dialog. With the sync at the start of both calls, the lists differ only
    // by what happened in between.
    QzenUserSettings::shared()->sync();
    QStringList list;
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        QFile file(path);
        // A file that cannot be opened gets a fixed word in place of the hash, so its appearing or
        // vanishing is still noticed but a change of its contents is not.
        const QByteArray hash = file.open(QIODevice::ReadOnly)
            ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex()
            : QByteArray("unreadable");
        list << path + QLatin1Char(' ') + QString::fromLatin1(hash);
    }
    // QDirIterator promises no order, and the caller compares two lists with ==, so equal sets of
    // files must give equal lists.
    list.sort();
    return list;
}

UaLocalizedTextArray texts(const QStringList& list)
{
    // Each element is a raw stack structure inside the array. copyOut() writes a deep copy into
    // it, so the strings belong to the array and survive the temporary UaLocalizedText. Three
    // texts give an array of length 3, all with the locale "en".
    UaLocalizedTextArray array;
    array.allocate(OpcUa_UInt32(list.size()));
    for (int i = 0; i < list.size(); ++i)
    {
        UaLocalizedText(UaString("en"), UaString(list.at(i).toUtf8().constData())).copyOut(&array[OpcUa_UInt32(i)]);
    }
    return array;
}

// The discovery dialog's settings in the application's store; its trace lines kept.
class DiscoveryCallbacks : public QzenSettingsCBInterface, public QzenTraceCBInterface
{
public:
    // Made with the default constructor, so it uses the organization and application names set on
    // the application at that moment. The caller owns the object and hands it back through
    // deleteSettings().
    QSettings* createSettings() override { return new QSettings; }
    void deleteSettings(QSettings* settings) override { delete settings; }
    QVariant settingValue(QSettings* settings, const QString& key) override
    {
        // A null store reads as an invalid QVariant, and setSettingValue() ignores a write to one.
        return settings ? settings->value(key) : QVariant();
    }
    void setSettingValue(QSettings* settings, const QString& key, const QVariant& value) override
    {
        if (settings)
        {
            settings->setValue(key, value);
        }
    }
    void trace(int, const QString& text) override { lines << text; }
    QStringList lines;
};

// A widget inside a dialog with OK as its default button, as the method call window holds its
// argument editors above Call.
QDialog* framed(QWidget* widget)
{
    // The dialog becomes the owner of the widget through its layout, so deleting the dialog, as
    // built() does, deletes the editor too.
    auto* dialog = new QDialog;
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(widget);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The default button is what makes the test tell: a Return that the tool button lets through
    // reaches the dialog, presses OK and closes it, which press() reports as "buttons pressed 1"
    // and "closed".
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    return dialog;
}

// The tool buttons of the dialog the user can reach.
QList<QToolButton*> toolButtons(QDialog* dialog)
{
    // Unlike tabButtons() this keeps disabled buttons, because returnOnToolButtons() sets the
    // enabled state itself. The order is that of findChildren(), not of Tab. It has to be the same
    // in each new dialog of a row, as the test picks the buttons by position.
    QList<QToolButton*> buttons;
    for (QToolButton* button : dialog->findChildren<QToolButton*>())
    {
        if (button->window() == dialog && button->isVisibleTo(dialog) && (button->focusPolicy() & Qt::TabFocus))
        {
            buttons.append(button);
        }
    }
    return buttons;
}

QString label(QToolButton* button)
{
    // Tool buttons often carry only an icon, so the object name comes first, then the tool tip,
    // and the text last.
    const QString text = button->objectName().isEmpty() ? button->toolTip() : button->objectName();
    return text.isEmpty() ? button->text() : text;
}

} // namespace

// initTestCase() builds the shared window, models and plug-ins, then two tables of closures that
// can open every dialog on demand. keys() and returnOnToolButtons() take one table row each by
// index and send keys to freshly opened dialogs, collecting problems as text so that one run
// reports them all. The closures point into the shared objects, which fixes the order of setup and
// teardown.
class DialogKeysTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScriptedQuestions> m_questions;
    std::unique_ptr<QzenKestrova> m_window;
    std::unique_ptr<QzenPluginManager> m_plugins;
    std::unique_ptr<QzenWorker> m_worker;
    std::unique_ptr<QzenDaModel> m_daModel;
    DiscoveryCallbacks m_discovery;
    // A plain stack structure, so it needs the Initialize and Clear calls in initTestCase() and
    // cleanupTestCase(). The pubsub dialogs get its address, so it must stay alive and in place as
    // long as they can be opened.
    OpcUa_FieldMetaData m_field;
    // An array field: its value is edited in the variant edit widget.
    OpcUa_FieldMetaData m_arrayField;
    QList<DialogRow> m_rows;
    QList<ToolRow> m_toolRows;
    QStringList m_urlsOpened;

    // Builds an endpoint without asking any server, so the dialogs that need a chosen endpoint can
    // be opened offline. The raw structure owns its strings and its token array until the Clear
    // call at the end, which has to come after the setting was filled from it.
    QzenDiscoverySetting storedSetting() const
    {
        QzenDiscoverySetting setting;
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        OpcUa_String_AttachCopy(&endpoint.EndpointUrl, "opc.tcp://127.0.0.1:48400/stored");
        OpcUa_String_AttachCopy(&endpoint.SecurityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#None");
        endpoint.SecurityMode = OpcUa_MessageSecurityMode_None;
        OpcUa_String_AttachCopy(&endpoint.Server.ApplicationName.Text, "Stored Server");
        endpoint.NoOfUserIdentityTokens = 2;
        // Taken from the stack's allocator because OpcUa_EndpointDescription_Clear() frees the
        // array with the matching function; memory from new[] would not fit.
        // NoOfUserIdentityTokens must equal the number of elements allocated here.
        endpoint.UserIdentityTokens =
            static_cast<OpcUa_UserTokenPolicy*>(OpcUa_Memory_Alloc(sizeof(OpcUa_UserTokenPolicy) * 2));
        for (int i = 0; i < 2; ++i)
        {
            // The allocated memory holds arbitrary bytes, so every element is initialized before a
            // member is set. Otherwise Clear would later try to free whatever the untouched string
            // members contain.
            OpcUa_UserTokenPolicy_Initialize(&endpoint.UserIdentityTokens[i]);
            endpoint.UserIdentityTokens[i].TokenType =
                i == 0 ? OpcUa_UserTokenType_Anonymous : OpcUa_UserTokenType_UserName;
            OpcUa_String_AttachCopy(&endpoint.UserIdentityTokens[i].PolicyId, i == 0 ? "anonymous" : "username");
        }
        setting.setEndpointDescription(endpoint);
        OpcUa_EndpointDescription_Clear(&endpoint);
        setting.displayName = QStringLiteral("Stored");
        return setting;
    }

    // Gives one "name=value" line per model row, from columns 0 and 1. keys() takes this text
    // before and after Escape, so a value changed, a row added or a new order all make the two
    // texts differ.
    QString settingsState() const
    {
        const QzenSettingsModel* model = m_window->settingsModel();
        QStringList values;
        for (int row = 0; row < model->rowCount(); ++row)
        {
            values << model->index(row, 0).data().toString() + QLatin1Char('=') +
                    model->index(row, 1).data().toString();
        }
        return values.join(QLatin1Char('\n'));
    }

    // Needs the window, worker, data access model and question object to exist, because their
    // plain pointers are copied into the closures here. m_plugins is different: it is read through
    // this at the time the dialog opens. Nothing is opened yet; the dialogs are built when a test
    // calls a row's open.
    void buildRows()
    {
        QzenKestrova* w = m_window.get();
        QzenWorker* worker = m_worker.get();
        QzenDaModel* daModel = m_daModel.get();
        const QzenDiscoverySetting stored = storedSetting();
        // The state functions are evaluated anew at each call. This one compares names and values
        // of the settings, while projectState compares the number of top-level rows in the
        // project, so it notices a server that was added or removed.
        const auto settings = [this] { return settingsState(); };
        const auto projectState = [w] { return QString::number(w->projectModel()->rowCount()); };
        m_rows = {
            // The application.
            {"configure", built([w] { return new QzenConfigurationDlg(w->settingsModel(), w); }), settings},
            {"add server", built([w] {
                 // The fields are filled before the dialog is shown. tabButtons() takes only
                 // enabled buttons, so what the form contains can decide which of them the test
                 // gets to see.
                 auto* dialog = new QzenServerProperties(w);
                 dialog->nameEdit()->setText(QStringLiteral("Plant"));
                 dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_EndpointUrl"))
                     ->setText(QStringLiteral("opc.tcp://127.0.0.1:48400"));
                 return dialog;
             }),
                projectState},
            {"server settings",
                built([w, stored] { return new QzenServerProperties(stored, QzenServerProperties::Edit, w); }),
                projectState},
            {"change user",
                built([w, stored] { return new QzenServerProperties(stored, QzenServerProperties::ChangeUser, w); })},
            {"connected server settings",
                built([w, stored] { return new QzenServerProperties(stored, QzenServerProperties::EditConnected, w); })},
            {"user password", built([] { return new QzenUserPasswordDlg(QStringLiteral("Stored")); })},
            {"certificate password", built([] { return new QzenX509PasswordDlg(QStringLiteral("Stored")); })},
            {"GDS user password", built([] { return new QzenUserPasswordDlg2(QStringLiteral("GDS")); })},
            {"custom node id", built([w] {
                 auto* dialog = new QzenCustomNodeIdDialog(w, w);
                 dialog->setNodeId(UaNodeId(2258, 0));
                 return dialog;
             }),
                projectState},
            {"add document", built([this, w] { return new QzenDocumentDialog(m_plugins.get(), w); }), projectState},
            {"about", built([w] { return new QzenVersionDialog(w); })},
            {"new certificate", built([w] {
                 auto* dialog = new QzenNewCertificateDlg(w);
                 dialog->setCommonName(QStringLiteral("Kestrova"));
                 dialog->setOrganization(QStringLiteral("Kestrova Tests"));
                 dialog->setApplicationUri(QStringLiteral("urn:host:Kestrova"));
                 dialog->setDNSNames({QStringLiteral("host")});
                 return dialog;
             })},
            {"private key password", built([w] { return new QzenPasswordDlg(w); })},
            {"certificate manager", built([w] { return new QzenCertificateManagerDialog(w, w); })},
            {"server certificate", built([w] {
                 return new QzenCertificateDialog(QStringLiteral("Server"),
                     QzenPkiStoreManager::instance()->certificate().derByteString(),
                     UaStatusCode(OpcUa_BadCertificateUntrusted), w);
             })},
            {"select data type", throughSeam(m_questions.get(), QStringLiteral("Select Data Type"), [w] {
                 // The server exists only for this one opening. It is removed again after the
                 // dialog was rejected, so each of the repeated openings starts from the same
                 // project and leaves nothing for the rows that compare the project's row count.
                 QzenDiscoverySetting setting;
                 setting.displayName = QStringLiteral("Offline");
                 QzenProjectNodeServer* server = w->projectModel()->addServer(setting);
                 server->selectDataType(UaNodeId(24, 0));
                 w->projectModel()->removeServer(server);
             })},
            // The widget library.
            {"discovery", built([this, stored] {
                 auto* dialog =
                     new QzenDiscoveryDialog(&m_discovery, &m_discovery, QzenDiscoveryModel::RootFlags(0x0C), {}, false);
                 // The test selects the endpoint, not the browse of the local discovery.
                 QObject::disconnect(dialog->discoveryWidget, &QzenDiscoveryWidget::endpointSelected, dialog, nullptr);
                 dialog->sltEndpointSelected(stored);
                 return dialog;
             })},
            {"data type", built([] {
                 return new QzenDataTypeSelector(true, UaNodeId(6u, 0), -1, UaInt32Array(), 0, QString());
             })},
            {"NodeId value", built([] { return new QzenDialogWidgetNodeId(0); })},
            {"ExpandedNodeId value", built([] { return new QzenDialogWidgetExpandedNodeId(0); })},
            {"QualifiedName value", built([] { return new QzenDialogWidgetQualifiedName(0); })},
            {"LocalizedText value", built([] { return new QzenDialogWidgetLocalizedText(0); })},
            {"text value", built([] { return new QzenDisplayDialog(0); })},
            {"structure value", built([] {
                 auto* dialog = new QzenDialogWidgetVariant(0, nullptr);
                 dialog->setTypedValue(UaVariant(UaNodeId(85, 0)), UaNodeId(OpcUaType_NodeId, 0));
                 return dialog;
             })},
            // The plug-ins.
            {"data access: publishing mode", built([w] { return new QzenPublishingModeDialog(true, w); })},
            {"data access: subscription", built([w] {
                 return new QzenSubscriptionDialog(w, UaClientSdk::SubscriptionParameters(), w);
             })},
            {"data access: monitored item",
                built([w, daModel] { return new QzenItemDialog(w, daModel, {}, w); })},
            {"data access: monitoring mode",
                built([w, daModel] { return new QzenMonitoringModeDialog(daModel, {}, w); })},
            {"devices: add UA server", built([w, stored] {
                 auto* dialog = new QzenAddUaServerDialog(w, w);
                 dialog->sltEndpointSelected(stored);
                 return dialog;
             })},
            {"devices: add COM server", built([w, stored] {
                 auto* dialog = new QzenAddComServerDialog(0, w, w);
                 dialog->sltComServerSelected(stored);
                 return dialog;
             })},
            {"pubsub: override value", built([this, w] {
                 // The field is passed by address, so the dialog works on the member itself and
                 // not on a copy held by the closure.
                 auto* dialog = new QzenDialogWidgetOverrideValue(&m_field, nullptr, w);
                 dialog->setValue(UaVariant(OpcUa_Int32(7)), 0);
                 return dialog;
             })},
            {"pubsub: substitute value", built([this, w] {
                 auto* dialog = new QzenDialogWidgetSubstituteValue(&m_field, nullptr, w);
                 dialog->setValue(UaVariant(OpcUa_Int32(7)));
                 return dialog;
             })},
            {"pubsub: property pages", built([w] {
                 // The frame the pages' callers fill: the pages above OK and Cancel.
                 auto* dialog = new QzenPubSubPagesDialog(w);
                 auto* layout = new QVBoxLayout(dialog);
                 // Gives the dialog something other than a button to put the focus on. With only
                 // the two buttons, the dialog would open with the focus on one of them, and the
                 // part of keys() that tests the default button would return early.
                 layout->addWidget(new QLineEdit(dialog));
                 auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
                 layout->addWidget(buttons);
                 QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
                 QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
                 return dialog;
             })},
            {"method call", built([w] {
                 auto* dialog = new QzenMethodDialog(1, UaNodeId(2253, 0), UaNodeId(11492, 0), w, w);
                 // Call as it is once the arguments were read (no server here).
                 for (QPushButton* button : dialog->findChildren<QPushButton*>())
                 {
                     // tabButtons() skips disabled buttons, so without this loop such a button
                     // would not be tested, and fewer than two enabled ones would fail the row.
                     button->setEnabled(true);
                 }
                 return dialog;
             })},
            {"events: dialog condition", built([w, worker] {
                 auto* dialog = new QzenConditionDialog(1, w, worker, w);
                 dialog->setCondition(UaNodeId(UaString("Dialog"), 1), UaString("Dialog"));
                 dialog->setPrompt(UaString("Go on?"));
                 dialog->setDefaultResponse(1);
                 dialog->setResponseOptions(texts({"Yes", "No", "Later"}));
                 return dialog;
             })},
        };
    }

    Open dialogRow(const char* name) const
    {
        // Names are compared with qstrcmp because == on const char pointers would compare
        // addresses. An unknown name, or a call before buildRows(), gives an empty function, which
        // returnOnToolButtons() reports as a failed check.
        for (const DialogRow& row : m_rows)
        {
            if (qstrcmp(row.name, name) == 0)
            {
                return row.open;
            }
        }
        return {};
    }

    // Must run after buildRows(), since three rows take their open function from m_rows. The bare
    // editors are put into framed(), which gives them a default button that a stray Return can
    // hit.
    void buildToolRows()
    {
        QzenKestrova* w = m_window.get();
        m_toolRows = {
            {"String value", built([] { return framed(new QzenEditWidgetString(0)); })},
            {"XmlElement value", built([] { return framed(new QzenEditWidgetXmlElement(0)); })},
            {"ByteString value", built([] { return framed(new QzenEditWidgetByteString(0u)); })},
            {"ExpandedNodeId value", built([] { return framed(new QzenEditWidgetExpandedNodeId(0)); })},
            {"variant value", built([] {
                 auto* editor = new QzenEditWidgetVariant(0, nullptr);
                 editor->setTypedValue(UaVariant(UaNodeId(85, 0)), UaNodeId(OpcUaType_NodeId, 0));
                 return framed(editor);
             })},
            {"configure", built([w] { return new QzenConfigurationDlg(w->settingsModel(), w); }),
                [](QDialog* dialog) {
                    // The reset button sits beside the editor of a value.
                    QTableView* view = static_cast<QzenConfigurationDlg*>(dialog)->view();
                    for (int row = 0; row < view->model()->rowCount(); ++row)
                    {
                        // Column 1 holds the value, as in settingsState(). The loop returns after
                        // the first editable one, so a single editor is open and the number of
                        // tool buttons is the same in each dialog of this row.
                        const QModelIndex value = view->model()->index(row, 1);
                        if (value.flags() & Qt::ItemIsEditable)
                        {
                            // Making it current opens its editor (every edit trigger is on).
                            view->setCurrentIndex(value);
                            // indexWidget() also returns an editor that the view's delegate has
                            // open. Null therefore means that making the cell current did not open
                            // one, and edit() has to ask for it.
                            if (!view->indexWidget(value))
                            {
                                view->edit(value);
                            }
                            return;
                        }
                    }
                }},
            {"add server", dialogRow("add server")},
            {"new certificate", dialogRow("new certificate")},
            {"certificate manager", dialogRow("certificate manager")},
            {"pubsub: override array value", built([this, w] {
                 auto* dialog = new QzenDialogWidgetOverrideValue(&m_arrayField, nullptr, w);
                 dialog->setValue(UaVariant(), 2);
                 return dialog;
             })},
            {"pubsub: substitute array value", built([this, w] {
                 return new QzenDialogWidgetSubstituteValue(&m_arrayField, nullptr, w);
             })},
        };
    }

    // The row's buttons by label, from a first visit.
    QStringList buttonLabels(const DialogRow& row, QString* problem)
    {
        // The position of a label is the index later passed to pressOn(), which looks it up in
        // another dialog instance. If the dialog does not become active, the list stays empty and
        // problem says why.
        QStringList labels;
        row.open([&](QDialog* dialog) {
            if (!showActive(dialog))
            {
                *problem = QStringLiteral("not activated");
                return;
            }
            for (QPushButton* button : tabButtons(dialog))
            {
                labels << label(button);
            }
        });
        return labels;
    }

    // Tab to the button at `index`, press `key`: the buttons pressed when it was not only that one.
    QList<int> pressOn(const DialogRow& row, int index, Qt::Key key, QString* problem)
    {
        // Starts as the expected answer and is replaced only when the key did something else. For
        // index 1, a Return that pressed the button at 0 gives {0}, and one that pressed nothing
        // gives an empty list. After an early return the list means nothing, so the caller looks
        // at problem first.
        QList<int> clicked {index};
        row.open([&](QDialog* dialog) {
            if (!showActive(dialog))
            {
                *problem = QStringLiteral("not activated");
                return;
            }
            const QList<QPushButton*> buttons = tabButtons(dialog);
            // This is a new dialog, not the one the labels came from, and at() must not be called
            // beyond the end if it has fewer enabled buttons.
            if (index >= buttons.size())
            {
                *problem = QStringLiteral("button %1 missing").arg(index);
                return;
            }
            if (!tabTo(dialog, buttons.at(index)))
            {
                *problem = QStringLiteral("Tab does not reach \"%1\"").arg(label(buttons.at(index)));
                return;
            }
            // Connected after the tabbing and right before the key, so that only the effect of
            // this one key is recorded.
            Clicks clicks(buttons);
            // The key may close the dialog or even destroy it. The guard then becomes null, which
            // Clicks::only() takes as closed.
            QPointer<QDialog> guard(dialog);
            QTest::keyClick(focused(dialog), key);
            if (!clicks.only(index, guard))
            {
                clicked = clicks.pressed;
            }
        });
        return clicked;
    }

private slots:
    void initTestCase()
    {
        kestrova::test::useApplicationSettings();
        // A failed check in this function makes Qt Test skip the test functions, so the tables are
        // not used without a running stack and certificate store.
        QCOMPARE(UaStackSetup::initialize(), 0);
        QVERIFY(kestrova::test::startPki());
        // Buttons that open folders or pages: nothing is started outside the test.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
        // QDesktopServices calls the handler by its name with a QUrl, so openUrl must remain a
        // slot with that signature. A new button that opens another scheme needs its own handler
        // here and the matching unset call in cleanupTestCase().
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        OpcUa_FieldMetaData_Initialize(&m_field);
        m_field.BuiltInType = OpcUaType_Int32;
        // After Initialize the node id is a numeric one in namespace 0, so the number alone
        // completes it. The built-in type number of Int32 is also the identifier of its data type
        // node there.
        m_field.DataType.Identifier.Numeric = OpcUaType_Int32;
        // In OPC UA a value rank of -1 means a scalar, and the 1 set for m_arrayField means an
        // array with one dimension.
        m_field.ValueRank = -1;
        OpcUa_FieldMetaData_Initialize(&m_arrayField);
        m_arrayField.BuiltInType = OpcUaType_Int32;
        m_arrayField.DataType.Identifier.Numeric = OpcUaType_Int32;
        m_arrayField.ValueRank = 1;
        m_questions = std::make_unique<ScriptedQuestions>();
        // A button's own questions are not what this test is about: each is answered with Cancel.
        m_questions->setFailureHandler([](const QString&) {});
        // Created before the worker, the plug-ins and the data access model, because each of them
        // is given a pointer to it.
        m_window = std::make_unique<QzenKestrova>();
        // The custom node id dialog offers the project's servers.
        QzenDiscoverySetting offline;
        offline.displayName = QStringLiteral("Offline");
        m_window->projectModel()->addServer(offline);
        m_worker = std::make_unique<QzenWorker>(m_window.get());
        // The document types the dialog offers.
        m_plugins = std::make_unique<QzenPluginManager>();
        m_plugins->loadPlugins(m_window.get());
        m_daModel = std::make_unique<QzenDaModel>(m_window.get(), false);
        // Comes last because the closures copy the plain pointers of the objects created above; a
        // null pointer copied here would stay null. buildToolRows() follows because it looks up
        // rows of the first table.
        buildRows();
        buildToolRows();
    }

    void cleanupTestCase()
    {
        // The closures go first, as they hold plain pointers to everything reset below. The
        // objects that were given the window are then released before the window, and the plug-ins
        // are unloaded while both their manager and the window still exist.
        m_rows.clear();
        m_toolRows.clear();
        m_daModel.reset();
        m_worker.reset();
        m_plugins->unloadPlugins();
        m_plugins.reset();
        m_window.reset();
        m_questions.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // Cleared once no dialog can use the fields any more, and before the stack itself is shut
        // down.
        OpcUa_FieldMetaData_Clear(&m_field);
        OpcUa_FieldMetaData_Clear(&m_arrayField);
        UaStackSetup::cleanup();
    }

    // Qt Test runs private slots without parameters as tests. The QUrl parameter keeps this one
    // from being run as such.
    void openUrl(const QUrl& url) { m_urlsOpened << url.toString(); }

    // Qt Test calls this after initTestCase(), so the table is already filled. The column carries
    // just the index, and the dialog's name as the tag allows a single dialog to be run, for
    // example with keys:about.
    void keys_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < m_rows.size(); ++i)
        {
            QTest::newRow(m_rows.at(i).name) << i;
        }
    }

    void keys()
    {
        QFETCH(int, row);
        // This local hides the member function dialogRow() for the rest of the method.
        const DialogRow& dialogRow = m_rows.at(row);
        QStringList problems;
        QString problem;
        const QStringList labels = buttonLabels(dialogRow, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Fewer than two buttons means the dialog did not open in the state this test is meant
        // for, and the message lists the ones that were found.
        QVERIFY2(labels.size() >= 2, qPrintable(labels.join(QLatin1String(", "))));

        // Return and Space press the button Tab reached, and only that one.
        for (int i = 0; i < labels.size(); ++i)
        {
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space})
            {
                // The text is reused for each key. A message left from the previous one would make
                // this visit look as if it could not be carried out.
                problem.clear();
                const QList<int> clicked = pressOn(dialogRow, i, key, &problem);
                const QString keyName = key == Qt::Key_Return ? QStringLiteral("Return") : QStringLiteral("Space");
                if (!problem.isEmpty())
                {
                    problems << QStringLiteral("%1: %2").arg(labels.at(i), problem);
                }
                else if (clicked != QList<int>{i})
                {
                    QStringList pressed;
                    for (int c : clicked)
                    {
                        // value() gives an empty string for an index outside the list, where at()
                        // would assert. That matters because the labels come from the first dialog
                        // and the indexes from a later one.
                        pressed << labels.value(c);
                    }
                    problems << QStringLiteral("%1 on \"%2\" pressed [%3]")
                                    .arg(keyName, labels.at(i), pressed.join(QLatin1String(", ")));
                }
            }
        }

        // Return with the focus on no button presses the default button (none: nothing).
        dialogRow.open([&](QDialog* dialog) {
            if (!showActive(dialog))
            {
                return;
            }
            // Read before any Tab, so this is the widget the dialog itself chose to focus when it
            // was shown.
            QWidget* start = focused(dialog);
            // Return is a new line in a multi-line text.
            if (qobject_cast<QPushButton*>(start) || qobject_cast<QTextEdit*>(start) ||
                qobject_cast<QPlainTextEdit*>(start))
            {
                return;
            }
            const QList<QPushButton*> buttons = tabButtons(dialog);
            // Stays -1 when no button that Tab reaches is the default, for instance because the
            // default one is disabled. In that case the check below accepts only that none of the
            // listed buttons was pressed.
            int expected = -1;
            for (int i = 0; i < buttons.size(); ++i)
            {
                if (buttons.at(i)->isDefault())
                {
                    expected = i;
                }
            }
            // Uses the same list as the search for the default button, so expected and the
            // recorded positions mean the same buttons.
            Clicks clicks(buttons);
            QPointer<QDialog> guard(dialog);
            QTest::keyClick(start, Qt::Key_Return);
            if (expected < 0 ? !clicks.pressed.isEmpty() : !clicks.only(expected, guard))
            {
                problems << QStringLiteral("Return in %1 pressed %2 button(s), not the default \"%3\"")
                                .arg(QString::fromLatin1(start->metaObject()->className()))
                                .arg(clicks.pressed.size())
                                .arg(expected < 0 ? QString() : label(buttons.at(expected)));
            }
        });

        // Escape rejects, presses nothing and changes nothing.
        const QStringList filesBefore = files();
        // Taken after the button presses above, which may well have changed something, and right
        // before the dialog opens, so only the Escape visit lies between the two readings.
        const QString stateBefore = dialogRow.state ? dialogRow.state() : QString();
        dialogRow.open([&](QDialog* dialog) {
            if (!showActive(dialog))
            {
                return;
            }
            // The wanted result is rejected 1, accepted 0, no button pressed and the dialog
            // hidden. Counting the signals also catches a dialog that is accepted on its way out,
            // which its being closed would not show.
            QSignalSpy rejected(dialog, &QDialog::rejected);
            QSignalSpy accepted(dialog, &QDialog::accepted);
            Clicks clicks(tabButtons(dialog));
            QTest::keyClick(focused(dialog), Qt::Key_Escape);
            if (rejected.count() != 1 || accepted.count() != 0 || !clicks.pressed.isEmpty() || dialog->isVisible())
            {
                problems << QStringLiteral("Escape: rejected %1, accepted %2, buttons pressed %3, %4")
                                .arg(rejected.count())
                                .arg(accepted.count())
                                .arg(clicks.pressed.size())
                                .arg(dialog->isVisible() ? QStringLiteral("still open") : QStringLiteral("closed"));
            }
        });
        // Runs work that closing the dialog left in the event queue, so that a change made there
        // is part of the second snapshot.
        QCoreApplication::processEvents();
        if (files() != filesBefore)
        {
            problems << QStringLiteral("Escape changed files under HOME");
        }
        if (dialogRow.state && dialogRow.state() != stateBefore)
        {
            problems << QStringLiteral("Escape changed what the dialog shows of the application");
        }
        // All problems are joined into one message, because a failed check ends the function and
        // would hide the ones after it.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
    }

    // QToolButton takes Space but not Return: in a dialog Return and Enter on a focused tool button
    // pressed the dialog's default button. Each tool button now takes them as a click; a disabled
    // one takes them without acting, and the default button is not pressed either.
    void returnOnToolButtons_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < m_toolRows.size(); ++i)
        {
            QTest::newRow(m_toolRows.at(i).name) << i;
        }
    }

    void returnOnToolButtons()
    {
        QFETCH(int, row);
        const ToolRow& toolRow = m_toolRows.at(row);
        QVERIFY(toolRow.open);
        QStringList problems;
        // Each button in a dialog of its own: a key that reached the default button closed it.
        int count = 0;
        // count is not known until a dialog has been opened, so the loop always runs for i = 0 and
        // that visit sets it. With three buttons the first visit sets count to 3 and i = 1 and 2
        // follow. With none, count stays 0 and the loop ends at i = 1.
        const auto visit = [&](const std::function<void(QDialog*, QToolButton*)>& check) {
            for (int i = 0; i < count || (i == 0 && count == 0); ++i)
            {
                toolRow.open([&](QDialog* dialog) {
                    if (!showActive(dialog))
                    {
                        problems << QStringLiteral("not activated");
                        return;
                    }
                    if (toolRow.prepare)
                    {
                        toolRow.prepare(dialog);
                    }
                    const QList<QToolButton*> buttons = toolButtons(dialog);
                    // Set anew for each dialog, and the test of i below it keeps at() within the
                    // list if this dialog has fewer buttons than the one before.
                    count = buttons.size();
                    if (i < count)
                    {
                        check(dialog, buttons.at(i));
                    }
                });
            }
        };
        // What a key on the button did: the button's clicks, the dialog's buttons pressed, whether
        // the dialog ended.
        const auto press = [](QDialog* dialog, QToolButton* button, Qt::Key key) {
            QSignalSpy clicked(button, &QAbstractButton::clicked);
            QSignalSpy finished(dialog, &QDialog::finished);
            // Covers all push buttons of the dialog, also those that are disabled or that Tab does
            // not reach, since here none of them may react.
            Clicks pushes(dialog->findChildren<QPushButton*>());
            QTest::keyClick(button, key);
            return QStringLiteral("clicked %1, buttons pressed %2, %3")
                .arg(clicked.count())
                .arg(pushes.pressed.size())
                .arg(finished.isEmpty() && dialog->isVisible() ? QStringLiteral("open") : QStringLiteral("closed"));
        };
        // Compared as whole strings with what press() returns, so the wording here and the format
        // there must be changed together. A Return that reached an accepting default button
        // instead would read "clicked 0, buttons pressed 1, closed".
        const QString once = QStringLiteral("clicked 1, buttons pressed 0, open");
        const QString none = QStringLiteral("clicked 0, buttons pressed 0, open");

        // Qt reports the main key as Key_Return and the one on the keypad as Key_Enter, so
        // handling one does not cover the other.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        {
            const QString keyName = key == Qt::Key_Return ? QStringLiteral("Return") : QStringLiteral("Enter");
            visit([&](QDialog* dialog, QToolButton* button) {
                // Some are enabled by a choice in the form (a certificate user, a selected name).
                button->setEnabled(true);
                // Works only after the button was enabled, as a disabled widget does not take the
                // focus. A dialog's window must be active as well, which showActive() has seen to.
                button->setFocus();
                if (QApplication::focusWidget() != button)
                {
                    problems << QStringLiteral("%1 takes no focus").arg(label(button));
                    return;
                }
                const QString result = press(dialog, button, key);
                if (result != once)
                {
                    problems << QStringLiteral("%1 on %2: %3").arg(keyName, label(button), result);
                }
            });
        }
        // Disabled: the key reaches the button (an event filter sees it first) but presses nothing.
        visit([&](QDialog* dialog, QToolButton* button) {
            // A disabled widget leaves a key unhandled and Qt passes it on to the parents, up to
            // the dialog, which would press its default button. The key is sent straight to the
            // widget, so no focus is needed here.
            button->setEnabled(false);
            const QString result = press(dialog, button, Qt::Key_Return);
            if (result != none)
            {
                problems << QStringLiteral("Return on disabled %1: %2").arg(label(button), result);
            }
        });
        // With no tool button found the checks above are not called at all, and the row would pass
        // without having tested anything.
        QVERIFY2(count > 0, "no tool button");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
    }
};

// The class is declared with Q_OBJECT in a source file and not in a header, so the generated moc
// code has to be included below, where the full class is known.
KESTROVA_GUI_TEST_MAIN(DialogKeysTest)
#include "dialogkeys_test.moc"
