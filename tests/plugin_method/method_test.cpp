// The method call dialog and plug-in against the test server: one typed editor per argument, the
// call on a worker, outputs shown, refused inputs marked, conversion failures that make no call.
#include "guitest.h"
#include "hardvalues.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "testappinterface.h"
#include "testserver.h"

#include "qzenmethoddialog.h"
#include "qzenmethodplugin.h"

#include "shell/qzenkestrova.h"

#include <app/qzenmethodcallinterface.h>

#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uaqualifiedname.h>
#include <uawidgets/qzeneditwidgetvariant.h>
#include <uawidgets/qzenspinbox.h>
#include <uawidgets/qzenwidgetnodeid.h>
#include <uawidgets/qzenwidgetscalars.h>
#include <uawidgets/qzenwidgetstring.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeView>
#include <QScopeGuard>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include "testpaths.h"

Q_IMPORT_PLUGIN(QzenMethodPlugin)

using kestrova::test::TestServer;

namespace {

// The application as the dialog and the plug-in see it, with server id 1 as the one server that
// has a session and a type cache. Other ids get null, which the cases use on purpose: id 7 stands
// for a server without a session. The cases also change the settings and read the log lines that
// come with the base class.
class App : public kestrova::test::TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session : nullptr; }
    // The raw pointer is valid only as long as somebody holds a share of the cache. Code that goes
    // on working after the server may have gone has to take typeCacheShare instead.
    QzenTypeCacheInterface* typeCacheInterface(unsigned int id) const override
    {
        return id == 1 ? m_types.get() : nullptr;
    }
    // Hands out a share in the ownership, so a read that is still running keeps the cache alive
    // after m_types is reset. argumentsReadPastTheServerUseTheirOwnTypeCache depends on this.
    std::shared_ptr<QzenTypeCacheInterface> typeCacheShare(unsigned int id) const override
    {
        return id == 1 ? m_types : nullptr;
    }
    // Built from the type number, so expected log texts carry the number and not a type name: a
    // Guid, built-in type 14, is logged as OpcUaType_14 and a NodeId, type 17, as OpcUaType_17.
    // The malformed input cases compare against these texts.
    QString builtInTypeName(int typeId) const override { return QStringLiteral("OpcUaType_%1").arg(typeId); }
    QString statusCodeText(quint32 code) const override
    {
        return QString::fromUtf8(UaStatusCode::displayText(code).utf8Text());
    }
    // Not owned here. MethodTest holds the session and sets this pointer once in initTestCase.
    UaClientSdk::UaSession* m_session = nullptr;
    // The server's type cache; the application lets it go when the server goes.
    std::shared_ptr<QzenTypeCacheInterface> m_types;
};

} // namespace

class MethodTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    // Declared as its own owner because both the application object and the type cache are given
    // the plain pointer to it.
    std::unique_ptr<UaClientSdk::UaSession> m_session;
    std::unique_ptr<App> m_app;
    // A plain pointer with a matching delete in cleanupTestCase. It stays null when initTestCase
    // stops early, which the clean-up checks.
    QzenMethodPlugin* m_plugin = nullptr;
    // The index of the test server's namespace, looked up by its URI in initTestCase. 0 means not
    // found, as index 0 belongs to the OPC UA namespace itself.
    OpcUa_UInt16 m_ns = 0;

    // Makes a string node id in the test namespace, so "Calls.Typed" becomes
    // ns=<m_ns>;s=Calls.Typed. It is usable only after initTestCase has set m_ns.
    UaNodeId node(const char* id) const { return UaNodeId(UaString(id), m_ns); }

    // Builds the dialog without showing it and runs the event loop until its arguments are read,
    // for 20 s at most. A time-out gives just a warning and the dialog is still returned, so a
    // case that needs the arguments checks argumentsRead itself. Cases about what happens during
    // that read build the dialog directly.
    std::unique_ptr<QzenMethodDialog> open(const char* method, const char* object = "Calls")
    {
        auto dialog = std::make_unique<QzenMethodDialog>(1, node(object), node(method), m_app.get());
        QSignalSpy ready(dialog.get(), &QzenMethodDialog::argumentsReady);
        // The spy exists only after the constructor has run, so a signal sent before that would be
        // missed. The flag is therefore asked first and the wait is entered only when the read is
        // still open.
        if (!dialog->argumentsRead() && !ready.wait(20000))
            qWarning("arguments not read");
        return dialog;
    }

    // Presses Call and waits for the end of the call. True means that the call ended, not that it
    // succeeded: a refused or timed-out call also returns true, so callers look at the result
    // label. When no call starts, as with inputs that do not convert, it waits the full 20 s and
    // returns false.
    bool call(QzenMethodDialog* dialog)
    {
        QSignalSpy finished(dialog, &QzenMethodDialog::callFinished);
        dialog->callButton()->click();
        // QSignalSpy::wait counts only signals that arrive after it is entered. This works because
        // the call runs on a worker and its result is delivered through the event loop, not inside
        // click().
        return finished.wait(20000);
    }

    // Gives the texts logged from index from on. Callers note lines().size() before the action, so
    // lines of earlier cases stay out. The level has to match exactly and is no threshold: 100
    // leaves out lines of level 50 and 30, and -1 takes every line.
    QStringList logSince(int from, int level = -1) const
    {
        QStringList out;
        const auto lines = m_app->lines();
        for (int i = from; i < lines.size(); ++i)
            if (level < 0 || lines[i].level == level)
                out.append(lines[i].text);
        return out;
    }

    // Reads a cell of the dialog's grid, with a null string both for an empty cell and for a
    // widget that is no label. For eight inputs and two outputs the rows are: 1 the input heading,
    // 3 to 10 the inputs, 11 the output heading, 13 and 14 the outputs, 15 the result heading.
    static QString gridText(QzenMethodDialog* dialog, int row, int column)
    {
        QLayoutItem* item = dialog->grid()->itemAtPosition(row, column);
        auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        return label ? label->text() : QString();
    }

    // Gives the text of an editor whichever of the two kinds it is: a plain line edit, or one of
    // the editors that hold a variant and are asked for its display text. For other widgets it
    // returns a marker, so a wrong editor kind fails the comparison with a readable text and not
    // with an empty one.
    static QString lineText(QWidget* editor)
    {
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            return line->text();
        if (auto* string = qobject_cast<QzenEditWidgetBase*>(editor)) {
            bool ok = false;
            // The ok flag is not looked at here, since an output editor that has received nothing
            // is expected to give an empty text.
            return QString::fromUtf8(string->value(&ok).displayText().utf8Text());
        }
        return QStringLiteral("<no text editor>");
    }

    // While it lives, the application's type cache is a new one that has read nothing yet, whatever
    // tests ran before; the suite's own comes back after.
    struct NewTypeCache {
        // Moves the suite's cache out of the application before the new one goes in. The
        // destructor moves it back, also after a case has reset the application's share in
        // between. Declare it before the dialog, so that the dialog is destroyed while the new
        // cache is still in place.
        NewTypeCache(App* app, UaClientSdk::UaSession* session) : m_app(app), m_kept(std::move(app->m_types))
        {
            m_app->m_types.reset(QzenTypeCacheInterface::create(session, 1));
        }
        ~NewTypeCache() { m_app->m_types = std::move(m_kept); }
        App* m_app;
        std::shared_ptr<QzenTypeCacheInterface> m_kept;
    };

    // The rows of an array editor's "..." dialog as the user sees them ("cell | cell", indented by
    // depth); the dialog is cancelled.
    static QStringList arrayDialogRows(QzenEditWidgetVariant* editor)
    {
        // Collects the rows inside the scripted answer, because the "..." dialog is modal and
        // exists only while click() is running. Rejecting it leaves the editor's value as it was,
        // so the same editor can be read again after the next call.
        QStringList rows;
        kestrova::test::ScriptedQuestions questions;
        questions.answerDialog([&rows](QDialog* d) {
            auto* tree = d->findChild<QTreeView*>();
            QAbstractItemModel* model = tree ? tree->model() : nullptr;
            if (!model) {
                rows << QStringLiteral("<no model>");
                return int(QDialog::Rejected);
            }
            // A std::function, since a plain lambda cannot call itself. The walk goes depth first
            // and takes children from column 0. At depth 2 a row is indented by four spaces, which
            // gives "    NamespaceIndex | 0" for a field of an array element.
            std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
                for (int r = 0; r < model->rowCount(parent); ++r) {
                    QStringList cells;
                    for (int c = 0; c < model->columnCount(parent); ++c)
                        cells << model->index(r, c, parent).data().toString();
                    rows << QString(depth * 2, QLatin1Char(' ')) + cells.join(QStringLiteral(" | "));
                    walk(model->index(r, 0, parent), depth + 1);
                }
            };
            walk(QModelIndex(), 0);
            return int(QDialog::Rejected);
        });
        editor->dialogButton()->click();
        // An answer that is still queued means that the click opened no dialog. The marker row
        // turns this into a failed comparison that says why.
        if (questions.pending() != 0)
            rows << QStringLiteral("<no dialog>");
        return rows;
    }

    // The array dialog's rows of the first NodeId[] that s=IdCalls answers.
    static QStringList firstNodeIdRows()
    {
        // The values sit at the limits of their fields: 4294967295 is the largest UInt32
        // identifier and 65535 the largest namespace index. The four identifier types all occur,
        // and the last element has an empty string identifier, so its row ends after the
        // separator. The top row has an empty first cell because the array itself has no name.
        return {
            QStringLiteral(" | NodeId Array[5]"),
            QStringLiteral("  [0] | NodeId"),
            QStringLiteral("    NamespaceIndex | 0"),
            QStringLiteral("    IdentifierType | 0 (Numeric)"),
            QStringLiteral("    Numeric | 4294967295"),
            QStringLiteral("  [1] | NodeId"),
            QStringLiteral("    NamespaceIndex | 65535"),
            QStringLiteral("    IdentifierType | 0 (Numeric)"),
            QStringLiteral("    Numeric | 1"),
            QStringLiteral("  [2] | NodeId"),
            QStringLiteral("    NamespaceIndex | 2"),
            QStringLiteral("    IdentifierType | 2 (Guid)"),
            QStringLiteral("    Guid | {0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"),
            QStringLiteral("  [3] | NodeId"),
            QStringLiteral("    NamespaceIndex | 4"),
            QStringLiteral("    IdentifierType | 3 (Opaque)"),
            QStringLiteral("    Opaque | 00FF10"),
            QStringLiteral("  [4] | NodeId"),
            QStringLiteral("    NamespaceIndex | 1"),
            QStringLiteral("    IdentifierType | 1 (String)"),
            QStringLiteral("    String | "),
        };
    }

    // What the user sees of the Guid, NodeId, Guid[] and NodeId[] outputs of s=IdCalls.Ids.
    static QStringList shownIdOutputs(QzenMethodDialog* dialog)
    {
        // Turns the four outputs into lines of text, so one list comparison covers the fields, the
        // value the editor returns and the rows of the array dialogs. The indices are fixed by the
        // method: editor 0 selects the answer, 1 and 2 are the id inputs, 3 to 6 the outputs.
        QStringList out;
        const QList<QWidget*>& e = dialog->editors();
        auto* guid = qobject_cast<QzenWidgetGuid*>(e[3]);
        out << QStringLiteral("Guid '%1'").arg(guid ? guid->lineEdit()->text() : QStringLiteral("?"));
        if (auto* id = qobject_cast<QzenWidgetNodeId*>(e[4])) {
            bool ok = false;
            const UaNodeId shown = id->nodeId(&ok);
            const bool numeric = id->typeCombo()->currentIndex() == 0;
            // The numeric box has to show exactly when the type is Numeric, and the text field
            // exactly when it is not. isVisibleTo asks relative to the editor, because the dialog
            // is not shown here and isVisible would be false for both. A wrong state adds a line
            // that the expected lists do not have.
            if (id->numericBox()->isVisibleTo(id) != numeric || id->identifierEdit()->isVisibleTo(id) == numeric)
                out << QStringLiteral("Node: the wrong identifier field on show");
            // The three texts are put in by one arg call, so a percent sign with a digit inside an
            // identifier is not taken for a marker by the next of them. The flag is printed as a
            // number, hence "ok 1" in the expected lines.
            out << QStringLiteral("Node ns %1 type '%2' '%3' -> %4 ok %5")
                       .arg(id->namespaceBox()->value())
                       .arg(id->typeCombo()->currentText(),
                           numeric ? id->numericBox()->text() : id->identifierEdit()->text(),
                           QString::fromUtf8(shown.xmlText().utf8Text()))
                       .arg(ok);
        }
        // Both arrays are read in two ways: the line shown in the editor, and the rows of its
        // "..." dialog. A NodeId array shows only a hint in its line, so its content can be
        // compared only through the dialog.
        for (int k : {5, 6}) {
            auto* variant = qobject_cast<QzenEditWidgetVariant*>(e[k]);
            if (!variant) {
                out << QStringLiteral("editor %1 is %2").arg(k).arg(e[k]->metaObject()->className());
                continue;
            }
            out << QStringLiteral("line '%1'").arg(variant->lineEdit()->text());
            out << arrayDialogRows(variant);
        }
        return out;
    }

