// What the user sets in a window or dialog survives the exit: each row changes one setting the way
// the user does, ends the application the way main ends it (close, shutDown, delete), starts it
// again over the same settings file and reads the setting back where the user meets it.
#include "guitest.h"
#include "mainwindowsetup.h"
#include "scriptedquestions.h"
#include "testserver.h"

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "project/qzensettingsmodel.h"
#include "shell/qzencustomnodeiddialog.h"
#include "shell/qzenkestrova.h"
#include "shell/qzenupdatedialog.h"

#include <app/qzencertificatedialog.h>
#include <app/qzengdsconfiguration.h>
#include <app/qzenpassworddlg.h>
#include <app/qzenpkistoremanager.h>
#include <app/qzenplugininterface.h>
#include <app/qzenusersettings.h>
#include <app/qzenworker.h>
#include <uawidgets/qzendiscoverymodel.h>
#include <uawidgets/qzendiscoverysetting.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenendpointsettingswidget.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QRegularExpression>
#include <QDialog>
#include <QDockWidget>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <functional>
#include <memory>

#include <qzenaddserverdialogs.h>
#include <qzenuaserverswidget.h>

#include <app/kestrovabuiltinplugins.h>
#include "testpaths.h"

using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

namespace {

// The scripted seam that also notes the folder each file question starts in.
class Questions : public ScriptedQuestions
{
public:
    // The base class still gives the scripted answer. This override only notes the start folder
    // first, so a row can read a remembered folder by cancelling the question.
    QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
        QString* selectedFilter) override
    {
        lastDir = dir;
        return ScriptedQuestions::openFileName(parent, caption, dir, filter, selectedFilter);
    }
    // The default arguments repeat what callers of the seam may leave out. Save questions write to
    // the same lastDir as open questions, so whichever file question came last decides its value.
    QString saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
        QString* selectedFilter, QFileDialog::Options options = {}, const QString& defaultSuffix = QString(),
        SuffixRule rule = SuffixWhenNone) override
    {
        lastDir = dir;
        return ScriptedQuestions::saveFileName(parent, caption, dir, filter, selectedFilter, options, defaultSuffix,
            rule);
    }
    // Empty until a file question is asked, then overwritten by the next one. The value can be a
    // whole file path as well as a folder, because it is whatever the application passes as the
    // start of the question.
    QString lastDir;
};

// A size the user chooses for a shown dialog: smaller where its layout allows, else a little larger.
QSize chosenSize(const QWidget* dialog)
{
    // Shown at 400 x 300 with a minimum of 300 x 280, the result is 360 x 280: the width drops by
    // 40, the height stops at the minimum. With a minimum of 400 x 300 nothing can shrink, so the
    // result is 420 x 310. Either way it differs from the shown size, which the restart test needs
    // to tell a stored size from the default one.
    const QSize shown = dialog->size();
    // A widget without a layout has an invalid minimumSizeHint of -1 x -1. Taking the larger of it
    // and minimumSize in each direction keeps the limit usable in that case too.
    const QSize minimum = dialog->minimumSizeHint().expandedTo(dialog->minimumSize());
    QSize wanted(qMax(minimum.width(), shown.width() - 40), qMax(minimum.height(), shown.height() - 30));
    if (wanted == shown)
        wanted += QSize(20, 10);
    return wanted;
}

// The dialog as exec() shows it: the size it opens at, or the size the user then gives it.
QVariant openedSize(QDialog* dialog)
{
    // The size is read after show(), because a widget that was never shown may not have its final
    // layout size yet.
    dialog->show();
    return dialog->size();
}

// Returns the size the dialog really has after resize(), not the size asked for, since Qt holds a
// resize within the widget's minimum and maximum. The value can then be compared exactly with
// openedSize after the restart.
QVariant resized(QDialog* dialog)
{
    dialog->show();
    dialog->resize(chosenSize(dialog));
    return dialog->size();
}

using DialogStep = std::function<QVariant(QDialog*)>;

// Answers the next dialog whose title or class contains `title` with `step`, then Rejected (or
// Accepted when `accept`); the step's result is kept in *result.
void answer(Questions& questions, const QString& title, DialogStep step, std::shared_ptr<QVariant> result,
    bool accept = false)
{
    // Only queues the answer. The dialog opens later, when the caller runs its command, so step
    // and result are captured by value and the result lives in a shared pointer. If no such dialog
    // opens, *result stays an invalid QVariant, which the test reports as nothing changed.
    questions.answerDialog(
        [step, result, accept](QDialog* dialog) {
            *result = step(dialog);
            // Rejected is the default because sizes and remembered folders have to survive a
            // cancelled dialog too. Rows whose value is taken over on confirmation pass accept.
            return int(accept ? QDialog::Accepted : QDialog::Rejected);
        },
        title);
}

// Adds a project server that has nothing but a display name, for rows that need a server in the
// project but no connection.
QzenProjectNodeServer* addOfflineServer(QzenKestrova& window)
{
    QzenDiscoverySetting setting;
    setting.displayName = QStringLiteral("Offline");
    QzenProjectNodeServer* server = window.projectModel()->addServer(setting);
    // Selected in the project tree because the commands run afterwards take no server argument and
    // have to go by the current one.
    window.projectView()->setCurrentIndex(window.projectModel()->nodeIndex(server));
    return server;
}

// The view is expected in the first tab, as it is in a freshly started window. The result is null
// if there is no tab or the first one is not a table view, and callers use it without testing.
QTableView* daDocument(QzenKestrova& window)
{
    return qobject_cast<QTableView*>(window.documentTabWidget()->widget(0));
}

// Searches all descendants for the exact text, so a trailing "..." or a mnemonic ampersand has to
// be part of `text`. The first match wins, and null means there is none.
QAction* actionNamed(QWidget* widget, const QString& text)
{
    for (QAction* action : widget->findChildren<QAction*>())
        if (action->text() == text)
            return action;
    return nullptr;
}

// One setting of one window: `change` sets it as the user does and returns the value set; `read`
// returns what the window shows of it. `prepare` runs before the first start (settings the row needs).
struct Row
{
    using Step = std::function<QVariant(QzenKestrova&, Questions&)>;
    // Only the two names are kept as bare pointers, so they must outlive the row. The callers pass
    // string literals, also where the pointer comes out of a loop variable or a local array.
    Row(const char* w, const char* s, Step c, Step r, std::function<void()> p = {})
        : window(w), setting(s), change(std::move(c)), read(std::move(r)), prepare(std::move(p))
    {
    }
    const char* window;
    const char* setting;
    // Returns an invalid QVariant when a control or command was not found. The test then fails at
    // its check that something changed, instead of comparing two empty values.
    Step change;
    // Runs twice: before `change` in the first start, to learn the old value, and alone in the
    // second start. It has to return the same kind of value as `change`, since the two are
    // compared directly.
    Step read;
    // Empty for rows without such a need. It must not run before the second start, where it would
    // wipe the very setting under test.
    std::function<void()> prepare;
};

