/*
 * Runs file transfers for the selected address space object while the GUI stays usable. A
 * selection is classified on the worker; a slot then picks and opens the local file and hands
 * start two steps, the blocking work for the worker and the finish for the GUI thread. Run carries
 * the cancel flag, the counters and the outcome between the two threads, and m_run being set marks
 * the plug-in as busy. finishTransfer takes the dialog down, lets the finish step report while
 * m_run is still set, and clears m_run last. initialize has to come before the other calls, since
 * they use the actions and the worker it makes.
 */
#include "qzenfiletransferplugin.h"

#include "constants.h"
#include "qzenfiletransfer.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenthreadentry.h>
#include <app/qzenusersettings.h>
#include <app/qzenworker.h>
#include <opcua_identifiers.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzenquestions.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QProgressDialog>
#include <QSaveFile>

#include <atomic>

using UaClientSdk::ServiceSettings;

namespace {

QString nodeText(const UaNodeId& nodeId)
{
    return QString::fromUtf8(nodeId.xmlText().utf8Text());
}

} // namespace

// Held by shared pointer in m_run, in the dialog's cancel connection and in the posted work, so a
// flag or counter stays valid when m_run is reset early. The atomics may be touched from both
// threads while the work runs; the other members may not.
struct QzenFileTransferPlugin::Run {
    std::atomic<bool> cancelled{false};
    std::atomic<qint64> done{0};
    // Stays -1 until the transfer reports a size; showProgress leaves the bar in its busy state
    // while this is not above 0.
    std::atomic<qint64> total{-1};
    // Made and used by the work; read on the GUI thread after it ended.
    std::unique_ptr<QzenFileTransfer> transfer;
    // What escaped the work as an exception.
    QString failure;
};

QzenFileTransferPlugin::QzenFileTransferPlugin() : m_log(tr("File Transfer Plugin"))
{
    // The counters are polled ten times a second, so the worker never has to touch a widget.
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, &QzenFileTransferPlugin::showProgress);
}

QzenFileTransferPlugin::~QzenFileTransferPlugin()
{
    // Set before the worker is closed, so that work still in its chunk loop meets the cancel at
    // its next poll.
    if (m_run)
        m_run->cancelled = true;
    // Also cancels an open question of the transfer.
    if (m_worker)
        m_worker->close();
    // The pointer is null when the main window deleted the dialog first, and deleting null does
    // nothing.
    delete m_progress.data();
}

// Q_INIT_RESOURCE declares a function that has to be found in the global namespace, so this helper
// stays outside the anonymous one above.
static void initResources()
{
    Q_INIT_RESOURCE(qzenfiletransferplugin);
}

void QzenFileTransferPlugin::initialize(QzenApplicationInterface* app)
{
    initResources();
    setObjectName(QStringLiteral("QzenFileTransferPlugin"));
    m_app = app;
    m_worker = std::make_unique<QzenWorker>(app);
    m_serverId = -1;
    m_readAction = new QAction(
        QIcon(QStringLiteral(":/qzenfiletransferplugin/images/fileread.png")), tr("Read to local file..."), this);
    m_writeAction = new QAction(
        QIcon(QStringLiteral(":/qzenfiletransferplugin/images/filewrite.png")), tr("Write from local file..."), this);
    connect(m_readAction, &QAction::triggered, this, &QzenFileTransferPlugin::sltRead);
    connect(m_writeAction, &QAction::triggered, this, &QzenFileTransferPlugin::sltWrite);
    // The exit is the user's choice, no failure: a transfer still running then ends as cancelled.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            if (m_run)
                m_run->cancelled = true;
        });
    m_app->addAddressSpaceAction(m_readAction);
    m_app->addAddressSpaceAction(m_writeAction);
    m_isFile = m_isTemporary = false;
}

QString QzenFileTransferPlugin::name() const
{
    return tr("File Transfer Plugin");
}

// The actions leave the address space menu before they are deleted, so the application keeps no
// pointer to a dead action. currentNodeChanged, start and endRun use the actions without a null
// check and may not run after this.
void QzenFileTransferPlugin::cleanup()
{
    if (m_app) {
        m_app->removeAddressSpaceAction(m_readAction);
        m_app->removeAddressSpaceAction(m_writeAction);
    }
    delete m_readAction;
    delete m_writeAction;
    m_readAction = m_writeAction = nullptr;
}