private slots:
    // The order matters: the stack has to be initialized before the session is used, the server
    // has to run before the connect, and the namespace has to be known before node() is called.
    // The application object comes before the plug-in, which keeps a pointer to it. A failing
    // check returns at once, and QtTest then runs no case but still calls cleanupTestCase.
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js",
                                         "--extension", KESTROVA_SOURCE_DIR + "/tests/server/hostile_nodes.js",
                                         "--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_method/method_id_outputs.js"},
                                        &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaClientSdk::UaSession>();
        const UaStatus status = kestrova::test::connectPlainSession(*m_session, m_server->endpointUrl(), "method-test");
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
        const UaStringArray table = m_session->namespaceTable();
        // The server assigns namespace indices when it starts, so the index is looked up by URI
        // and not written down as a number.
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            if (UaString(&table[i]) == UaString(TestServer::kNamespaceUri))
                m_ns = OpcUa_UInt16(i);
        QVERIFY(m_ns > 0);
        m_app = std::make_unique<App>();
        m_app->addServer(1, QStringLiteral("Test Server"));
        m_app->m_session = m_session.get();
        m_app->m_types = std::unique_ptr<QzenTypeCacheInterface>(QzenTypeCacheInterface::create(m_session.get(), 1));
        m_plugin = new QzenMethodPlugin;
        m_plugin->initialize(m_app.get());
    }

    // Also runs after initTestCase has failed half way, hence the null checks. The plug-in goes
    // first because it uses the application object and the session. The session is disconnected
    // while the server still runs, and the stack is cleaned up last, after its users are gone.
    void cleanupTestCase()
    {
        if (m_plugin) {
            m_plugin->cleanup();
            delete m_plugin;
        }
        if (m_session) {
            UaClientSdk::ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_app.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    // One row and editor per argument, of the kind its data type asks for.
    void editorsFollowTheArgumentTypes()
    {
        // Noted before the dialog is opened, because the notices about the arguments are logged
        // while they are being read.
        const int from = m_app->lines().size();
        auto dialog = open("Calls.Typed");
        QVERIFY(dialog->argumentsRead());
        QCOMPARE(dialog->inputArguments().size(), 8);
        QCOMPARE(dialog->outputArguments().size(), 2);
        const QList<QWidget*>& editors = dialog->editors();
        QCOMPARE(editors.size(), 10);
        // Entries 0 to 7 belong to the inputs, 8 and 9 to the outputs. Class names are compared
        // and not casts, since a cast would also accept a class derived from the expected one.
        const char* expected[] = {"QLineEdit", "QzenEditWidgetString", "QzenWidgetEnum", "QzenEditWidgetVariant",
            "QzenEditWidgetVariant", "QzenEditWidgetVariant", "QzenEditWidgetVariant", "QLineEdit", "QLineEdit",
            "QzenEditWidgetString"};
        for (int i = 0; i < editors.size(); ++i)
            QVERIFY2(QLatin1String(editors[i]->metaObject()->className()) == QLatin1String(expected[i]),
                qPrintable(QStringLiteral("%1: %2").arg(i).arg(editors[i]->metaObject()->className())));
        QCOMPARE(gridText(dialog.get(), 1, 0), QStringLiteral("<b>Input Arguments</b>"));
        QCOMPARE(gridText(dialog.get(), 3, 0), QStringLiteral("Count"));
        QCOMPARE(gridText(dialog.get(), 3, 2), QStringLiteral("Int32"));
        QCOMPARE(gridText(dialog.get(), 3, 3), QStringLiteral("Count argument"));
        QCOMPARE(gridText(dialog.get(), 11, 0), QStringLiteral("<b>Output Arguments</b>"));
        QCOMPARE(gridText(dialog.get(), 13, 0), QStringLiteral("Sum"));
        QCOMPARE(gridText(dialog.get(), 15, 0), QStringLiteral("<b>Result</b>"));
        // Input 0 and output 8 are of the same class. What tells them apart is that the output
        // cannot be typed into.
        QVERIFY(qobject_cast<QLineEdit*>(editors[8])->isReadOnly());
        QVERIFY(!qobject_cast<QLineEdit*>(editors[0])->isReadOnly());
        // Only the array without ArrayDimensions is reported.
        QCOMPARE(logSince(from, 100), QStringList{QStringLiteral("ArrayDimensions of input argument 6 not specified")});
        QVERIFY(logSince(from, 30).contains(QStringLiteral("The method has input and output arguments")));
        QVERIFY(!dialog->descriptionLabel()->isVisible());
    }

    // Call is the default button: Return or Enter with the focus on an input editor's own button
    // pressed Call. They now press that button (its question is answered), and no call is made.
    void returnOnAnEditorsButtonIsNoCall_data()
    {
        QTest::addColumn<int>("editor");
        QTest::addColumn<bool>("loadFile");
        QTest::addColumn<int>("key");
        // Two keys times three buttons gives six rows. Return and Enter are different key codes in
        // Qt, Enter being the one on the keypad, so both are tried.
        for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)})
        {
            const char* name = key == Qt::Key_Return ? "Return" : "Enter";
            QTest::addRow("String ... %s", name) << 1 << false << key;
            QTest::addRow("String Load file %s", name) << 1 << true << key;
            QTest::addRow("array ... %s", name) << 3 << false << key;
        }
    }
    // Presses the key on the button inside the editor and checks two things: the button's own
    // question came up, and Call was not touched.
    void returnOnAnEditorsButtonIsNoCall()
    {
        QFETCH(int, editor);
        QFETCH(bool, loadFile);
        QFETCH(int, key);
        auto dialog = open("Calls.Typed");
        QVERIFY(dialog->argumentsRead());
        QVERIFY(dialog->callButton()->isEnabled() && dialog->callButton()->isDefault());
        dialog->show();
        // Qt gives keyboard focus only within the active window, so without these two lines
        // focusWidget() would not return the button.
        QApplication::setActiveWindow(dialog.get());
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QWidget* widget = dialog->editors().at(editor);
        QToolButton* button = nullptr;
        // Editor 1 is a string editor with two buttons, "..." and load/save, chosen by the row's
        // flag. Editor 3 is an array editor, of which only "..." is used. An editor of another
        // kind leaves the pointer null and the next check fails.
        if (auto* text = qobject_cast<QzenEditWidgetString*>(widget))
            button = loadFile ? text->loadSaveButton() : text->dialogButton();
        else if (auto* array = qobject_cast<QzenEditWidgetVariant*>(widget))
            button = array->dialogButton();
        QVERIFY(button);
        button->setFocus();
        QCOMPARE(QApplication::focusWidget(), button);
        // The answers have to be queued before the key press, as the question is modal and would
        // hold keyClick. The file question gets an empty list, which stands for no file chosen,
        // and the value dialog is rejected, so no input changes.
        kestrova::test::ScriptedQuestions questions;
        if (loadFile)
            questions.answerFiles(QzenQuestions::OpenFile, {});
        else
            questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); });
        // A dialog passes Return to its default button by clicking it in code, and that sends
        // pressed as well. Watching pressed therefore shows an unwanted Call even when no call
        // comes of it.
        QSignalSpy pressed(dialog->callButton(), &QAbstractButton::pressed);
        const int from = m_app->lines().size();
        QTest::keyClick(button, Qt::Key(key));
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(pressed.count(), 0);
        QVERIFY(!dialog->isCalling());
        QVERIFY(dialog->isVisible());
        QCOMPARE(logSince(from, 30), QStringList());
    }

    // Shown before its rows arrive, as the plug-in opens it: the focus starts in the first editor and
    // Tab passes every editor before it reaches Call, then Close.
    void tabWalksTheEditorsBeforeTheButtons()
    {
        // Built directly and shown at once, because open() would wait for the arguments before
        // show() and so skip the situation this case is about.
        QzenMethodDialog dialog(1, node("Calls"), node("Calls.Typed"), m_app.get());
        QSignalSpy ready(&dialog, &QzenMethodDialog::argumentsReady);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QVERIFY(dialog.argumentsRead() || ready.wait(20000));
        const QList<QWidget*>& editors = dialog.editors();
        // An editor may consist of several widgets, and the focus is then on one of its children.
        // A child counts as being in the editor.
        const auto within = [](QWidget* editor, QWidget* w) { return w && (w == editor || editor->isAncestorOf(w)); };
        // The rows are shown, and the focus moved into them, by queued calls.
        QTRY_VERIFY2(within(editors.first(), QApplication::focusWidget()),
            QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
        QList<QWidget*> passed;
        // Notes the focused widget before each Tab, so the starting one is included. The limit of
        // 100 steps ends the loop when the focus goes round without reaching Call, and the
        // comparison after it then fails.
        for (int i = 0; i < 100 && QApplication::focusWidget() != dialog.callButton(); ++i) {
            passed << QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget(), dialog.callButton());
        for (int k = 0; k < editors.size(); ++k)
            QVERIFY2(std::any_of(passed.begin(), passed.end(), [&](QWidget* w) { return within(editors[k], w); }),
                qPrintable(QStringLiteral("editor %1 not passed").arg(k)));
        QTest::keyClick(dialog.callButton(), Qt::Key_Tab);
        auto* close = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QVERIFY(close);
        QCOMPARE(close->text(), QStringLiteral("Close"));
        QVERIFY(!dialog.isCalling());
    }

    // The buttons by keys: Return and Space on Call call, and Call keeps the focus; Return on Close
    // closes without a call.
    void keysOnTheButtons()
    {
        // Uses a method without inputs, so that pressing Call needs no preparation and succeeds
        // each time.
        auto dialog = open("Calls.OnlyOutputs");
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QSignalSpy finished(dialog.get(), &QzenMethodDialog::callFinished);
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
            dialog->callButton()->setFocus();
            QCOMPARE(QApplication::focusWidget(), dialog->callButton());
            const int before = finished.count();
            QTest::keyClick(dialog->callButton(), key);
            // keyClick handles events itself, so the call may already have ended when it returns.
            // Waiting without the count check would then wait for a signal that has been sent. The
            // count is taken anew for each key because the spy collects over both rounds.
            QVERIFY(finished.count() > before || finished.wait(20000));
            QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Succeeded"));
            // Call, disabled while it ran, has the focus again: the next Return calls again.
            QCOMPARE(QApplication::focusWidget(), dialog->callButton());
        }
        QTest::keyClick(dialog->callButton(), Qt::Key_Tab);
        auto* close = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QVERIFY(close && close != dialog->callButton());
        // The number of finished calls before Close is pressed. It has to be the same afterwards,
        // which shows that Return went to Close and not to the default button.
        const int calls = finished.count();
        QTest::keyClick(close, Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(!dialog->isCalling());
        QCOMPARE(finished.count(), calls);
    }

    // Shown before its arguments are read, as the plug-in opens it, the dialog then grows to show
    // every row (within the screen).
    void firstSizeShowsEveryField()
    {
        // Shown before the arguments are there, so the first size cannot know the rows and the
        // dialog has to grow later.
        QzenMethodDialog dialog(1, node("Calls"), node("Calls.Typed"), m_app.get());
        QSignalSpy ready(&dialog, &QzenMethodDialog::argumentsReady);
        dialog.show();
        QVERIFY(dialog.argumentsRead() || ready.wait(20000));
        auto* scroll = dialog.findChild<QScrollArea*>();
        QVERIFY(scroll && scroll->widget());
        const QSize screen = dialog.screen()->availableGeometry().size();
        // Width and height are judged separately. Each is right when the viewport holds the whole
        // content or when the dialog is as large as the screen allows. With 600 pixels of usable
        // height and content of 700, the height passes as soon as the dialog is 600 high, although
        // scrolling is still needed.
        const auto shown = [&] {
            const QSize inner = scroll->widget()->sizeHint();
            const QSize seen = scroll->viewport()->size();
            return (seen.width() >= inner.width() || dialog.width() >= screen.width())
                && (seen.height() >= inner.height() || dialog.height() >= screen.height());
        };
        // Tried repeatedly, because the dialog may adapt its size in a later event than the one
        // that reports the arguments.
        QTRY_VERIFY2(shown(), qPrintable(QStringLiteral("%1x%2").arg(dialog.width()).arg(dialog.height())));
    }

    // Fills the inputs through their editors, calls, and checks the computed and the echoed
    // output. With Count 5, the doubles 1, 2, 3 and the list holding 10, the sum is 5 + 6 + 10 =
    // 21. Inputs 3 and 4 stay as the dialog opened them.
    void callShowsTheOutputs()
    {
        auto dialog = open("Calls.Typed");
        const QList<QWidget*>& e = dialog->editors();
        qobject_cast<QLineEdit*>(e[0])->setText(QStringLiteral("5"));
        qobject_cast<QzenEditWidgetBase*>(e[1])->setValue(UaVariant("hi"));
        qobject_cast<QzenWidgetEnum*>(e[2])->setValue(UaVariant(OpcUa_Int32(3)));
        UaVariant triple;
        OpcUa_Double numbers[3] = {1, 2, 3};
        QCOMPARE(triple.assignRawArray(OpcUaType_Double, 3, numbers, false), OpcUa_StatusCode(OpcUa_Good));
        qobject_cast<QzenEditWidgetVariant*>(e[5])->setTypedValue(triple, UaNodeId(OpcUaType_Double, 0));
        UaVariant list;
        OpcUa_Int32 ten[1] = {10};
        QCOMPARE(list.assignRawArray(OpcUaType_Int32, 1, ten, false), OpcUa_StatusCode(OpcUa_Good));
        qobject_cast<QzenEditWidgetVariant*>(e[6])->setTypedValue(list, UaNodeId(OpcUaType_Int32, 0));
        qobject_cast<QLineEdit*>(e[7])->setText(QStringLiteral("anything"));
        const int from = m_app->lines().size();
        QVERIFY(call(dialog.get()));
        QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Succeeded"));
        QCOMPARE(dialog->resultLabel()->palette().color(QPalette::Window), QColor(Qt::green));
        // Read with all levels, so a successful call has to log exactly this one line and no
        // warning beside it.
        QCOMPARE(logSince(from), QStringList{QStringLiteral("Call succeeded")});
        QCOMPARE(lineText(e[8]), QStringLiteral("21"));
        // The echoed text joins the inputs with slashes: "hi" and the enumeration value 3 at the
        // start, the last input at the end. The part in between is left open.
        QVERIFY2(lineText(e[9]).startsWith(QStringLiteral("hi/3/")), qPrintable(lineText(e[9])));
        QVERIFY2(lineText(e[9]).endsWith(QStringLiteral("/anything")), qPrintable(lineText(e[9])));

        // A Double output is shown with every digit it has: 0.1 + 0.2 is not 0.3.
        qobject_cast<QLineEdit*>(e[0])->setText(QStringLiteral("0"));
        // With Count 0 and the list holding 0 the sum is just 0.1 + 0.2, which is
        // 0.30000000000000004 as a double. It takes 17 significant digits to show; with 15 the
        // editor would say 0.3.
        OpcUa_Double tenths[3] = {0.1, 0.2, 0};
        QCOMPARE(triple.assignRawArray(OpcUaType_Double, 3, tenths, false), OpcUa_StatusCode(OpcUa_Good));
        qobject_cast<QzenEditWidgetVariant*>(e[5])->setTypedValue(triple, UaNodeId(OpcUaType_Double, 0));
        OpcUa_Int32 zero[1] = {0};
        QCOMPARE(list.assignRawArray(OpcUaType_Int32, 1, zero, false), OpcUa_StatusCode(OpcUa_Good));
        qobject_cast<QzenEditWidgetVariant*>(e[6])->setTypedValue(list, UaNodeId(OpcUaType_Int32, 0));
        QVERIFY(call(dialog.get()));
        QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Succeeded"));
        QCOMPARE(lineText(e[8]), QStringLiteral("0.30000000000000004"));
    }

    // Inputs that do not convert: one line each, one message, no call.
    void conversionFailureMakesNoCall()
    {
        // Input 0 is no number, input 1 is good and input 2 is empty, which does not count as 0.
        // Two log lines for 0 and 2 show that the conversion goes on after the first failure, and
        // that arguments are numbered from 0.
        kestrova::test::ScriptedQuestions questions;
        auto dialog = open("Calls.Reject");
        const QList<QWidget*>& e = dialog->editors();
        qobject_cast<QLineEdit*>(e[0])->setText(QStringLiteral("x"));
        qobject_cast<QLineEdit*>(e[1])->setText(QStringLiteral("2"));
        qobject_cast<QLineEdit*>(e[2])->setText(QStringLiteral(""));
        // The message box is modal and runs inside click(), so its answer has to be queued first.
        // When click() returns the attempt is over, and the checks need no waiting.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Method has not been called"));
        const int from = m_app->lines().size();
        QSignalSpy finished(dialog.get(), &QzenMethodDialog::callFinished);
        dialog->callButton()->click();
        QVERIFY(!dialog->isCalling());
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(logSince(from), (QStringList{QStringLiteral("Could not convert argument 0 to variant type Int32"),
                                      QStringLiteral("Could not convert argument 2 to variant type Int32")}));
        QCOMPARE(finished.size(), 0);
        QCOMPARE(dialog->resultLabel()->text(), QString());
    }

    // A Bad result with argument results marks only the refused argument.
    void refusedArgumentIsMarked()
    {
        // The values 1, 2 and 3 all convert, so the refusal comes from the server. Its result for
        // argument 1 has to end up as a red border and a tool tip on that editor, with the
        // server's own text in the tip.
        auto dialog = open("Calls.Reject");
        const QList<QWidget*>& e = dialog->editors();
        for (int i = 0; i < 3; ++i)
            qobject_cast<QLineEdit*>(e[i])->setText(QString::number(i + 1));
        const int from = m_app->lines().size();
        QVERIFY(call(dialog.get()));
        QCOMPARE(logSince(from, 100), QStringList{QStringLiteral("Call failed with status 'BadInvalidArgument'")});
        // Only the beginning is compared, as the label goes on after the status name.
        QVERIFY2(dialog->resultLabel()->text().startsWith(QStringLiteral("Failed with error 'BadInvalidArgument")),
            qPrintable(dialog->resultLabel()->text()));
        QCOMPARE(dialog->resultLabel()->palette().color(QPalette::Window), QColor(Qt::red));
        QCOMPARE(e[1]->styleSheet(), QStringLiteral("border: 2px solid red"));
        QVERIFY2(e[1]->toolTip().startsWith(QStringLiteral("Argument Result: BadTypeMismatch")), qPrintable(e[1]->toolTip()));
        QVERIFY2(e[1]->toolTip().contains(QStringLiteral("B must be even")), qPrintable(e[1]->toolTip()));
        for (int i : {0, 2}) {
            QCOMPARE(e[i]->styleSheet(), QString());
            QCOMPARE(e[i]->toolTip(), QString());
        }
        // The next run clears the marks first.
        qobject_cast<QLineEdit*>(e[0])->setText(QStringLiteral("bad"));
        kestrova::test::ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok);
        dialog->callButton()->click();
        QCOMPARE(e[1]->styleSheet(), QString());
    }

    // Each built-in type goes out through its editor and comes back into the output editor of its kind.
    void builtInTypesRoundTrip()
    {
        // Eight inputs are followed by eight outputs in the same order of types, so output i + 8
        // belongs to input i. This is why the class names are looked up with i % 8.
        auto dialog = open("Calls.Echo");
        const QList<QWidget*>& e = dialog->editors();
        QCOMPARE(e.size(), 16);
        const char* kinds[] = {"QCheckBox", "QDateTimeEdit", "QzenWidgetNodeId", "QzenWidgetLocalizedText",
            "QzenWidgetGuid", "QzenEditWidgetByteString", "QzenWidgetStatusCode", "QzenWidgetQualifiedName"};
        for (int i = 0; i < 16; ++i)
            QVERIFY2(QLatin1String(e[i]->metaObject()->className()) == QLatin1String(kinds[i % 8]),
                qPrintable(QStringLiteral("%1: %2").arg(i).arg(e[i]->metaObject()->className())));
        // A check box has no read-only mode, so the output one is disabled instead.
        QVERIFY(!e[8]->isEnabled());
        qobject_cast<QCheckBox*>(e[0])->setChecked(true);
        // The time carries 10 ms, so a loss of the milliseconds on the way out or back would show
        // in the comparison with the output.
        const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
        qobject_cast<QDateTimeEdit*>(e[1])->setDateTime(when);
        qobject_cast<QzenWidgetBase*>(e[2])->setValue(UaVariant(node("Calls.Echo")));
        qobject_cast<QzenWidgetBase*>(e[3])->setValue(UaVariant(UaLocalizedText(UaString("en"), UaString("hello"))));
        UaByteString bytes(3, reinterpret_cast<const OpcUa_Byte*>("abc"));
        qobject_cast<QzenEditWidgetBase*>(e[5])->setValue(UaVariant(bytes, false));
        qobject_cast<QzenWidgetBase*>(e[7])->setValue(UaVariant(UaQualifiedName(UaString("q"), 1)));
        QVERIFY(call(dialog.get()));
        QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Succeeded"));
        QVERIFY(qobject_cast<QCheckBox*>(e[8])->isChecked());
        QCOMPARE(qobject_cast<QDateTimeEdit*>(e[9])->dateTime(), when);
        // Inputs 4 and 6, the Guid and the status code, were not set and go out with the value
        // their editors start with. The editors come from two base classes without a common value
        // method, so the right cast has to be found first. The byte string editor is the one of
        // the second kind.
        for (int i : {2, 3, 4, 5, 6, 7}) {
            bool inOk = false;
            bool outOk = false;
            UaVariant in;
            UaVariant out;
            if (auto* w = qobject_cast<QzenWidgetBase*>(e[i])) {
                in = w->value(&inOk);
                out = qobject_cast<QzenWidgetBase*>(e[i + 8])->value(&outOk);
            } else {
                in = qobject_cast<QzenEditWidgetBase*>(e[i])->value(&inOk);
                out = qobject_cast<QzenEditWidgetBase*>(e[i + 8])->value(&outOk);
            }
            QVERIFY2(inOk && outOk, kinds[i]);
            QCOMPARE(QString::fromUtf8(out.displayText().utf8Text()), QString::fromUtf8(in.displayText().utf8Text()));
        }
    }

    // The identifier type of each node id in an output's "..." dialog (arrays, structure fields) is
    // shown by its name at the first look, with a type cache that read nothing before the dialog.
    void nodeIdsInValueDialogsShowIdentifierTypesByName_data()
    {
        // The editor column is the index of the output to look into. It is 6 for IdCalls.Ids,
        // which has inputs before its outputs, and 0 for the two methods that have outputs only.
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("editor");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("NodeId[] output") << QStringLiteral("IdCalls.Ids") << 6 << firstNodeIdRows();
        QTest::newRow("ExpandedNodeId[] output")
            << QStringLiteral("IdCalls.ExpandedIds") << 0
            << QStringList{QStringLiteral(" | ExpandedNodeId Array[2]"), QStringLiteral("  [0] | ExpandedNodeId"),
                   QStringLiteral("    NamespaceIndex | 0"), QStringLiteral("    IdentifierType | 1 (String)"),
                   QStringLiteral("    String | x"), QStringLiteral("    NamespaceUri | urn:x"),
                   QStringLiteral("    ServerIndex | 0"), QStringLiteral("  [1] | ExpandedNodeId"),
                   QStringLiteral("    NamespaceIndex | 0"), QStringLiteral("    IdentifierType | 0 (Numeric)"),
                   QStringLiteral("    Numeric | 7"), QStringLiteral("    NamespaceUri | "),
                   QStringLiteral("    ServerIndex | 1")};
        QTest::newRow("structure with a NodeId field")
            << QStringLiteral("IdCalls.Described") << 0
            << QStringList{QStringLiteral(" | Argument"), QStringLiteral("  Name | A"),
                   QStringLiteral("  DataType | NodeId"), QStringLiteral("    NamespaceIndex | 2"),
                   QStringLiteral("    IdentifierType | 2 (Guid)"),
                   QStringLiteral("    Guid | {0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"),
                   QStringLiteral("  ValueRank | -1"), QStringLiteral("  ArrayDimensions | UInt32 Array[0]"),
                   QStringLiteral("  Description | ")};
    }

    void nodeIdsInValueDialogsShowIdentifierTypesByName()
    {
        QFETCH(QString, method);
        QFETCH(int, editor);
        QFETCH(QStringList, rows);
        // Has to be in place before the dialog is built, as the dialog takes the cache from the
        // application. Being declared first, it is also destroyed after the dialog.
        const NewTypeCache types(m_app.get(), m_session.get());
        auto dialog = open(qPrintable(method), "IdCalls");
        QVERIFY(dialog->argumentsRead());
        // An index above 0 means that there are inputs in front. Editor 0 then selects the
        // server's answer, and 0 asks for the first set of ids.
        if (editor > 0)
            qobject_cast<QLineEdit*>(dialog->editors()[0])->setText(QStringLiteral("0"));
        QVERIFY(call(dialog.get()));
        QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Succeeded"));
        auto* array = qobject_cast<QzenEditWidgetVariant*>(dialog->editors()[editor]);
        QVERIFY(array);
        QCOMPARE(arrayDialogRows(array), rows);
    }

    // Guid and NodeId outputs, single and arrays, shown exactly; each call's results replace the last
    // ones, an empty array too.
    void idOutputsReplacedByTheNextCall()
    {
        // The identifier holds the characters that separate the parts of a written node id, a
        // semicolon and an equals sign, as well as a space, non-ASCII letters and braces. Fields
        // that took the text apart again would show it wrongly.
        const QString node = QStringLiteral("a;b=c \u00dcn\u00ef {x}");
        const QStringList first = QStringList{
            QStringLiteral("Guid '{72962B91-FA75-4AE6-8D28-B404DC7DAF63}'"),
            QStringLiteral("Node ns 3 type 'String' '%1' -> ns=3;s=%1 ok 1").arg(node),
            QStringLiteral("line '{'{00000000-0000-0000-0000-000000000000}','{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}',"
                           "'{01234567-89AB-CDEF-0123-456789ABCDEF}'}'"),
            QStringLiteral(" | Guid Array[3]"),
            QStringLiteral("  [0] | {00000000-0000-0000-0000-000000000000}"),
            QStringLiteral("  [1] | {FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"),
            QStringLiteral("  [2] | {01234567-89AB-CDEF-0123-456789ABCDEF}"),
            QStringLiteral("line 'Click '...' to display value'"),
        } + firstNodeIdRows();
        // Differs from the first answer in each output: another Guid, a numeric id instead of a
        // string one, one array element instead of three, and an empty array. Namespace 0 is left
        // out of the written form, so the node id reads i=85 and not ns=0;i=85. An empty array
        // gives a top row without children.
        const QStringList second = {
            QStringLiteral("Guid '{A0B1C2D3-E4F5-0617-2839-4A5B6C7D8E9F}'"),
            QStringLiteral("Node ns 0 type 'Numeric' '85' -> i=85 ok 1"),
            QStringLiteral("line '{'{11111111-2222-3333-4444-555555555555}'}'"),
            QStringLiteral(" | Guid Array[1]"),
            QStringLiteral("  [0] | {11111111-2222-3333-4444-555555555555}"),
            QStringLiteral("line 'Click '...' to display value'"),
            QStringLiteral(" | NodeId Array[0]"),
        };
        auto dialog = open("IdCalls.Ids", "IdCalls");
        QVERIFY(dialog->argumentsRead());
        const QList<QWidget*>& e = dialog->editors();
        const char* kinds[] = {"QLineEdit", "QzenWidgetGuid", "QzenWidgetNodeId", "QzenWidgetGuid", "QzenWidgetNodeId",
            "QzenEditWidgetVariant", "QzenEditWidgetVariant"};
        QCOMPARE(e.size(), 7);
        for (int i = 0; i < e.size(); ++i)
            QCOMPARE(QLatin1String(e[i]->metaObject()->className()), QLatin1String(kinds[i]));
        // The third round goes back to the first answer. It shows that the node id editor returns
        // from numeric to string, and that the arrays fill again after having been shorter or
        // empty.
        for (const char* which : {"0", "1", "0"}) {
            qobject_cast<QLineEdit*>(e[0])->setText(QLatin1String(which));
            QVERIFY(call(dialog.get()));
            QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Succeeded"));
            QCOMPARE(shownIdOutputs(dialog.get()), *which == '0' ? first : second);
        }
    }

    // A Guid or NodeId input typed malformed is refused with the message and a log line; no call.
    void malformedIdInputsMakeNoCall_data()
    {
        // The second column is also the index in the type box of the node id editor: 2 is Guid and
        // 3 is Opaque. "0xABC" has three hexadecimal digits, which makes one byte and a half.
        QTest::addColumn<int>("editor");
        QTest::addColumn<int>("idType");  // -1: the Guid editor
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("log");
        const QString guidLog = QStringLiteral("Could not convert argument 1 to OpcUaType_14");
        const QString nodeLog = QStringLiteral("Could not convert argument 2 to OpcUaType_17");
        QTest::newRow("Guid unfinished") << 1 << -1 << QStringLiteral("1234") << guidLog;
        QTest::newRow("NodeId Guid unfinished") << 2 << 2 << QStringLiteral("abcd") << nodeLog;
        QTest::newRow("NodeId Opaque odd") << 2 << 3 << QStringLiteral("0xABC") << nodeLog;
    }

    // Types the text by keys and then presses Call. The value has to be refused by the conversion,
    // with one message, one log line and an empty result label.
    void malformedIdInputsMakeNoCall()
    {
        QFETCH(int, editor);
        QFETCH(int, idType);
        QFETCH(QString, typed);
        QFETCH(QString, log);
        auto dialog = open("IdCalls.Ids", "IdCalls");
        QVERIFY(dialog->argumentsRead());
        qobject_cast<QLineEdit*>(dialog->editors()[0])->setText(QStringLiteral("0"));
        QLineEdit* field = nullptr;
        // A Guid row fails the first cast and takes the second branch. For a node id the type has
        // to be chosen before the text is typed, since it decides how the field is read.
        if (auto* id = qobject_cast<QzenWidgetNodeId*>(dialog->editors()[editor])) {
            id->typeCombo()->setCurrentIndex(idType);
            field = id->identifierEdit();
        } else if (auto* guid = qobject_cast<QzenWidgetGuid*>(dialog->editors()[editor])) {
            field = guid->lineEdit();
        }
        QVERIFY(field);
        // The field is emptied and filled by key events and not with setText, so the text passes
        // whatever mask or validator the field has, as it does for a user. Home puts the cursor at
        // the start, where typing has to begin.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClick(field, Qt::Key_Home);
        QTest::keyClicks(field, typed);
        kestrova::test::ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Method has not been called"));
        const int from = m_app->lines().size();
        dialog->callButton()->click();
        QVERIFY(!dialog->isCalling());
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(questions.asked()[0].text, QStringLiteral(
            "The method was not called because of invalid input values. Please check the log window for details."));
        QCOMPARE(logSince(from), QStringList{log});
        QCOMPARE(dialog->resultLabel()->text(), QString());
    }

    // A value put into an input editor is sent as it is, and the echoed value shown in the output
    // editor is the same, bit for bit.
    void hardValuesKeepEveryBit_data()
    {
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<int>("editor");
        QTest::addColumn<UaVariant>("echoed");
        // Maps a built-in type to its input editor in Calls.Echo. Hard values of other types have
        // no entry and get no row.
        const QMap<int, int> editorOfType{{OpcUaType_NodeId, 2}, {OpcUaType_LocalizedText, 3}, {OpcUaType_Guid, 4},
            {OpcUaType_ByteString, 5}, {OpcUaType_StatusCode, 6}, {OpcUaType_QualifiedName, 7}};
        // The echo server sends an empty locale or text as absent and reads strings as UTF-8: the
        // output editor shows what came back, bit for bit.
        QMap<QByteArray, UaVariant> echoOf;
        echoOf["LocalizedText empty"] = UaVariant(UaLocalizedText(UaString(), UaString()));
        echoOf["NodeId string not UTF-8"] = UaVariant(UaNodeId(UaString("caf\xef\xbf\xbd"), 1));
        for (const kestrova::test::HardValue& hard : kestrova::test::hardValues())
            if (editorOfType.contains(hard.value.builtInTypeId()))
                QTest::newRow(hard.name) << hard.value << editorOfType.value(hard.value.builtInTypeId())
                                         << echoOf.value(hard.name, hard.value);
    }

    // Compares bits at two places: the input editor right after the value was set, and the output
    // editor after the call. A failure at the first means that the editor changed the value, one
    // at the second that it was lost in the call or in showing it.
    void hardValuesKeepEveryBit()
    {
        QFETCH(UaVariant, value);
        QFETCH(int, editor);
        QFETCH(UaVariant, echoed);
        auto dialog = open("Calls.Echo");
        const QList<QWidget*>& e = dialog->editors();
        QCOMPARE(e.size(), 16);
        // Reads an editor of either base class. The second cast is not checked, so it is meant for
        // editors 2 to 7 and their outputs, which are of one class or the other.
        const auto valueOf = [](QWidget* w, bool* ok) {
            if (auto* inlineEditor = qobject_cast<QzenWidgetBase*>(w))
                return inlineEditor->value(ok);
            return qobject_cast<QzenEditWidgetBase*>(w)->value(ok);
        };
        if (auto* inlineEditor = qobject_cast<QzenWidgetBase*>(e[editor]))
            inlineEditor->setValue(value);
        else
            qobject_cast<QzenEditWidgetBase*>(e[editor])->setValue(value);
        bool ok = false;
        QVERIFY(kestrova::test::sameBits(valueOf(e[editor], &ok), value));
        QVERIFY(ok);
        QVERIFY(call(dialog.get()));
        QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Succeeded"));
        const UaVariant shown = valueOf(e[editor + 8], &ok);
        QVERIFY(ok);
        QVERIFY2(kestrova::test::sameBits(shown, echoed), shown.displayText().utf8Text());
    }

    // The method declares three outputs and answers two. The call counts as finished, the mismatch
    // is logged as one error, the two values go to the first two editors, and the third stays
    // empty.
    void outputCountMismatchIsLogged()
    {
        auto dialog = open("Calls.Short");
        const int from = m_app->lines().size();
        QVERIFY(call(dialog.get()));
        QCOMPARE(logSince(from, 100), QStringList{QStringLiteral(
            "The number of received output arguments (2) does not matchthe number of specified output arguments (3)")});
        QCOMPARE(lineText(dialog->editors()[0]), QStringLiteral("1"));
        QCOMPARE(lineText(dialog->editors()[1]), QStringLiteral("2"));
        QCOMPARE(lineText(dialog->editors()[2]), QString());
    }

    // An output whose description is no Argument is skipped, and the outputs after it still show
    // the values of their own places in the answer.
    void outputsAfterASkippedDescriptionKeepTheirPlaces()
    {
        // The skipped description is the middle one of three. There are two editors, and the
        // second has to show value 2 of the answer, "three", and not value 1. Counting editors
        // instead of declared places would show the wrong value.
        auto dialog = open("Calls.GapOut");
        QCOMPARE(dialog->outputArguments().size(), 2);
        const int from = m_app->lines().size();
        QVERIFY(call(dialog.get()));
        QCOMPARE(lineText(dialog->editors()[0]), QStringLiteral("1"));
        QCOMPARE(lineText(dialog->editors()[1]), QStringLiteral("three"));
        // Three values declared and three answered: no count mismatch, no type mismatch.
        QCOMPARE(logSince(from, 100), QStringList());
        QCOMPARE(logSince(from, 50), QStringList());
    }

    // An input whose description is no Argument would shift every later value to a wrong place:
    // the method is not called.
    void inputsWithASkippedDescriptionMakeNoCall()
    {
        kestrova::test::ScriptedQuestions questions;
        auto dialog = open("Calls.GapIn");
        QCOMPARE(dialog->inputArguments().size(), 2);
        QVERIFY(!dialog->callButton()->isEnabled());
        // Searched from the first log line on, because the error is logged while the dialog opens.
        // For this reason the line has to be contained in the list and not be the only one.
        QVERIFY(logSince(0, 100).contains(
            QStringLiteral("The method cannot be called: the description of input argument 1 is not valid")));
        QSignalSpy finished(dialog.get(), &QzenMethodDialog::callFinished);
        // The button is disabled and would ignore a click. Calling the slot directly checks that
        // the slot refuses as well.
        dialog->sltCall();
        QVERIFY(!dialog->isCalling());
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(finished.size(), 0);
    }

    // The size the user gave the dialog is the next dialog's size, also after its rows arrived.
    void sizeKeptForTheNextDialog()
    {
        // The inner block destroys the first dialog before the second one is built, so the size
        // has been stored by then. The second is shown before its arguments arrive, which would
        // make it grow to its rows if no size had been kept.
        QSize chosen;
        {
            auto first = open("Calls.Typed");
            first->show();
            QVERIFY(QTest::qWaitForWindowExposed(first.get()));
            // Within the offscreen screen of 800 x 600.
            first->resize(qMin(first->width() + 40, 780), qMin(first->height() + 15, 580));
            chosen = first->size();
        }
        QzenMethodDialog again(1, node("Calls"), node("Calls.Typed"), m_app.get());
        QSignalSpy ready(&again, &QzenMethodDialog::argumentsReady);
        again.show();
        QVERIFY(again.argumentsRead() || ready.wait(20000));
        QCOMPARE(again.size(), chosen);
    }

    // A BaseDataType output shows whatever type arrives, each call replacing the last value; a
    // failed call keeps what the last good one showed.
    void baseDataTypeOutputShowsEveryType()
    {
        // The input picks the answer: 0 to 4 give a number, a text, a boolean, a text of another
        // kind and bytes, and 9 is refused with BadOutOfRange. One editor has to show them in
        // turn, so a value left from the round before would be noticed.
        auto dialog = open("Calls.AnyOutput");
        QCOMPARE(dialog->editors().size(), 2);
        auto* which = qobject_cast<QLineEdit*>(dialog->editors()[0]);
        QVERIFY(which);
        const char* shown[] = {"1.5", "text", "true", "hello", "01 FF"};
        for (int i = 0; i < 5; ++i) {
            which->setText(QString::number(i));
            QVERIFY(call(dialog.get()));
            QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Succeeded"));
            QVERIFY2(lineText(dialog->editors()[1]).contains(QLatin1String(shown[i])),
                qPrintable(QStringLiteral("%1: '%2'").arg(i).arg(lineText(dialog->editors()[1]))));
        }
        // The text of the last good answer, the bytes. After the refused call the editor has to
        // show it unchanged, while the result label already tells of the failure.
        const QString last = lineText(dialog->editors()[1]);
        which->setText(QStringLiteral("9"));
        QVERIFY(call(dialog.get()));
        QVERIFY(dialog->resultLabel()->text().startsWith(QStringLiteral("Failed with error 'BadOutOfRange")));
        QCOMPARE(lineText(dialog->editors()[1]), last);
    }

    // An output whose editor is typed shows a value of another type as text, or clears the editor,
    // and logs it; the previous call's value never stays on show.
    void mismatchedOutputTypeReplacesThePreviousValue()
    {
        // Input 0 asks for values of the declared types, input 1 for a number, a text and a
        // fraction in their place. Editor 0 is the input, so output argument 0 of the log is
        // editor 1, output 1 the check box and output 2 the date.
        auto dialog = open("Calls.MixedOutput");
        QCOMPARE(dialog->editors().size(), 4);
        auto* which = qobject_cast<QLineEdit*>(dialog->editors()[0]);
        auto* flag = qobject_cast<QCheckBox*>(dialog->editors()[2]);
        auto* when = qobject_cast<QDateTimeEdit*>(dialog->editors()[3]);
        QVERIFY(which && flag && when);
        which->setText(QStringLiteral("0"));
        QVERIFY(call(dialog.get()));
        QCOMPARE(lineText(dialog->editors()[1]), QStringLiteral("ok"));
        QCOMPARE(flag->checkState(), Qt::Checked);
        QCOMPARE(when->dateTime().date(), QDate(2024, 5, 1));

        const int from = m_app->lines().size();
        which->setText(QStringLiteral("1"));
        QVERIFY(call(dialog.get()));
        QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Succeeded"));
        QCOMPARE(lineText(dialog->editors()[1]), QStringLiteral("7"));
        // The third state means that no boolean is known. Unchecked would look like a received
        // false.
        QCOMPARE(flag->checkState(), Qt::PartiallyChecked);
        QVERIFY(when->dateTime().date() != QDate(2024, 5, 1));
        // Each mismatch has to be logged with the argument's number and the value that came, so a
        // value that its editor cannot show, like "no" or 2.5, can still be found in the log.
        const QString warnings = logSince(from).join(QLatin1Char('\n'));
        QVERIFY2(warnings.contains(QLatin1String("Output argument 0")) && warnings.contains(QLatin1String("7")),
                 qPrintable(warnings));
        QVERIFY2(warnings.contains(QLatin1String("Output argument 1")) && warnings.contains(QLatin1String("no")),
                 qPrintable(warnings));
        QVERIFY2(warnings.contains(QLatin1String("Output argument 2")) && warnings.contains(QLatin1String("2.5")),
                 qPrintable(warnings));

        // Back to matching types: the check box has to leave its third state and the date has to
        // return.
        which->setText(QStringLiteral("0"));
        QVERIFY(call(dialog.get()));
        QCOMPARE(flag->checkState(), Qt::Checked);
        QCOMPARE(when->dateTime().date(), QDate(2024, 5, 1));
    }

    // A hostile server answers 100,000 outputs to a method declaring one: the count is logged and
    // only the declared output is shown.
    void surplusOutputsAreLoggedAndDropped()
    {
        // The editors are made from the declared outputs and not from the answer. There is one
        // before and after the call, and it shows the first of the values received.
        QzenMethodDialog dialog(1, node("Hostile"), node("Hostile.Calls.Many"), m_app.get());
        QSignalSpy ready(&dialog, &QzenMethodDialog::argumentsReady);
        QVERIFY(dialog.argumentsRead() || ready.wait(20000));
        const int from = m_app->lines().size();
        QVERIFY(call(&dialog));
        QCOMPARE(logSince(from, 100), QStringList{QStringLiteral(
            "The number of received output arguments (100000) does not matchthe number of specified output arguments (1)")});
        QCOMPARE(dialog.editors().size(), 1);
        QCOMPARE(lineText(dialog.editors()[0]), QStringLiteral("0"));
    }

    // The grid starts with the first section that has something in it. Without inputs the outputs
    // begin in row 1, and without any arguments the result does. The single log line that opening
    // leaves tells which case it is.
    void sectionsOfMethodsWithoutInputs()
    {
        const struct {
            const char* method;
            const char* row1;
            const char* info;
            int editors;
        } cases[] = {
            {"Calls.NoArgs", "<b>Result</b>", "The method has no arguments", 0},
            {"Calls.OnlyOutputs", "<b>Output Arguments</b>", "The method has only output arguments", 2},
        };
        for (const auto& c : cases) {
            // Taken in each round before opening, so the comparison covers only this dialog and
            // proves that nothing else was logged.
            const int from = m_app->lines().size();
            auto dialog = open(c.method);
            QCOMPARE(gridText(dialog.get(), 1, 0), QLatin1String(c.row1));
            QCOMPARE(dialog->editors().size(), c.editors);
            QCOMPARE(logSince(from), QStringList{QLatin1String(c.info)});
            QVERIFY(call(dialog.get()));
            QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Succeeded"));
        }
        auto dialog = open("Calls.OnlyOutputs");
        QVERIFY(call(dialog.get()));
        QCOMPARE(lineText(dialog->editors()[0]), QStringLiteral("42"));
        QCOMPARE(lineText(dialog->editors()[1]), QStringLiteral("forty-two"));
    }

    // Call again (the button's slot, as a key press would) while the first call runs: no second
    // call; the next call after the result is the second one.
    void callAgainWhileCalling()
    {
        // After the first click the event loop does not run until finished.wait, so the first
        // result cannot be delivered earlier and both further attempts certainly meet a running
        // call. One goes to the slot, past the disabled button, and the other to the button.
        auto dialog = open("Calls.OnlyOutputs");
        const int from = m_app->lines().size();
        QSignalSpy finished(dialog.get(), &QzenMethodDialog::callFinished);
        dialog->callButton()->click();
        QVERIFY(dialog->isCalling());
        dialog->sltCall();
        dialog->callButton()->click();
        QVERIFY(finished.wait(20000));
        QVERIFY(call(dialog.get()));
        // This spy lives through both calls, while call() uses one of its own. A third signal or a
        // third log line would mean that one of the attempts in between got through.
        QCOMPARE(finished.count(), 2);
        QCOMPARE(logSince(from), (QStringList{QStringLiteral("Call succeeded"), QStringLiteral("Call succeeded")}));
        QCOMPARE(lineText(dialog->editors()[0]), QStringLiteral("42"));
    }

    // A call held past its time-out: the time-out is shown, Call is offered again; the late answer,
    // arriving before the next call's, changes nothing shown or logged; the next call works.
    void lateCallAnswerChangesNothing()
    {
        // Works with a server that is paused and not stopped: the request is sent and stays
        // unanswered until the server resumes, so its answer really does arrive late.
        auto dialog = open("Calls.OnlyOutputs");
        const QMap<QString, QVariant> settings = m_app->m_settings;
        // A failing check returns from the case at once. The guard then resumes the server and
        // puts the settings back, so the cases that follow are not held up. On the normal way
        // resume is called twice.
        const auto restore = qScopeGuard([this, settings] {
            m_server->resume();
            m_app->m_settings = settings;
        });
        // In milliseconds. 1 s is well below the 20 s that call() waits, so the time-out is
        // reported to the dialog long before the helper gives up.
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        const int from = m_app->lines().size();
        m_server->pause();
        QVERIFY(call(dialog.get()));
        QVERIFY(dialog->callButton()->isEnabled());
        const QString timedOut = dialog->resultLabel()->text();
        QVERIFY2(timedOut.startsWith(QLatin1String("Failed with error")), qPrintable(timedOut));
        QCOMPARE(lineText(dialog->editors()[0]), QString());
        m_server->resume();
        m_app->m_settings = settings;
        QVERIFY(call(dialog.get()));
        QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Succeeded"));
        QCOMPARE(lineText(dialog->editors()[0]), QStringLiteral("42"));
        const QStringList lines = logSince(from);
        // One line for the time-out and one for the second call. The server answers the held
        // request as well, and a line for that would make three.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QLatin1String("Call failed with status")), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("Call succeeded"));
    }

    // A call held past its time-out with the user's inputs typed: the inputs stay as typed, unmarked,
    // and Call sends them again once the server answers.
    void timedOutCallKeepsTheTypedInputs()
    {
        // Inputs of different form, one negative and one zero, so that a field rewritten or reset
        // by the failure would differ from what was typed.
        auto dialog = open("Calls.Reject");
        const QList<QWidget*>& e = dialog->editors();
        const QStringList typed{QStringLiteral("7"), QStringLiteral("-12"), QStringLiteral("0")};
        for (int i = 0; i < 3; ++i)
            qobject_cast<QLineEdit*>(e[i])->setText(typed[i]);
        const QMap<QString, QVariant> settings = m_app->m_settings;
        const auto restore = qScopeGuard([this, settings] {
            m_server->resume();
            m_app->m_settings = settings;
        });
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        m_server->pause();
        QVERIFY(call(dialog.get()));
        QVERIFY2(dialog->resultLabel()->text().startsWith(QLatin1String("Failed with error")),
            qPrintable(dialog->resultLabel()->text()));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(lineText(e[i]), typed[i]);
            // A time-out brings no results for single arguments, so none may be marked.
            QCOMPARE(e[i]->styleSheet(), QString());
        }
        QVERIFY(dialog->callButton()->isEnabled());
        m_server->resume();
        m_app->m_settings = settings;
        QVERIFY(call(dialog.get()));
        // The mark on argument 1 comes from the server's refusal, which shows that the second
        // attempt reached it with the inputs that had been kept.
        QCOMPARE(e[1]->styleSheet(), QStringLiteral("border: 2px solid red"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(lineText(e[i]), typed[i]);
    }

    // The dialog's server removed while a read or a call waits for it: the dialog closes within the
    // call time-out, the late answers go nowhere, and the plug-in opens the next dialog.
    // The server goes, and with it the application's share of its type cache, while the server
    // holds the read of the dialog's arguments longer than the dialog's bounded drain: the read
    // goes on to read the argument types ahead on the type cache it holds, never on the one freed
    // (shows under valgrind or a sanitizer).
    void argumentsReadPastTheServerUseTheirOwnTypeCache()
    {
        const QMap<QString, QVariant> settings = m_app->m_settings;
        // A cache that has read nothing makes the dialog fetch the argument types as well. With
        // the suite's own cache they might be known already, and the read would not use the cache
        // after the server has gone.
        NewTypeCache types(m_app.get(), m_session.get());
        const auto restore = qScopeGuard([this, settings] {
            m_server->resume();
            m_app->m_settings = settings;
        });
        // The read keeps the call time-out it was posted with; the drain waits 1 s.
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        m_server->pause();
        // Counts service calls made off the GUI thread. When the number rises, the worker has
        // started its request, and only from then on is the read held by the paused server.
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        // Built directly, because open() would wait 20 s for arguments that cannot come from a
        // paused server.
        auto dialog = std::make_unique<QzenMethodDialog>(1, node("Calls"), node("Calls.Typed"), m_app.get());
        // The read is on its way to the paused server.
        QVERIFY(QTest::qWaitFor(
            [callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        // False means that the drain ran out of time with the read still under way, which is the
        // state this case needs before the cache is given up.
        QVERIFY(!dialog->worker().drain(1));
        // Drops the application's share. From here on the cache lives only through the share that
        // the running read holds.
        m_app->m_types.reset();
        m_server->resume();
        // Waits for the held read to end after the server has resumed. The dialog must not take
        // over its result, so argumentsRead stays false.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->worker().pending() == 0, 60000);
        QVERIFY(!dialog->argumentsRead());
    }

    void serverRemovedWhileTheDialogWaits_data()
    {
        QTest::addColumn<bool>("calling");
        QTest::newRow("names being read") << false;
        QTest::newRow("call running") << true;
    }

    void serverRemovedWhileTheDialogWaits()
    {
        // Both rows remove the server while a request hangs. For the names the server is paused
        // before the dialog opens. For the call it is paused inside the answer, after the
        // arguments have been read, since otherwise there would be no call to make.
        QFETCH(bool, calling);
        kestrova::test::ScriptedQuestions questions;
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        m_plugin->currentNodeChanged(1, node("Calls.OnlyOutputs"), OpcUa_NodeClass_Method, node("Calls"));
        // Neither Accepted nor Rejected, so an answer that was not reached fails the comparison.
        int result = -1;
        int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        // The held call (the names' read, or the method call) is on its way when the server goes.
        bool held = false;
        // Runs while trigger() is held by the modal dialog, so the server can be removed with the
        // dialog still open. The result is read straight after serverRemoved and shows that the
        // dialog was closed by that call.
        questions.answerDialog([&](QDialog* dialog) {
            auto* methodDialog = m_plugin->dialog();
            if (calling) {
                QSignalSpy ready(methodDialog, &QzenMethodDialog::argumentsReady);
                if (!methodDialog->argumentsRead())
                    ready.wait(20000);
                // Taken again here, because reading the names and the arguments has raised the
                // count since the start. With the old number the wait below would end before the
                // method call was sent.
                callsBefore = kestrova::test::serviceCallsOffGuiThread();
                m_server->pause();
                methodDialog->callButton()->click();
            }
            held = QTest::qWaitFor([&callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; },
                30000);
            m_plugin->serverRemoved(1);
            result = dialog->result();
            return result;
        });
        if (!calling)
            m_server->pause();
        m_plugin->callAction()->trigger();
        m_server->resume();
        m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
        QCOMPARE(questions.pending(), 0);
        QVERIFY(held);
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(!m_plugin->dialog());
        // Whatever was still under way ends without the dialog; the next one works.
        auto dialog = open("Calls.OnlyOutputs");
        QVERIFY(call(dialog.get()));
        QCOMPARE(lineText(dialog->editors()[0]), QStringLiteral("42"));
    }

    // Tells the plug-in about selected nodes and reconnects, and checks the action and the ids it
    // would use. Selecting an object hides the action but keeps the last method's ids.
    void actionFollowsMethodNodes()
    {
        m_plugin->currentNodeChanged(1, node("Calls.Typed"), OpcUa_NodeClass_Method, node("Calls"));
        QVERIFY(m_plugin->callAction()->isVisible());
        m_plugin->currentNodeChanged(1, node("Calls"), OpcUa_NodeClass_Object, UaNodeId());
        QVERIFY(!m_plugin->callAction()->isVisible());
        QCOMPARE(m_plugin->methodId(), node("Calls.Typed"));
        QCOMPARE(m_plugin->objectId(), node("Calls"));

        // A namespace that moves takes the ids along; one that disappears hides the action.
        m_plugin->currentNodeChanged(1, node("Calls.Typed"), OpcUa_NodeClass_Method, node("Calls"));
        // Maps old namespace indices to new ones. If the test namespace is 2, the map says 2 to 3,
        // and both the method and the object id have to move to 3 with their names unchanged.
        NamespaceMap moved;
        moved.insert(m_ns, OpcUa_UInt16(m_ns + 1));
        m_plugin->sessionStatusChanged(1, QzenConnectionStatus(2), moved);
        QCOMPARE(m_plugin->methodId(), UaNodeId(UaString("Calls.Typed"), OpcUa_UInt16(m_ns + 1)));
        QVERIFY(m_plugin->callAction()->isVisible());
        // Another server's reconnect, whose map lacks the namespace, changes nothing.
        NamespaceMap elsewhere;
        elsewhere.insert(OpcUa_UInt16(m_ns + 7), m_ns);
        m_plugin->sessionStatusChanged(2, QzenConnectionStatus(2), elsewhere);
        QCOMPARE(m_plugin->methodId(), UaNodeId(UaString("Calls.Typed"), OpcUa_UInt16(m_ns + 1)));
        QCOMPARE(m_plugin->objectId(), UaNodeId(UaString("Calls"), OpcUa_UInt16(m_ns + 1)));
        QVERIFY(m_plugin->callAction()->isVisible());
        NamespaceMap back;
        back.insert(OpcUa_UInt16(m_ns + 1), m_ns);
        m_plugin->sessionStatusChanged(1, QzenConnectionStatus(2), back);
        QCOMPARE(m_plugin->methodId(), node("Calls.Typed"));
        // The map has no entry for the namespace of the ids, which means that the server no longer
        // has it. The method cannot be reached any more, so the action is hidden.
        NamespaceMap lost;
        lost.insert(OpcUa_UInt16(m_ns + 5), m_ns);
        m_plugin->sessionStatusChanged(1, QzenConnectionStatus(2), lost);
        QVERIFY(!m_plugin->callAction()->isVisible());
    }

    // The names read for an open dialog are logged for its server, even when the selection moved
    // to a method of another server meanwhile.
    void namesLoggedForTheDialogsServer()
    {
        // The selection moves to server 7 from inside the answer, while the names are still being
        // read for the dialog of server 1. The log line has to carry the id from the time the
        // dialog was opened.
        kestrova::test::ScriptedQuestions questions;
        // No object above the method: its DisplayName cannot be read, which is logged.
        m_plugin->currentNodeChanged(1, node("Calls.Typed"), OpcUa_NodeClass_Method, UaNodeId());
        bool titled = false;
        questions.answerDialog([&](QDialog*) {
            QSignalSpy names(m_plugin, &QzenMethodPlugin::dialogTitled);
            m_plugin->currentNodeChanged(7, node("Calls.Typed"), OpcUa_NodeClass_Method, node("Calls"));
            titled = names.wait(20000);
            return QDialog::Rejected;
        });
        const int from = m_app->lines().size();
        m_plugin->callAction()->trigger();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(titled);
        int logged = 0;
        const auto lines = m_app->lines();
        for (int i = from; i < lines.size(); ++i) {
            if (!lines[i].text.startsWith(QLatin1String("Read property DisplayName")))
                continue;
            ++logged;
            QCOMPARE(lines[i].projectServerId, 1);
        }
        // One line for the object without an id. The method's own name can be read and logs
        // nothing, and the count also keeps the loop above from passing with no line at all.
        QCOMPARE(logged, 1);
    }

    // A server that does not answer the names' read: the failure is logged, the dialog opens
    // without a title; without a session nothing opens.
    void refusedNamesReadIsLogged()
    {
        // The read ends by its time-out of 1 s. dialogTitled is sent in this case too, so waiting
        // for it works, and the title is then checked for not having the form "Call ... on ...".
        kestrova::test::ScriptedQuestions questions;
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        m_plugin->currentNodeChanged(1, node("Calls.Typed"), OpcUa_NodeClass_Method, node("Calls"));
        bool titled = false;
        QString title = QStringLiteral("unset");
        questions.answerDialog([&](QDialog* dialog) {
            QSignalSpy names(m_plugin, &QzenMethodPlugin::dialogTitled);
            titled = names.wait(30000);
            title = dialog->windowTitle();
            return QDialog::Rejected;
        });
        const int from = m_app->lines().size();
        m_server->pause();
        m_plugin->callAction()->trigger();
        m_server->resume();
        m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
        QCOMPARE(questions.pending(), 0);
        QVERIFY(titled);
        QVERIFY2(!title.startsWith(QLatin1String("Call ")), qPrintable(title));
        const QStringList errors = logSince(from, 100);
        // Filtered, because the dialog's own read meets the same paused server and may log errors
        // of its own. The names' read has to add exactly one line with an eight-digit status.
        QVERIFY2(errors.filter(QRegularExpression(QStringLiteral("^Read failed with status 0x[0-9a-f]{8}$"))).size() == 1,
            qPrintable(errors.join(QLatin1Char('\n'))));

        // Server 7 has no session. No answer is queued, so the number of questions asked, still 1,
        // shows that no dialog was opened.
        m_plugin->currentNodeChanged(7, node("Calls.Typed"), OpcUa_NodeClass_Method, node("Calls"));
        m_plugin->callAction()->trigger();
        QCOMPARE(questions.asked().size(), 1);
    }

    // "Call..." again, on another method, while the first dialog waits for its names (the server
    // paused): no second dialog, and the names that come are the first method's.
    void callAgainWhileTheNamesWait()
    {
        // The second trigger comes from inside the first dialog's answer, with another method
        // selected. The spy is made before the server resumes, so the signal for the names cannot
        // be missed.
        kestrova::test::ScriptedQuestions questions;
        m_plugin->currentNodeChanged(1, node("Calls.Typed"), OpcUa_NodeClass_Method, node("Calls"));
        QString title;
        questions.answerDialog([&](QDialog* dialog) {
            m_plugin->currentNodeChanged(1, node("Calls.NoArgs"), OpcUa_NodeClass_Method, node("Calls"));
            m_plugin->callAction()->trigger();
            QSignalSpy titled(m_plugin, &QzenMethodPlugin::dialogTitled);
            m_server->resume();
            if (titled.wait(20000))
                title = dialog->windowTitle();
            return QDialog::Rejected;
        });
        // Resumes the server for the cases after this one even if the answer, which normally does
        // it, was not reached.
        const auto resume = qScopeGuard([this] { m_server->resume(); });
        m_server->pause();
        m_plugin->callAction()->trigger();
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(title, QStringLiteral("Call Typed on Calls"));
    }

    // Covers a method with and one without a description. The title is put together from the
    // display names of the method and the object, and without a description the label is hidden
    // and not merely empty.
    void pluginOpensTheDialogWithTitle()
    {
        kestrova::test::ScriptedQuestions questions;
        const struct {
            const char* method;
            const char* title;
            const char* description;
        } cases[] = {
            {"Calls.Typed", "Call Typed on Calls", "Adds numbers and echoes the rest"},
            {"Calls.NoDescription", "Call NoDescription on Calls", nullptr},
        };
        for (const auto& c : cases) {
            m_plugin->currentNodeChanged(1, node(c.method), OpcUa_NodeClass_Method, node("Calls"));
            QString title;
            bool descriptionShown = false;
            QString description;
            questions.answerDialog([&](QDialog* dialog) {
                QSignalSpy titled(m_plugin, &QzenMethodPlugin::dialogTitled);
                // Title and description come with the names, after the dialog is already open, so
                // they are read only once the signal has arrived.
                if (titled.wait(20000)) {
                    title = dialog->windowTitle();
                    descriptionShown = m_plugin->dialog()->descriptionLabel()->isVisibleTo(dialog);
                    description = m_plugin->dialog()->descriptionLabel()->text();
                }
                return QDialog::Accepted;
            });
            const int from = m_app->lines().size();
            m_plugin->callAction()->trigger();
            QCOMPARE(questions.pending(), 0);
            QCOMPARE(title, QLatin1String(c.title));
            QCOMPARE(descriptionShown, c.description != nullptr);
            if (c.description)
                QCOMPARE(description, QLatin1String(c.description));
            // Typed's List argument has no ArrayDimensions: its notice comes when the arguments are
            // read before the dialog closes, which races the title here.
            QStringList errors = logSince(from, 100);
            errors.removeAll(QStringLiteral("ArrayDimensions of input argument 6 not specified"));
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
            QVERIFY(!m_plugin->dialog());
        }
    }

    // Other plug-ins open the dialog through the plug-in's method call service: with the title and
    // description they give, one at a time, only for a server with a session.
    void serviceOpensTheDialogForOtherPlugins()
    {
        // The cast goes through Qt's interface mechanism, as another plug-in would do it, without
        // knowing the plug-in's class.
        auto* service = qobject_cast<QzenMethodCallInterface*>(m_plugin);
        QVERIFY(service);
        kestrova::test::ScriptedQuestions questions;
        QString title, description;
        // Starts as true so that the check below fails if the answer was not reached. The call
        // from inside the answer has to return false because a dialog is already open.
        bool second = true;
        QWidget parent;
        questions.answerDialog([&](QDialog* dialog) {
            title = dialog->windowTitle();
            description = m_plugin->dialog() ? m_plugin->dialog()->descriptionLabel()->text() : QString();
            second = service->openMethodCall(1, node("Calls"), node("Calls.Typed"), QString(), QString(), nullptr);
            return int(QDialog::Rejected);
        });
        // Returns true although the dialog was rejected: the value says that the dialog was
        // opened, not how it ended. The call comes back after the dialog has closed, and the
        // parent then has no dialog left among its children.
        QVERIFY(service->openMethodCall(
            1, node("Calls"), node("Calls.Typed"), QStringLiteral("Call it"), QStringLiteral("Described"), &parent));
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(title, QStringLiteral("Call it"));
        QCOMPARE(description, QStringLiteral("Described"));
        QVERIFY(!second);
        QVERIFY(!m_plugin->dialog());
        QVERIFY(parent.findChildren<QDialog*>().isEmpty());
        QVERIFY(!service->openMethodCall(7, node("Calls"), node("Calls.Typed"), QString(), QString(), nullptr));
        QCOMPARE(questions.asked().size(), 1);
    }

    // The main window hands its plug-ins the loaded plug-in that offers the service.
    void mainWindowFindsTheService()
    {
        // The window loads its plug-ins itself, so the service found here belongs to the imported
        // plug-in and not to m_plugin. The interface is no QObject, hence the dynamic_cast to the
        // plug-in's class.
        QzenKestrova window;
        auto* service = window.pluginService<QzenMethodCallInterface>();
        QVERIFY(service);
        QVERIFY(dynamic_cast<QzenMethodPlugin*>(service));
    }
};

// The test class is declared in this source file, so its moc output has to be included here, after
// the class.
KESTROVA_GUI_TEST_MAIN(MethodTest)
#include "method_test.moc"