// A dialog the window opens through the question seam: its geometry.
// `before` readies the window for the command (its own questions answered there).
Row dialogGeometry(const char* window, const QString& title, std::function<void(QzenKestrova&, Questions&)> open,
    std::function<void(QzenKestrova&, Questions&)> before = {})
{
    // Builds both steps of the row from one opening sequence, so change and read differ only in
    // what they do with the dialog. In the first start the sequence runs twice in the same window:
    // a `before` that adds an offline server therefore adds two.
    const auto run = [title, open, before](DialogStep step) {
        return [title, open, before, step](QzenKestrova& w, Questions& q) {
            // Runs before the dialog's own answer is queued, so the questions it raises are
            // answered by the entries it queues itself.
            if (before)
                before(w, q);
            const auto result = std::make_shared<QVariant>();
            answer(q, title, step, result);
            open(w, q);
            return *result;
        };
    };
    // The dialog is rejected in both steps, so the row also checks that a size is kept when the
    // user cancels.
    return {window, "geometry", run(resized), run(openedSize), {}};
}

// A dialog the test builds as the application does (no command of the window opens it).
template <class Dialog>
Row builtDialogGeometry(const char* window, std::function<std::unique_ptr<Dialog>(QzenKestrova&)> make)
{
    // No question is involved here: the dialog is built, shown by the step and never run through
    // exec(). The factory gets the window because some dialogs need it as an argument.
    const auto run = [make](DialogStep step) {
        return [make, step](QzenKestrova& w, Questions&) {
            std::unique_ptr<Dialog> dialog = make(w);
            const QVariant result = step(dialog.get());
            // Leaving exec() hides a dialog before it is destroyed, so the same order is kept
            // here.
            dialog->hide();
            return result;
        };
    };
    return {window, "geometry", run(resized), run(openedSize), {}};
}

// Used as the row's `prepare`: without the two keys the window starts as if the question had not
// been answered, and the old value cannot already equal the one the row sets. The keys carry the
// prefix "Configuration/" in the file, while the settings model is asked for them without it.
void forgetUpdateAnswer()
{
    QzenUserSettings::resetShared();
    QzenSettings settings;
    settings.remove(QStringLiteral("Configuration/AutomaticUpdate.CheckForUpdates"));
    settings.remove(QStringLiteral("Configuration/AutomaticUpdate.UpdateInterval"));
    // The removal has to be in the file at this point, because start() drops the shared settings
    // and reads the file again.
    QVERIFY(settings.sync());
}

// The Add Server dialog filled in with a server nobody listens on and accepted, after `edit`.
QVariant addServer(QzenKestrova& w, Questions& q, std::function<QVariant(QDialog*)> edit)
{
    // `edit` runs last, after name and URL are filled in, so it can replace them and sees the
    // dialog already shown. Its result is what the row expects to find after the restart.
    const auto result = std::make_shared<QVariant>();
    q.answerDialog(
        [edit, result](QDialog* dialog) {
            // Shown first because an edit may read or change the dialog's real size.
            dialog->show();
            dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_Name"))->setText(QStringLiteral("Nobody"));
            dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_EndpointUrl"))
                ->setText(QStringLiteral("opc.tcp://127.0.0.1:%1/none").arg(TestServer::freePort()));
            *result = edit(dialog);
            // Accepted, unlike the reading side: the server is really added to the project, which
            // leaves the project modified, and end() answers the question that follows from that.
            return int(QDialog::Accepted);
        },
        QStringLiteral("Add Server"));
    w.sltServerAdd();
    return *result;
}

// Opens the same dialog but rejects it, so reading adds no server. That matters in the first
// start, where the read comes before the change.
QVariant readAddServer(QzenKestrova& w, Questions& q, DialogStep step)
{
    const auto result = std::make_shared<QVariant>();
    answer(q, QStringLiteral("Add Server"), step, result);
    w.sltServerAdd();
    return *result;
}

// A node of an offline server in the data access view, selected.
void addDaItem(QzenKestrova& w, Questions& q)
{
    // The server is added and selected first, since the custom node belongs to a server. Entering
    // a node id by hand avoids having to browse an address space, which an unconnected server
    // could not provide.
    addOfflineServer(w);
    q.answerDialog(
        [](QDialog* dialog) {
            // The cast is unchecked and relies on the title filter below to let only the custom
            // node dialog through.
            static_cast<QzenCustomNodeIdDialog*>(dialog)->setNodeId(UaNodeId(2258, 0));
            return int(QDialog::Accepted);
        },
        QStringLiteral("Add Custom Node"));
    actionNamed(daDocument(w), QStringLiteral("Add custom node..."))->trigger();
    // The row may appear a little after the dialog is accepted, so the check is repeated while
    // events are processed. Row 0 is selected afterwards because the item commands work on the
    // selection.
    QTRY_VERIFY(daDocument(w)->model()->rowCount() > 0);
    daDocument(w)->selectRow(0);
}