// Hides both actions at once and shows them again only after the worker has named a file type, so
// an action never stands for a node whose type is still unknown.
void QzenFileTransferPlugin::currentNodeChanged(
    unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass, const UaNodeId&)
{
    m_readAction->setVisible(false);
    m_writeAction->setVisible(false);
    m_isFile = m_isTemporary = false;
    // Counted up before the early return, so choosing a variable also outdates a lookup still
    // under way. Example: node A gets 1, node B gets 2; A's late answer compares 1 with 2 and is
    // dropped.
    const int serial = ++m_selection;
    if (nodeClass != OpcUa_NodeClass_Object || !m_worker)
        return;
    // The type is found on the worker; the answer counts only while the node is still current.
    m_worker->post(this, projectServerId,
        [this, nodeId, projectServerId, serial](UaClientSdk::UaSession& session, ServiceSettings& settings) {
            // Browsing blocks on the server, hence on the worker; the function returned below is
            // applied on the GUI thread, where the members may be changed.
            const QzenFileTransfer::Kind kind = QzenFileTransfer::kindOf(session, settings, nodeId);
            return [this, kind, projectServerId, nodeId, serial]() {
                if (serial != m_selection)
                    return;
                // m_serverId and m_nodeId keep the last file object here; the two cleared flags
                // are what stops sltRead and sltWrite.
                if (kind == QzenFileTransfer::NoFile) {
                    emit fileNodeChecked(false);
                    return;
                }
                m_serverId = projectServerId;
                m_log = m_log.forServer(int(projectServerId));
                m_nodeId = nodeId;
                m_isFile = kind == QzenFileTransfer::FileType;
                m_isTemporary = kind == QzenFileTransfer::TemporaryTransfer;
                m_readAction->setVisible(true);
                m_writeAction->setVisible(true);
                emit fileNodeChecked(true);
            };
        });
}

void QzenFileTransferPlugin::serverRemoved(unsigned int projectServerId)
{
    // Compared as signed 64-bit values, so the -1 for no server matches no id, not even
    // 4294967295, which a 32-bit comparison would take for -1.
    const bool ours = qint64(projectServerId) == m_serverId;
    if (ours && m_run)
        m_run->cancelled = true;
    // Done for a foreign server too: a type lookup may be queued for a server that m_serverId does
    // not name yet.
    if (m_worker)
        m_worker->drain(projectServerId);
    if (!ours)
        return;
    if (m_run) {
        // Its end is not handed back any more: the session went.
        m_log.warning(tr("The transfer of UA file '%1' was cancelled: its server was removed").arg(nodeText(m_nodeId)));
        // The finish step is dropped uncalled, and with it the plug-in's hold on the local file. A
        // QSaveFile destroyed without a commit discards its temporary file, so the old target
        // stays. m_run is cleared before the signal, so a listener finds the plug-in idle.
        m_run.reset();
        m_finish = nullptr;
        endRun();
        emit transferFinished(false);
    }
    // Outdates a lookup whose answer would bring the actions back for the removed server.
    ++m_selection;
    m_serverId = -1;
    m_log = m_log.forServer(-1);
    m_nodeId = UaNodeId();
    m_isFile = m_isTemporary = false;
    m_readAction->setVisible(false);
    m_writeAction->setVisible(false);
}

// The map is read as old namespace index to new one: with 2 mapped to 3, a selected node in
// namespace 2 moves to 3 and stays usable. A node whose namespace has no entry can no longer be
// addressed, so its actions go.
void QzenFileTransferPlugin::sessionStatusChanged(
    unsigned int projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces)
{
    if (qint64(projectServerId) != m_serverId || status != QzenConnectionStatus(2) || namespaces.isEmpty())
        return;
    const auto it = namespaces.constFind(m_nodeId.nsIndex());
    if (it == namespaces.constEnd()) {
        m_readAction->setVisible(false);
        m_writeAction->setVisible(false);
        return;
    }
    m_nodeId.changeNamespaceIndex(it.value());
}