// Exact text match, first hit, null if none. It sees only QPushButton; tool buttons are looked up
// by their tool tip in toolNamed.
QPushButton* buttonNamed(QWidget* widget, const QString& text)
{
    for (QPushButton* button : widget->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// A new document of the type, opened through Add Document.
void addDocument(QzenKestrova& w, Questions& q, const QString& type)
{
    // The dialog is accepted and its result thrown away, as the caller wants the document and not
    // a value. Callers take the tab that is current afterwards as the new document, so nothing may
    // change the tab in between.
    answer(
        q, QStringLiteral("QzenDocumentDialog"),
        [type](QDialog* dialog) {
            auto* types = dialog->findChild<QComboBox*>();
            types->setCurrentIndex(types->findText(type));
            return QVariant();
        },
        std::make_shared<QVariant>(), true);
    w.sltDocumentAdd();
}

// A new PubSub configuration view, its "Load configuration" tool pressed and the file question
// answered with `file` (none: cancelled).
void loadPubSubConfiguration(QzenKestrova& w, Questions& q, const QStringList& file)
{
    // Each call opens a view of its own, so a row can save in one view and load in the next within
    // the same window.
    addDocument(w, q, QStringLiteral("PubSub Config View"));
    QWidget* document = w.documentTabWidget()->currentWidget();
    for (QToolButton* button : document->findChildren<QToolButton*>())
        if (button->toolTip() == QLatin1String("Load configuration")) {
            // Queued before the click, because the question is asked while click() runs. The
            // caption keeps the answer from going to some other file question.
            q.answerFiles(QzenQuestions::OpenFile, file, QStringLiteral("Load PubSub Configuration"));
            // A file named that is no configuration: the load says so.
            if (!file.isEmpty() && !QFileInfo(file.first()).isFile())
                q.answerMessage(QMessageBox::Ok, QStringLiteral("Load Error"));
            button->click();
            return;
        }
    QFAIL("no load button in the PubSub configuration view");
}

// For tool buttons that show an icon only, where the tool tip is the one text to go by. Null means
// no such button.
QToolButton* toolNamed(QWidget* widget, const QString& toolTip)
{
    for (QToolButton* button : widget->findChildren<QToolButton*>())
        if (button->toolTip() == toolTip)
            return button;
    return nullptr;
}

// A new PubSub configuration view with a new configuration, selected and saved to `file` (none:
// the file question cancelled).
bool savePubSubConfiguration(QzenKestrova& w, Questions& q, const QStringList& file)
{
    // Returns false as soon as a part of the view is missing, and the row then yields an invalid
    // value. True means that the question was asked, not that a file was written: with an empty
    // `file` it was cancelled, and a row that needs the file checks for it.
    addDocument(w, q, QStringLiteral("PubSub Config View"));
    QWidget* document = w.documentTabWidget()->currentWidget();
    QWidget* page = nullptr;
    // The page is found by its class name at run time, so the test needs no header of that class.
    for (QWidget* child : document->findChildren<QWidget*>())
        if (QLatin1String(child->metaObject()->className()) == QLatin1String("QzenPubSubConfigurationsPage"))
            page = child;
    QToolButton* add = page ? toolNamed(page, QStringLiteral("Add new configuration")) : nullptr;
    QToolButton* save = page ? toolNamed(page, QStringLiteral("Save selected configuration")) : nullptr;
    auto* tree = page ? page->findChild<QTreeWidget*>() : nullptr;
    if (!add || !save || !tree)
        return false;
    add->click();
    // A click that added nothing would leave no item to select and nothing to save, so the row
    // stops here.
    if (tree->topLevelItemCount() == 0)
        return false;
    // The new configuration is taken to be the last top-level item. It has to be current, since
    // the save tool works on the selected one.
    tree->setCurrentItem(tree->topLevelItem(tree->topLevelItemCount() - 1));
    q.answerFiles(QzenQuestions::SaveFile, file, QStringLiteral("Save Configuration"));
    save->click();
    return true;
}

// The test server connected as a new project server, and `node` selected in its tree as the
// director tells the plug-ins; the address-space command named `command` once it shows.
QzenProjectNodeServer* connectTestServer(QzenKestrova& w, const QString& url)
{
    // Adds the server the way a URL on the command line does, so no dialog has to be answered.
    w.handleCommandLine({url});
    // The server at position 0 is used, so the project should hold no other server before it. In
    // the first start a row connects twice, once to read and once to change, and gets a server
    // that is connected already the second time. An empty list gives a default id, hence the null
    // test.
    QzenProjectNodeServer* server = w.projectModel()->findServer(w.projectServerIds().value(0));
    if (!server || !QTest::qWaitFor([server] { return server->connectionStatus() == QzenConnected; }, 60000))
        return nullptr;
    return server;
}

// Gives back the visible action without triggering it, so the caller can queue its answers first.
// Null covers a failed connection, a missing command and one that did not show in time.
QAction* commandOnNode(QzenKestrova& w, const QString& url, const char* node, int nodeClass, const char* parent,
    const QString& command)
{
    QzenProjectNodeServer* server = connectTestServer(w, url);
    if (!server)
        return nullptr;
    const UaNodeId nodeId = UaNodeId::parseXmlText(UaString(node));
    // Plug-ins that do not implement the event interface are skipped by the cast. The server is
    // announced before the node, as the node's message refers to it.
    for (QObject* plugin : w.pluginManager().plugins())
        if (auto* events = qobject_cast<QzenAppEventInterface*>(plugin)) {
            events->currentServerChanged(server->projectServerId());
            events->currentNodeChanged(
                server->projectServerId(), nodeId, nodeClass, UaNodeId::parseXmlText(UaString(parent)));
        }
    // The commands are looked for on the server's own tree, where they hang as widget actions. The
    // widget may not exist, so both pointers are tested before use.
    auto* view = server->widget() ? server->widget()->findChild<QTreeView*>() : nullptr;
    QAction* found = nullptr;
    for (QAction* action : view ? view->actions() : QList<QAction*>())
        if (action->text() == command)
            found = action;
    // An action can be on the tree and still be hidden, because whether it applies to the node may
    // depend on what is read from the server. Events are processed for up to 30 seconds until it
    // shows.
    if (!found || !QTest::qWaitFor([found] { return found->isVisible(); }, 30000))
        return nullptr;
    return found;
}

// A server diagnostics view of the connected test server: an endpoint's certificate in its
// discovery details saved to `file` (none: the file question cancelled).
bool saveServerCertificate(QzenKestrova& w, Questions& q, const QString& url, const QStringList& file)
{
    // Works in three stages: connect, search the discovery results for a certificate, then run the
    // save command on it. False means one of them failed; true means the file question was asked,
    // even if it was cancelled.
    if (!connectTestServer(w, url))
        return false;
    addDocument(w, q, QStringLiteral("Server Diagnostics View"));
    QWidget* document = w.documentTabWidget()->currentWidget();
    auto* results = document->findChild<QTreeWidget*>(QStringLiteral("treeWidget_discovery"));
    auto* details = document->findChild<QTreeWidget*>(QStringLiteral("treeWidget_discoveryDetails"));
    QAction* save = actionNamed(document, QStringLiteral("Save Certificate..."));
    if (!results || !details || !save)
        return false;
    // The discovery results arrive from the server; each one selected shows its details.
    QTreeWidgetItem* withCertificate = nullptr;
    // Polled by the wait below, so it starts over on each call and copes with results that are
    // still arriving. It stops at the first hit and leaves that result selected.
    const auto find = [results, details, &withCertificate] {
        for (QTreeWidgetItemIterator result(results); *result; ++result) {
            // Selecting a result replaces the contents of the details tree, so that tree has to be
            // searched inside this loop, once for each result.
            results->setCurrentItem(*result);
            for (QTreeWidgetItemIterator it(details); *it; ++it) {
                // The certificate is recognised by the type of the data behind the item and not by
                // its label. The type is compared by name, and items without data are skipped
                // first because they have no type to name.
                const QVariant data = (*it)->data(0, Qt::UserRole);
                if (data.isValid()
                    && QLatin1String(QMetaType::typeName(data.userType())) == QLatin1String("UaByteString")) {
                    withCertificate = *it;
                    return true;
                }
            }
        }
        return false;
    };
    if (!QTest::qWaitFor(find, 30000))
        return false;
    // The pointer is still good here: the search ended with the matching result selected, so the
    // details tree has not been filled again since.
    details->setCurrentItem(withCertificate);
    q.answerFiles(QzenQuestions::SaveFile, file, QStringLiteral("Save Certificate"));
    save->trigger();
    return true;
}

// Null if the dialog has no such form. The callers use the result directly, so it is meant for the
// Add Server dialog only.
QzenEndpointSettingsWidget* endpointForm(QDialog* dialog)
{
    return dialog->findChild<QzenEndpointSettingsWidget*>();
}

// The names under "recently used" in the dialog's discovery tree.
QStringList recentServers(QDialog* dialog)
{
    // Reads just the direct children of the "recently used" node. With no recent server the loop
    // does not run and the list is empty.
    QStringList names;
    QzenDiscoveryModel* model = dialog->findChild<QzenDiscoveryWidget*>()->model();
    const QModelIndex recent = model->indexForNode(model->recentRoot());
    for (int row = 0; row < model->rowCount(recent); ++row)
        names << model->index(row, 0, recent).data().toString();
    return names;
}

// Builds the table once; the steps run much later, so everything they use, such as folder, URL and
// file names, is captured by value. The rows share one settings file that nothing clears between
// them: a row starts with what the earlier ones left and must set a value different from that.
QList<Row> rows(const QString& folder, const QString& url)
{
    QList<Row> table;
    // ---- The main window.
    table.append({"main window", "geometry",
        [](QzenKestrova& w, Questions&) {
            // Within the screen (the offscreen one is 800 x 600): a larger one is fitted to it.
            w.resize(QSize(720, 530));
            return QVariant(w.size());
        },
        [](QzenKestrova& w, Questions&) { return QVariant(w.size()); }});
    // The expected value is a fixed false, so the dock has to be visible when the row first
    // starts. Otherwise the test reports that nothing changed.
    table.append({"main window", "dock state (log closed)",
        [](QzenKestrova& w, Questions&) {
            w.findChild<QDockWidget*>(QStringLiteral("Log Dock Widget"))->close();
            return QVariant(false);
        },
        [](QzenKestrova& w, Questions&) {
            return QVariant(w.findChild<QDockWidget*>(QStringLiteral("Log Dock Widget"))->isVisible());
        }});
    // A plug-in's dock goes with its plug-in at the exit: its state must be kept before that.
    table.append({"main window", "dock state (a plug-in's dock closed)",
        [](QzenKestrova& w, Questions&) {
            w.findChild<QDockWidget*>(QStringLiteral("Attributes Dock Widget"))->close();
            return QVariant(false);
        },
        [](QzenKestrova& w, Questions&) {
            return QVariant(w.findChild<QDockWidget*>(QStringLiteral("Attributes Dock Widget"))->isVisible());
        }});
    table.append({"main window", "toolbar hidden through the View menu",
        [](QzenKestrova& w, Questions&) {
            w.action(QStringLiteral("viewServerToolbar"))->trigger();
            // The first value is the toolbar's visibility, the second the check mark of its menu
            // entry. Comparing both catches a start that restores the one without the other.
            return QVariant(QVariantList{false, false});
        },
        [](QzenKestrova& w, Questions&) {
            auto* toolbar = w.findChild<QToolBar*>(QStringLiteral("Server Toolbar"));
            return QVariant(QVariantList{toolbar->isVisible(), w.action(QStringLiteral("viewServerToolbar"))->isChecked()});
        }});
    table.append({"main window", "log view columns",
        [](QzenKestrova& w, Questions&) {
            QHeaderView* header = w.findChild<QTreeView*>(QStringLiteral("logView"))->header();
            // Widened relative to the current width, so the value is new whatever was stored
            // before: 100 becomes 137. The size is read back from the header, which may hold a
            // section within its own limits.
            header->resizeSection(1, header->sectionSize(1) + 37);
            return QVariant(header->sectionSize(1));
        },
        [](QzenKestrova& w, Questions&) {
            return QVariant(w.findChild<QTreeView*>(QStringLiteral("logView"))->header()->sectionSize(1));
        }});
    const QString project = folder + QStringLiteral("/saved.uap");
    // A second file, because the row for recent projects already leaves saved.uap as the last
    // project file. Saving under the same name again would set the value that is already there,
    // and the row would count as unchanged.
    const QString otherProject = folder + QStringLiteral("/other.uap");
    table.append({"main window", "recent projects",
        [project](QzenKestrova& w, Questions& q) {
            q.answerFiles(QzenQuestions::SaveFile, {project}, QStringLiteral("Save Project"));
            w.sltFileSaveAs();
            return QVariant(project);
        },
        [](QzenKestrova& w, Questions&) {
            // The menu has no object name to search for, so its title is compared, ampersand
            // included. The first entry has to be the project just saved; a hidden first entry
            // counts as no recent project.
            for (QMenu* menu : w.findChildren<QMenu*>())
                if (menu->title() == QLatin1String("&Recent Projects") && !menu->actions().isEmpty())
                    return menu->actions().first()->isVisible() ? menu->actions().first()->data() : QVariant();
            return QVariant();
        }});
    table.append({"main window", "last project file (Open starts there)",
        [otherProject](QzenKestrova& w, Questions& q) {
            q.answerFiles(QzenQuestions::SaveFile, {otherProject}, QStringLiteral("Save Project"));
            w.sltFileSaveAs();
            return QVariant(otherProject);
        },
        [](QzenKestrova& w, Questions& q) {
            // The empty list cancels the question, so no project is opened. What counts is the
            // start folder noted on the way, which here is the full path of the file saved last.
            q.answerFiles(QzenQuestions::OpenFile, {}, QStringLiteral("Open Project"));
            w.sltFileOpen();
            return QVariant(q.lastDir);
        }});
    const QString log = folder + QStringLiteral("/saved.log");
    table.append({"main window", "last log file (Save Log starts there)",
        [log](QzenKestrova& w, Questions& q) {
            q.answerFiles(QzenQuestions::SaveFile, {log}, QStringLiteral("Save Log As"));
            w.sltLogSave();
            return QVariant(log);
        },
        [](QzenKestrova& w, Questions& q) {
            // Cancelled, so reading writes no log file and does not itself change the folder that
            // is remembered.
            q.answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save Log As"));
            w.sltLogSave();
            return QVariant(q.lastDir);
        }});

    // ---- Configure Kestrova.
    // An application key and a plug-in's key, each raised by 1234 in the dialog.
    for (const char* key : {"General.CallTimeout", "DaPlugin.QueueSize.Default"}) {
        // Copied into a string of its own, since the steps outlive the loop.
        const QString name = QLatin1String(key);
        table.append({"configuration dialog", key,
            [name](QzenKestrova& w, Questions& q) {
                const auto set = std::make_shared<QVariant>();
                answer(q, QStringLiteral("Configure Kestrova"),
                    [&w, name](QDialog* dialog) {
                        dialog->show();
                        QAbstractItemModel* model = dialog->findChild<QTableView*>()->model();
                        for (int row = 0; row < model->rowCount(); ++row)
                            if (model->index(row, 0).data().toString() == name) {
                                // The new value is derived from the current one, so it differs
                                // from any earlier value: 10 becomes 1244. The current value comes
                                // from the window's settings model and the new one goes into
                                // column 1 of the dialog, next to the key in column 0.
                                const int value = w.settingsModel()->value(name).toInt() + 1234;
                                model->setData(model->index(row, 1), value);
                                return QVariant(value);
                            }
                        // Reached when the dialog does not list the key. The invalid value makes
                        // the row fail instead of passing without a change.
                        return QVariant();
                    },
                    set, true);
                w.sltSettingsConfigure();
                return *set;
            },
            [name](QzenKestrova& w, Questions&) { return QVariant(w.settingsModel()->value(name).toInt()); }});
    }
    // A plug-in's switch (written back by the plug-in at every start), turned on in the dialog.
    for (const char* key : {"PubSubConfigPlugin.ExpertMode", "PubSubConfigPlugin.EnableConfigurationViewTab"}) {
        const QString name = QLatin1String(key);
        table.append({"configuration dialog", key,
            [name](QzenKestrova& w, Questions& q) {
                const auto set = std::make_shared<QVariant>();
                answer(q, QStringLiteral("Configure Kestrova"),
                    [name](QDialog* dialog) {
                        dialog->show();
                        QAbstractItemModel* model = dialog->findChild<QTableView*>()->model();
                        for (int row = 0; row < model->rowCount(); ++row)
                            if (model->index(row, 0).data().toString() == name) {
                                // Set to true and not toggled, so the row needs the switch to be
                                // off at first. One already on would be reported as unchanged.
                                model->setData(model->index(row, 1), true);
                                return QVariant(true);
                            }
                        return QVariant();
                    },
                    set, true);
                w.sltSettingsConfigure();
                return *set;
            },
            [name](QzenKestrova& w, Questions&) {
                // Anything but a bool is returned as text, so a failed comparison shows what was
                // stored in its place.
                const QVariant value = w.settingsModel()->value(name);
                return value.userType() == QMetaType::Bool ? value : QVariant(value.toString());
            }});
    }
    table.append(dialogGeometry("configuration dialog", QStringLiteral("Configure Kestrova"),
        [](QzenKestrova& w, Questions&) { w.sltSettingsConfigure(); }));

    // ---- Add Document.
    table.append({"document dialog", "document type chosen",
        [](QzenKestrova& w, Questions& q) {
            // Filled while the dialog is open and read after sltDocumentAdd() has returned, which
            // is after the dialog was answered.
            const auto chosen = std::make_shared<QVariant>();
            answer(q, QStringLiteral("QzenDocumentDialog"),
                [](QDialog* dialog) {
                    dialog->show();
                    auto* types = dialog->findChild<QComboBox*>();
                    // Another type than the one offered; one that opens no dock or server work.
                    const int index = types->findText(QStringLiteral("Performance View"));
                    // If Performance View is entry 7 and entry 3 is offered, 7 is chosen; if 7 is
                    // offered already, entry 0 is taken, so that the choice changes.
                    types->setCurrentIndex(index == types->currentIndex() ? 0 : index);
                    // The text is kept and not the index, so the comparison does not depend on the
                    // order of the entries.
                    return QVariant(types->currentText());
                },
                chosen, true);
            w.sltDocumentAdd();
            return *chosen;
        },
        [](QzenKestrova& w, Questions& q) {
            const auto shown = std::make_shared<QVariant>();
            // Rejected, so reading neither adds a document nor makes a choice that could be
            // stored.
            answer(q, QStringLiteral("QzenDocumentDialog"),
                [](QDialog* dialog) { return QVariant(dialog->findChild<QComboBox*>()->currentText()); }, shown);
            w.sltDocumentAdd();
            return *shown;
        }});
    table.append(dialogGeometry("document dialog", QStringLiteral("QzenDocumentDialog"),
        [](QzenKestrova& w, Questions&) { w.sltDocumentAdd(); }));

    // ---- Add Server (kept by the window between its uses).
    table.append({"add server dialog", "Connect Automatically",
        [](QzenKestrova& w, Questions& q) {
            return addServer(w, q, [](QDialog* dialog) {
                auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("checkBox_ConnectAutomatically"));
                // Flipped and not set to a fixed state, so the row works whichever state is stored
                // at its start.
                box->setChecked(!box->isChecked());
                return QVariant(box->isChecked());
            });
        },
        [](QzenKestrova& w, Questions& q) {
            return readAddServer(w, q, [](QDialog* dialog) {
                return QVariant(dialog->findChild<QCheckBox*>(QStringLiteral("checkBox_ConnectAutomatically"))->isChecked());
            });
        }});
    table.append({"add server dialog", "certificate and key browse folders",
        [folder](QzenKestrova& w, Questions& q) {
            return addServer(w, q, [folder](QDialog* dialog) {
                // The two folders differ from each other, so a start that mixed them up would
                // fail. No step creates them; only their paths are stored and compared.
                endpointForm(dialog)->setCertificateBrowseFolder(folder + QStringLiteral("/certs"));
                endpointForm(dialog)->setPrivateKeyBrowseFolder(folder + QStringLiteral("/keys"));
                return QVariant(QStringList{folder + QStringLiteral("/certs"), folder + QStringLiteral("/keys")});
            });
        },
        [](QzenKestrova& w, Questions& q) {
            return readAddServer(w, q, [](QDialog* dialog) {
                return QVariant(QStringList{endpointForm(dialog)->certificateBrowseFolder(),
                    endpointForm(dialog)->privateKeyBrowseFolder()});
            });
        }});
    table.append({"add server dialog", "endpoint filter of its discovery tree",
        [](QzenKestrova& w, Questions& q) {
            return addServer(w, q, [](QDialog* dialog) {
                // The filter box is recognised by having an "opc.tcp" entry, since the dialog may
                // hold other combo boxes. If none has it, the value is invalid and the row fails.
                for (QComboBox* box : dialog->findChildren<QComboBox*>())
                    if (box->findText(QStringLiteral("opc.tcp")) >= 0) {
                        box->setCurrentIndex(box->findText(QStringLiteral("opc.tcp")));
                        return QVariant(box->currentText());
                    }
                return QVariant();
            });
        },
        [](QzenKestrova& w, Questions& q) {
            return readAddServer(w, q, [](QDialog* dialog) {
                for (QComboBox* box : dialog->findChildren<QComboBox*>())
                    if (box->findText(QStringLiteral("opc.tcp")) >= 0)
                        return QVariant(box->currentText());
                return QVariant();
            });
        }});
    table.append({"add server dialog", "recently used servers of its discovery tree",
        [](QzenKestrova& w, Questions& q) {
            return addServer(w, q, [](QDialog* dialog) {
                // The server accepted now is listed under its name.
                dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_Name"))->setText(QStringLiteral("Used recently"));
                return QVariant(true);
            });
        },
        [](QzenKestrova& w, Questions& q) {
            return readAddServer(w, q, [](QDialog* dialog) {
                // The list may hold servers from other rows, so only the presence of this name
                // counts. It must be missing at the first read, which is why the row uses a name
                // of its own instead of "Nobody".
                return QVariant(recentServers(dialog).contains(QStringLiteral("Used recently")));
            });
        }});
    // Wider, as tall: its layout's minimum is larger without the endpoint URL this row types, so a
    // smaller size would grow back to it when read.
    table.append({"add server dialog", "geometry",
        [](QzenKestrova& w, Questions& q) {
            return addServer(w, q, [](QDialog* dialog) {
                dialog->resize(dialog->width() + 40, dialog->height());
                return QVariant(dialog->size());
            });
        },
        [](QzenKestrova& w, Questions& q) { return readAddServer(w, q, openedSize); }});

    // ---- Server properties and Change User of a project server.
    table.append(dialogGeometry("server properties dialog", QStringLiteral("Server Settings"), [](QzenKestrova& w, Questions&) {
        // The properties need a selected server. Since this runs for the read and for the change,
        // the first start ends with two offline servers in the project.
        addOfflineServer(w);
        w.sltServerProperties();
    }));

    // ---- Help and settings dialogs.
    table.append(dialogGeometry("plug-in dialog", QStringLiteral("QzenPluginDialog"),
        [](QzenKestrova& w, Questions&) { w.sltSettingsPlugins(); }));
    table.append(dialogGeometry("about box", QStringLiteral("QzenVersionDialog"),
        [](QzenKestrova& w, Questions&) { w.sltHelpAbout(); }));
    table.append({"update question", "check for updates and interval",
        [](QzenKestrova& w, Questions& q) {
            const auto set = std::make_shared<QVariant>();
            answer(q, QStringLiteral("QzenUpdateDialog"),
                [](QDialog* dialog) {
                    dialog->show();
                    // The dialog is answered Rejected after this, so the row expects the choice to
                    // be kept however the dialog is closed.
                    dialog->findChild<QCheckBox*>()->setChecked(false);
                    dialog->findChild<QSpinBox*>()->setValue(30);
                    return QVariant(QVariantList{false, 30});
                },
                set);
            w.askForUpdateCheck();
            return *set;
        },
        [](QzenKestrova& w, Questions&) {
            // Read from the settings model and not by asking again, so the row sees the stored
            // answer without another dialog.
            return QVariant(QVariantList{w.settingsModel()->value(QStringLiteral("AutomaticUpdate.CheckForUpdates")).toBool(),
                w.settingsModel()->value(QStringLiteral("AutomaticUpdate.UpdateInterval")).toInt()});
        },
        forgetUpdateAnswer});
    // The same dialog built directly, since this row is about its size and not about when the
    // question is asked.
    table.append(builtDialogGeometry<QzenUpdateDialog>("update question",
        [](QzenKestrova&) { return std::make_unique<QzenUpdateDialog>(); }));

    // ---- Certificates.
    table.append(dialogGeometry("certificate manager", QStringLiteral("Manage Certificates"),
        [](QzenKestrova& w, Questions&) { w.sltSettingsManageCerts(); }));
    table.append(builtDialogGeometry<QzenPasswordDlg>("private key password prompt",
        [](QzenKestrova&) { return std::make_unique<QzenPasswordDlg>(); }));
    // The dialog needs some certificate to show, so the application's own is passed as if a server
    // had sent it, together with a status that calls for the user's decision.
    table.append(builtDialogGeometry<QzenCertificateDialog>("server certificate dialog", [](QzenKestrova&) {
        return std::make_unique<QzenCertificateDialog>(QStringLiteral("Server"),
            QzenPkiStoreManager::instance()->certificate().derByteString(), UaStatusCode(OpcUa_BadCertificateUntrusted));
    }));
    table.append(dialogGeometry("GDS server choice (discovery dialog)", QStringLiteral("QzenDiscoveryDialog"),
        [](QzenKestrova& w, Questions&) {
            auto* gds = w.findChild<QzenGdsConfiguration*>();
            // A failed check leaves only this lambda. No dialog opens then, so the row's value
            // stays invalid.
            QVERIFY(gds);
            gds->sltGDSRegister();
        }));

    // ---- Data access view (the default document).
    table.append({"data access view", "default header (column width)",
        [](QzenKestrova& w, Questions&) {
            QHeaderView* header = daDocument(w)->horizontalHeader();
            header->resizeSection(1, header->sectionSize(1) + 41);
            // The width must be set before this command, which is the step that makes the header
            // the default. The next start builds a new document, and that one shows the default
            // width.
            actionNamed(daDocument(w), QStringLiteral("Save as default"))->trigger();
            return QVariant(header->sectionSize(1));
        },
        [](QzenKestrova& w, Questions&) { return QVariant(daDocument(w)->horizontalHeader()->sectionSize(1)); }});
    // Each dialog's class name serves both as the name of the row and as the text that picks the
    // dialog. The command is the exact text of the action that opens it.
    const struct
    {
        const char* dialog;
        const char* command;
        bool item; // asks about the selected items
    } daDialogs[] = {{"QzenSubscriptionDialog", "Subscription Settings...", false},
        {"QzenPublishingModeDialog", "Set Publishing Mode...", false},
        {"QzenItemDialog", "Monitored Item Settings...", true},
        {"QzenMonitoringModeDialog", "Set Monitoring Mode...", true}};
    for (const auto& d : daDialogs) {
        // Copies for the lambdas, because the array is gone by the time they run.
        const QString command = QLatin1String(d.command);
        const bool item = d.item;
        table.append(dialogGeometry(
            d.dialog, QLatin1String(d.dialog),
            [command](QzenKestrova& w, Questions&) { actionNamed(daDocument(w), command)->trigger(); },
            [item](QzenKestrova& w, Questions& q) {
                // The item commands need a selected item, so one is added first. The other two
                // dialogs open without any item or server.
                if (item)
                    addDaItem(w, q);
            }));
    }

    // ---- Method call and file transfer, on a method and a file of the connected test server.
    // The dialog of the method, once its arguments were read (they may grow a dialog that had no
    // size stored), handed to `step`.
    using MethodStep = std::function<QVariant(QDialog*, Questions&)>;
    // Turns a method and a step into a step of the row, so the geometry row and the file row share
    // connecting, finding the command and waiting for the dialog. An invalid value comes back if
    // any of these fails.
    const auto callDialog = [url](const char* method, MethodStep step) {
        return [url, method, step](QzenKestrova& w, Questions& q) {
            QAction* call = commandOnNode(w, url, method, OpcUa_NodeClass_Method, "ns=1;s=Calls", QStringLiteral("Call..."));
            if (!call)
                return QVariant();
            const auto result = std::make_shared<QVariant>();
            answer(q, QStringLiteral("QzenMethodDialog"),
                [step, &q](QDialog* dialog) {
                    dialog->show();
                    QPushButton* callButton = buttonNamed(dialog, QStringLiteral("Call"));
                    // The wait runs inside the open dialog. An enabled Call button is the sign
                    // that the arguments were read; a size taken earlier could still change.
                    if (!callButton || !QTest::qWaitFor([callButton] { return callButton->isEnabled(); }, 30000))
                        return QVariant();
                    // The questions are handed on because a step may raise another question while
                    // this dialog is still open, as loading a file does.
                    return step(dialog, q);
                },
                result);
            call->trigger();
            return *result;
        };
    };
    // Adapts the plain dialog steps to the signature callDialog expects; they ask no questions, so
    // that argument is dropped.
    const auto geometryStep = [](DialogStep step) { return [step](QDialog* d, Questions&) { return step(d); }; };
    // The ByteString argument's "Load file..." tool, the file question answered with `file`.
    const auto loadBytes = [](const QStringList& file) {
        // Serves both sides of the row. With a file it loads that file and returns its path; with
        // an empty list it cancels and returns where the question started. The two agree when the
        // question starts at the file loaded last.
        return [file](QDialog* dialog, Questions& q) {
            for (QToolButton* button : dialog->findChildren<QToolButton*>())
                if (button->text() == QLatin1String("Load file...")) {
                    q.answerFiles(QzenQuestions::OpenFile, file, QStringLiteral("Load"));
                    button->click();
                    return file.isEmpty() ? QVariant(q.lastDir) : QVariant(file.first());
                }
            return QVariant();
        };
    };
    const QString bytes = folder + QStringLiteral("/bytes.bin");
    table.append({"method call dialog", "geometry", callDialog("ns=1;s=Calls.NoArgs", geometryStep(resized)),
        callDialog("ns=1;s=Calls.NoArgs", geometryStep(openedSize))});
    table.append({"method call dialog", "last file loaded into a ByteString argument",
        callDialog("ns=1;s=Calls.Echo", loadBytes({bytes})), callDialog("ns=1;s=Calls.Echo", loadBytes({}))});
    table.append({"file transfer", "last folder of Read to local file",
        [url, folder](QzenKestrova& w, Questions& q) {
            QAction* read = commandOnNode(w, url, "ns=1;s=Files.Plain", OpcUa_NodeClass_Object, "i=85",
                QStringLiteral("Read to local file..."));
            if (!read)
                return QVariant();
            const QString file = folder + QStringLiteral("/plain.bin");
            // Queued without a caption, so the next save question gets this answer whatever its
            // title.
            q.answerFiles(QzenQuestions::SaveFile, {file});
            read->trigger();
            // The read ends before the application does.
            if (!QTest::qWaitFor([file] { return QFileInfo::exists(file); }, 30000))
                return QVariant();
            // The folder is returned and not the file, because that is where the next question
            // starts here. The rows for project and log file compare the full path instead.
            return QVariant(folder);
        },
        [url](QzenKestrova& w, Questions& q) {
            QAction* read = commandOnNode(w, url, "ns=1;s=Files.Plain", OpcUa_NodeClass_Object, "i=85",
                QStringLiteral("Read to local file..."));
            if (!read)
                return QVariant();
            q.answerFiles(QzenQuestions::SaveFile, {});
            read->trigger();
            return QVariant(q.lastDir);
        }});

    // ---- XML nodeset export view: the folder of the last export.
    const auto exportAll = [url](QzenKestrova& w, Questions& q, const QStringList& file) {
        // Shared by both steps: a file name exports to it, an empty list cancels the question.
        // False means that the question was never reached.
        if (!connectTestServer(w, url))
            return false;
        addDocument(w, q, QStringLiteral("XML Nodeset Export View"));
        QWidget* document = w.documentTabWidget()->currentWidget();
        QPushButton* checkAll = buttonNamed(document, QStringLiteral("Check All"));
        QPushButton* exportButton = buttonNamed(document, QStringLiteral("Export"));
        if (!checkAll || !exportButton)
            return false;
        // The namespaces arrive from the server.
        if (!QTest::qWaitFor(
                [checkAll, exportButton] {
                    // Clicked again on each poll, since a click made before the namespaces arrived
                    // has nothing to check. Export becoming enabled shows that at least one click
                    // took effect.
                    checkAll->click();
                    return exportButton->isEnabled();
                },
                30000))
            return false;
        q.answerFiles(QzenQuestions::SaveFile, file, QStringLiteral("Save Nodeset As"));
        exportButton->click();
        return true;
    };
    table.append({"XML nodeset export view", "last folder of Export",
        [exportAll, folder](QzenKestrova& w, Questions& q) {
            return exportAll(w, q, {folder + QStringLiteral("/nodeset.xml")}) ? QVariant(folder) : QVariant();
        },
        [exportAll](QzenKestrova& w, Questions& q) {
            return exportAll(w, q, {}) ? QVariant(q.lastDir) : QVariant();
        }});

    // A name of its own, apart from the file of the load row further down, so that neither row
    // depends on the other's file.
    const QString saved = folder + QStringLiteral("/saved.uabinary");
    table.append({"PubSub configuration view", "last folder of Save selected configuration",
        [saved](QzenKestrova& w, Questions& q) {
            // The expected value is the folder that holds the file, as an absolute path, to match
            // the start folder the question reports.
            return savePubSubConfiguration(w, q, {saved}) ? QVariant(QFileInfo(saved).absolutePath()) : QVariant();
        },
        [](QzenKestrova& w, Questions& q) {
            return savePubSubConfiguration(w, q, {}) ? QVariant(q.lastDir) : QVariant();
        }});

    // ---- Server diagnostics view: the folder of the server certificate saved last.
    const QString certificateFile = folder + QStringLiteral("/server.der");
    table.append({"server diagnostics view", "last folder of Save Certificate",
        [url, certificateFile](QzenKestrova& w, Questions& q) {
            return saveServerCertificate(w, q, url, {certificateFile}) ? QVariant(QFileInfo(certificateFile).absolutePath())
                                                                       : QVariant();
        },
        [url](QzenKestrova& w, Questions& q) {
            // Connects and searches again in the new window, because the save command needs a
            // certificate selected before it asks for a file.
            return saveServerCertificate(w, q, url, {}) ? QVariant(q.lastDir) : QVariant();
        }});

    // ---- Devices view: the dialogs that add a server connection to a gateway.
    table.append(builtDialogGeometry<QzenAddUaServerDialog>("devices view: Add UA Server",
        [](QzenKestrova& w) { return std::make_unique<QzenAddUaServerDialog>(&w); }));
    table.append(builtDialogGeometry<QzenAddComServerDialog>("devices view: Add COM Server",
        [](QzenKestrova& w) { return std::make_unique<QzenAddComServerDialog>(0, &w); }));

    // The discovery tree of Add UA Server keeps its settings through the servers list that opens it.
    const auto uaServerFilter = [](bool change) {
        // One step for both sides: with `change` it selects the entry first, then both return the
        // text shown. The dialog is neither shown nor answered, so the filter has to be kept
        // without the user accepting anything.
        return [change](QzenKestrova& w, Questions&) {
            // The list is declared before the dialog, which takes a pointer to it. Being destroyed
            // in reverse order, the dialog goes first while the list still exists.
            QzenUaServersWidget list(&w);
            QzenAddUaServerDialog dialog(&w, &list);
            for (QComboBox* box : dialog.findChildren<QComboBox*>())
                if (box->findText(QStringLiteral("opc.tcp")) >= 0) {
                    if (change)
                        box->setCurrentIndex(box->findText(QStringLiteral("opc.tcp")));
                    return QVariant(box->currentText());
                }
            return QVariant();
        };
    };
    table.append({"devices view: Add UA Server", "endpoint filter of its discovery tree", uaServerFilter(true),
        uaServerFilter(false)});

    // ---- PubSub configuration view.
    // Only a file that loads is remembered: one saved by the view first.
    const QString pubsub = folder + QStringLiteral("/loaded.uabinary");
    table.append({"PubSub configuration view", "last folder of Load configuration",
        [pubsub](QzenKestrova& w, Questions& q) {
            // Also makes sure that the file is really there, since the save helper reports only
            // that the question was asked. Without the file, the load step would meet an error
            // message instead.
            if (!savePubSubConfiguration(w, q, {pubsub}) || !QFileInfo(pubsub).isFile())
                return QVariant();
            loadPubSubConfiguration(w, q, {pubsub});
            // The full path is expected, unlike in the row for saving, because the load question
            // starts at the file itself.
            return QVariant(pubsub);
        },
        [](QzenKestrova& w, Questions& q) {
            loadPubSubConfiguration(w, q, {});
            return QVariant(q.lastDir);
        }});
    return table;
}

} // namespace

// Qt runs the slots in the order they are declared, and they share one server, one folder and one
// settings file. Each slot pairs start() with end(), so that no window of an earlier run is left
// when the next one reads the settings.
class RestartTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Has to come before anything that reads settings, the first window included.
        kestrova::test::useApplicationSettings();
        QVERIFY(UaStackSetup::initialize() == 0 && kestrova::test::startPki());
        QVERIFY(m_folder.isValid());
        // The methods and files of the method and file transfer plug-ins.
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js"}, &error);
        // The start reports its reason through `error`, which becomes the failure text. Without
        // the server the connected rows could not run, and a failure here keeps Qt from running
        // the other slots.
        QVERIFY2(m_server, error.c_str());
        // The server is trusted beforehand because the rows queue no answer for a certificate
        // question.
        QVERIFY(kestrova::test::trustServer(m_server->endpointUrl()));
        // Comes last, as the rows take in the folder's path and the server's URL, and the URL is
        // known only once the server runs.
        m_rows = rows(m_folder.path(), QString::fromStdString(m_server->endpointUrl()));
    }

    void cleanupTestCase() { kestrova::test::stopTrustedServer(m_server); }

    void whatIsStoredSurvivesTheExit_data()
    {
        // Only the index travels through Qt's data table; a Row holds functions and is fetched
        // from m_rows instead. The tag joins the two names, as in "main window: geometry", so they
        // have to be unique as a pair.
        QTest::addColumn<int>("row");
        for (int i = 0; i < m_rows.size(); ++i)
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(m_rows.at(i).window),
                QLatin1String(m_rows.at(i).setting))))
                << i;
    }

    void whatIsStoredSurvivesTheExit()
    {
        QFETCH(int, row);
        // A reference is enough, because the table is not changed after initTestCase.
        const Row& r = m_rows.at(row);
        QVariant before;
        QVariant set;
        {
            // The inner block ends the first run completely, its questions included, before the
            // second begins.
            Questions questions;
            if (r.prepare)
                r.prepare();
            QzenKestrova* window = start();
            // The old value is taken in the same start as the change. It proves later that the row
            // set something new and did not just find a default again.
            before = r.read(*window, questions);
            set = r.change(*window, questions);
            // An answer left over means that an expected question was not asked. This is checked
            // before end(), which may queue an answer of its own.
            QCOMPARE(questions.pending(), 0);
            end(window, questions);
        }
        // Checked before the second start, since an invalid or unchanged value would make the
        // final comparison meaningless.
        QVERIFY2(set.isValid() && set != before, qPrintable(QStringLiteral("nothing changed: %1").arg(before.toString())));
        // A fresh object with an empty lastDir, so a folder read now can only come from a question
        // asked in this run.
        Questions questions;
        QzenKestrova* window = start();
        const QVariant after = r.read(*window, questions);
        QCOMPARE(questions.pending(), 0);
        end(window, questions);
        // Compared after end(), so a mismatch is reported with the window already closed and
        // deleted.
        QCOMPARE(after, set);
    }

    // Every start loads the built-in plug-ins in one order, which the log's "Loaded" lines show.
    void builtInPluginsAreLoadedInTheirOrder()
    {
        const QStringList expected{"Devices Plugin", "Attribute Plugin", "Reference Plugin", "Data Access Plugin",
            "History Plugin", "Events Plugin", "Method Plugin", "Performance Plugin", "Image Viewer Plugin",
            "Server Diagnostic Plugin", "Data Logger Plugin", "GDS Push Plugin", "GDS Config Plugin",
            "File Transfer Plugin", "XML Nodeset Export Plugin", "PubSub Config Plugin"};
        Questions questions;
        QzenKestrova* window = start();
        QStringList loaded;
        // From "Loaded Devices Plugin (Static Plugin)" it captures "Devices Plugin". The anchors
        // make the whole line count, so other log lines do not match.
        const QRegularExpression line(QStringLiteral("^Loaded (.*) \\(Static Plugin\\)$"));
        for (const QString& text : kestrova::test::logLines(*window)) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch())
                loaded << match.captured(1);
        }
        end(window, questions);
        // The lists are compared as a whole, so a missing plug-in, an extra one or two in swapped
        // order all fail.
        QCOMPARE(loaded, expected);
    }

    // All docks hidden by the toggle at the exit: the next start shows them, the toggle off.
    void docksHiddenAtTheExitComeBack()
    {
        {
            Questions questions;
            QzenKestrova* window = start();
            window->action(QStringLiteral("toggleDocks"))->setChecked(true);
            // Makes sure the toggle really hid a dock before the exit; without this, visible docks
            // after the restart would prove nothing.
            QVERIFY(!window->findChild<QDockWidget*>(QStringLiteral("Attributes Dock Widget"))->isVisible());
            end(window, questions);
        }
        Questions questions;
        QzenKestrova* window = start();
        // The name of the dock is the failure text, so the report tells which of the three stayed
        // hidden.
        for (const char* dock : {"Project Dock Widget", "Log Dock Widget", "Attributes Dock Widget"})
            QVERIFY2(window->findChild<QDockWidget*>(QLatin1String(dock))->isVisible(), dock);
        QVERIFY(!window->action(QStringLiteral("toggleDocks"))->isChecked());
        end(window, questions);
    }

    // A start and an exit without any change leave the settings file as it was: not rewritten
    // (a rewrite would put back what this run read over what another running copy saved).
    void exitWithoutChangesWritesNoSettings()
    {
        const QString path = QzenUserSettings::shared()->path();
        // The first start stores the window's place, which the second start then takes.
        for (int run = 0; run < 2; ++run) {
            Questions questions;
            end(start(), questions);
        }
        QVERIFY(QFileInfo(path).isFile());
        const QByteArray bytes = readAll(path);
        // A second name keeps the file's inode in use: a save puts a new inode under the path.
        const QString held = m_folder.filePath(QStringLiteral("settings-held.ini"));
        // link() fails if the new name exists already, so a leftover is removed first. The result
        // does not matter, as normally there is nothing to remove.
        QFile::remove(held);
        // A hard link works only within one file system, so the settings file and the temporary
        // folder have to be on the same one.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(held).constData()), 0);
        {
            Questions questions;
            end(start(), questions);
        }
        struct stat now {};
        struct stat kept {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &now), 0);
        QCOMPARE(::stat(QFile::encodeName(held).constData(), &kept), 0);
        // Removed before the comparisons, so the extra name does not stay behind when one of them
        // fails.
        QFile::remove(held);
        QCOMPARE(readAll(path), bytes);
        // The bytes alone would miss a rewrite with equal content. If the file had inode 500, the
        // held name still shows 500, while a save would have put another number under the path.
        // The held name also keeps 500 from being given to the new file, which would hide the
        // save.
        QVERIFY2(now.st_ino == kept.st_ino, "the settings file was written");
    }