// Writing to the server means opening a local file, reading means saving one. An empty result
// means the user cancelled, and the remembered folder then stays. Both directions share that one
// folder.
QString QzenFileTransferPlugin::askFile(bool forWrite)
{
    QzenSettings settings;
    settings.beginGroup(QLatin1String(QzenFileTransferKey::Group));
    const QString start = settings.value(QLatin1String(QzenFileTransferKey::LastSavePath)).toString();
    QzenQuestions* questions = QzenQuestions::instance();
    const QString file = forWrite ? questions->openFileName(nullptr, tr("Load File"), start, QString(), nullptr)
                                  : questions->saveFileName(nullptr, tr("Save File"), start, QString(), nullptr);
    if (!file.isEmpty())
        settings.setValue(QLatin1String(QzenFileTransferKey::LastSavePath), QFileInfo(file).absolutePath());
    return file;
}

void QzenFileTransferPlugin::reportError(const QString& text)
{
    m_log.error(text);
    Qzen::warning(nullptr, tr("File Transfer Failed"), text, QMessageBox::Ok);
}

void QzenFileTransferPlugin::reportErrors(const QStringList& errors, bool cancelled)
{
    // What went wrong after a cancel is only logged: nobody waits for that transfer any more.
    for (const QString& error : errors) {
        if (cancelled)
            m_log.error(error);
        else
            reportError(error);
    }
}

// Local obstacles are settled before start, so the server is not contacted for a target that
// cannot be opened. The file and the status are shared pointers because the work and the finish
// step both need them after this slot has returned.
void QzenFileTransferPlugin::sltRead()
{
    if ((!m_isFile && !m_isTemporary) || m_run || !m_app->session(quint32(m_serverId)))
        return;
    const QString file = askFile(false);
    if (file.isEmpty())
        return;
    // Checked before the transfer, so that nobody waits for a large file that cannot be kept.
    const QFileInfo target(file);
    // An existing target has to be writable itself; for a new name the folder decides. A new file
    // in a read-only folder is therefore refused here, before the server is asked for anything.
    if (target.isDir() || (target.exists() ? !target.isWritable() : !QFileInfo(target.absolutePath()).isWritable())) {
        reportError(tr("Could not open local file '%1' for writing").arg(file));
        return;
    }
    // Streamed into a temporary file beside the target, which replaces it only after a complete read.
    // Unbuffered, so that every failed write shows at once: a write that fails only in commit's
    // final flush would not stop the commit.
    auto local = std::make_shared<QSaveFile>(file);
    if (!local->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        m_log.error(local->errorString());
        reportError(tr("Could not open local file '%1' for writing").arg(file));
        return;
    }
    // Written by the work and read by the finish step, which runs after the work has ended, so it
    // needs no lock.
    auto status = std::make_shared<UaStatus>();
    // Copied because m_isTemporary follows the selection, which may change while the transfer
    // runs.
    const bool temporary = m_isTemporary;
    start(
        tr("Reading %1").arg(QFileInfo(file).fileName()), false,
        [local, status, temporary](QzenFileTransfer& transfer) {
            *status = temporary ? transfer.readTemporaryFile(*local) : transfer.readFileObject(*local);
        },
        [this, file, local, status](QzenFileTransfer& transfer) {
            // m_run is still set here: finishTransfer resets it after this step returns.
            reportErrors(transfer.errors(), m_run->cancelled);
            bool ok = false;
            // The cancel is tested first, so even a complete read is not committed once the user
            // gave it up. The commit sits in the next condition and is reached only with a good
            // status and no failed local write. A bad status from the server takes none of the
            // branches, its text having come with errors().
            if (m_run->cancelled) {
                m_log.information(tr("Reading of UA file '%1' cancelled").arg(nodeText(m_nodeId)));
            } else if (transfer.sinkFailed() || (status->isGood() && !local->commit())) {
                m_log.error(local->errorString());
                reportError(tr("Could not write all data to local file '%1'").arg(file));
            } else if (status->isGood()) {
                m_log.information(
                    tr("Reading content of UA file '%1' to local file '%2' succeeded").arg(nodeText(m_nodeId), file));
                ok = true;
            }
            // An uncommitted temporary file is removed; the old local file stays.
            local->cancelWriting();
            emit transferFinished(ok);
        });
}

void QzenFileTransferPlugin::sltWrite()
{
    if ((!m_isFile && !m_isTemporary) || m_run || !m_app->session(quint32(m_serverId)))
        return;
    const QString fileName = askFile(true);
    if (fileName.isEmpty())
        return;
    auto local = std::make_shared<QFile>(fileName);
    // isFile refuses folders and devices; a link to a regular file passes.
    if (!QFileInfo(fileName).isFile() || !local->open(QIODevice::ReadOnly)) {
        reportError(tr("Could not open local file '%1' for reading").arg(fileName));
        return;
    }
    auto ok = std::make_shared<bool>(false);
    const bool temporary = m_isTemporary;
    start(
        tr("Writing %1").arg(QFileInfo(fileName).fileName()), true,
        [local, ok, temporary, fileName](QzenFileTransfer& transfer) {
            *ok = temporary ? transfer.writeTemporaryFile(*local, fileName)
                            : transfer.writeFileObject(*local, fileName);
        },
        [this, ok, local, temporary, fileName](QzenFileTransfer& transfer) {
            local->close();
            // Read once, so that the messages and the final signal go by the same answer even if
            // the flag changes meanwhile.
            const bool cancelled = m_run->cancelled;
            reportErrors(transfer.errors(), cancelled);
            for (const QString& note : transfer.notes()) {
                if (cancelled)
                    m_log.warning(note);
                else
                    Qzen::warning(nullptr, tr("File Transfer"), note, QMessageBox::Ok);
            }
            if (cancelled && temporary)
                m_log.information(tr("Writing of UA file '%1' cancelled").arg(nodeText(m_nodeId)));
            else if (cancelled)
                // Its Open erased the server's file, and no method of a file object restores it.
                m_log.warning(tr("Writing of UA file '%1' cancelled: the UA file may hold only a part of local file '%2'")
                                  .arg(nodeText(m_nodeId), fileName));
            else if (*ok)
                m_log.information(transfer.success());
            // A cancel that arrives after the last chunk still counts: the outcome is then false
            // although *ok is true.
            emit transferFinished(*ok && !cancelled);
        });
}

// Callers have made sure that no transfer is running. m_run and m_finish are set before the work
// is posted, because finishTransfer compares with the one and calls the other.
void QzenFileTransferPlugin::start(const QString& title, bool forWrite, Step work, Step finish)
{
    auto run = std::make_shared<Run>();
    m_run = run;
    m_finish = std::move(finish);
    m_readAction->setEnabled(false);
    m_writeAction->setEnabled(false);
    // The range 0 to 0 makes Qt show a busy bar, which stays until showProgress knows a total.
    m_progress = new QProgressDialog(title, tr("Cancel"), 0, 0, m_app ? m_app->mainWindow() : nullptr);
    m_progress->setObjectName(QStringLiteral("QzenFileTransferProgress"));
    m_progress->setWindowTitle(tr("File Transfer"));
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(0);
    // Without these two the dialog would close or reset itself on reaching its maximum, although
    // the server's file may still have to be closed or committed; endRun takes it down.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    // Bound to this run and not to m_run, so a late click cannot cancel a transfer started
    // afterwards.
    connect(m_progress, &QProgressDialog::canceled, this, [run]() { run->cancelled = true; });
    m_progress->show();
    m_progressTimer.start();
    const UaNodeId nodeId = m_nodeId;
    // The work copies what it needs: the plug-in's members change on the GUI thread meanwhile.
    m_worker->post(this, quint32(m_serverId),
        [this, run, nodeId, forWrite, source = m_log.source(), work = std::move(work)](
            UaClientSdk::UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            run->transfer = std::make_unique<QzenFileTransfer>(&session, nodeId, settings.CallTimeout);
            QzenFileTransfer& transfer = *run->transfer;
            transfer.cancelled = &run->cancelled;
            transfer.progress = [run](qint64 done, qint64 total) {
                run->done = done;
                run->total = total;
            };
            transfer.askGenerateOptions = [this, forWrite](const QString& description, UaVariant* value) {
                // The answer is copied out only when it came: a cancelled question may still be shown.
                auto answer = std::make_shared<UaVariant>();
                // This code is on the worker, where no dialog may be shown, so the question goes
                // to the GUI thread and its answer comes back as a number, 0 for refused.
                const bool accepted = QzenWorker::ask(
                    [this, forWrite, description, answer]() {
                        return askGenerateOptions(description, forWrite, answer.get()) ? 1 : 0;
                    },
                    0);
                if (accepted)
                    *value = *answer;
                return accepted;
            };
            // The failure is reported as the transfer's outcome.
            Qzen::runGuarded(
                source, [&] { work(transfer); }, [run](const QString& failure) { run->failure = failure; });
            // Reached after an exception too, since the guard has turned it into run->failure;
            // without this step the dialog would stay up and the actions disabled.
            return [this, run] { finishTransfer(run); };
        });
}