private:
    // A file that cannot be opened gives the same empty array as an empty one, so the caller
    // checks first that the file exists.
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A new process reads the settings file anew.
    static QzenKestrova* start()
    {
        QzenUserSettings::resetShared();
        // Allocated on the heap because the window's end is part of the test: the caller has to
        // pass it to end(), which deletes it. The window is not handed the scripted questions, so
        // callers create them before this call.
        auto* window = new QzenKestrova;
        window->show();
        return window;
    }

    // As main ends it: the window closed (a changed project not saved), shut down, then deleted.
    static void end(QzenKestrova* window, Questions& questions)
    {
        // Queued only when the question will come. An answer queued for an unmodified window would
        // stay unused and fail the last check of this method.
        if (window->isWindowModified())
            questions.answerMessage(QMessageBox::No, QStringLiteral("Unsaved changes"));
        // close() returns false if the window refuses, for instance when the question about
        // unsaved changes is cancelled. The later steps expect a closed window.
        QVERIFY(window->close());
        window->shutDown();
        // Waits up to 30 seconds before the window is deleted, so leftover work cannot run on into
        // the next start.
        QVERIFY(QzenWorker::waitForGivenUp(30000));
        delete window;
        QCOMPARE(questions.pending(), 0);
    }

    // Declared first and so destroyed last, after the server and the rows that use paths inside
    // it. The folder and the files saved by the rows are removed with it.
    QTemporaryDir m_folder;
    std::unique_ptr<TestServer> m_server;
    // Filled once in initTestCase and only read afterwards. The data function and the test address
    // its entries by index.
    QList<Row> m_rows;
};

KESTROVA_GUI_TEST_MAIN(RestartTest)
#include "restart_test.moc"