void QzenFileTransferPlugin::endRun()
{
    m_progressTimer.stop();
    delete m_progress.data();
    m_readAction->setEnabled(true);
    m_writeAction->setEnabled(true);
}

// Receives the run it belongs to, because the end of an abandoned transfer may arrive late.
void QzenFileTransferPlugin::finishTransfer(const std::shared_ptr<Run>& run)
{
    // serverRemoved may have cleared m_run, and a newer transfer may have set it again; in both
    // cases this end is ignored.
    if (run != m_run)
        return;
    // The progress dialog goes before the finish step opens its message boxes.
    endRun();
    // Moved into a local so that the step's captures, the local file among them, are released on
    // return. A moved-from std::function has an unspecified state, hence the explicit null.
    Step finish = std::move(m_finish);
    m_finish = nullptr;
    if (!run->failure.isEmpty()) {
        // The transfer's own outcome is unknown: only the failure is reported.
        m_run.reset();
        reportErrors({tr("The transfer of UA file '%1' stopped: %2").arg(nodeText(m_nodeId), run->failure)},
            run->cancelled);
        emit transferFinished(false);
        return;
    }
    // The steps read m_run->cancelled, so m_run is cleared only afterwards. isBusy is therefore
    // still true while transferFinished is emitted from here, and a slot connected directly cannot
    // start the next transfer.
    if (finish)
        finish(*run->transfer);
    m_run.reset();
}

void QzenFileTransferPlugin::showProgress()
{
    if (!m_run || !m_progress)
        return;
    const qint64 done = m_run->done;
    const qint64 total = m_run->total;
    m_progress->setLabelText(tr("%1 KiB transferred").arg(done / 1024));
    // Example: for 10240 bytes the maximum is 11 and the finished transfer shows 10, so the bar
    // does not look complete before the end. The added 1 also keeps a file below 1 KiB from
    // getting the maximum 0, which Qt shows as busy.
    if (total > 0) {
        // The bar counts KiB so that files above 2 GB fit its int range.
        m_progress->setMaximum(int(qMin<qint64>(total / 1024 + 1, INT_MAX)));
        // Last: a modal dialog's setValue processes events, and the transfer's end deletes the dialog.
        m_progress->setValue(int(qMin<qint64>(done / 1024, INT_MAX)));
    }
}

bool QzenFileTransferPlugin::askGenerateOptions(const QString& description, bool forWrite, UaVariant* value)
{
    QzenTypeCacheInterface* cache = m_app ? m_app->typeCacheInterface(quint32(m_serverId)) : nullptr;
    QzenDialogWidgetVariant dialog(0, cache);
    dialog.setWindowTitle(
        forWrite ? tr("Enter generate file  for write option") : tr("Enter generate file  for read option"));
    dialog.setOkButtonText(tr("OK"));
    dialog.setCancelButtonText(tr("Cancel"));
    // Each label goes in at position 0 and pushes the earlier ones down, so they appear in
    // reverse: the empty one on top, the description last.
    dialog.insertWidget(0, new QLabel(description, &dialog));
    dialog.insertWidget(0, new QLabel(tr("Parameter Description:"), &dialog));
    dialog.insertWidget(0, new QLabel(tr("The transfer requires a generate option"), &dialog));
    dialog.insertWidget(0, new QLabel(QString(), &dialog));
    // BaseDataType is the root of the OPC UA data types, so the argument does not tell which type
    // the value should have.
    dialog.setTypedValue(UaVariant(), UaNodeId(OpcUaId_BaseDataType, 0));
    if (Qzen::exec(&dialog) != QDialog::Accepted)
        return false;
    bool ok = false;
    *value = dialog.value(&ok);
    // A value the dialog cannot deliver also gives false, which the caller treats like a refusal.
    return ok;
}
