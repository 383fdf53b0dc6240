#include "qzenfiletransferplugin.h"

#include "qzenfiletransfer.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenusersettings.h>
#include <app/qzenthreadentry.h>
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
#include <QThread>

#include <new>
#include <stdexcept>

namespace {

QzenFileTransferPlugin* g_plugin = nullptr;

const char* kSettingsGroup = "QzenFileTransferPlugin";

quint32 callTimeout(QzenApplicationInterface* app)
{
    bool ok = false;
    const int timeout = app->setting(QStringLiteral("General.CallTimeout")).toInt(&ok);
    return ok && timeout > 0 ? quint32(timeout) : 10000u;
}

} // namespace

QzenFileTransferPlugin::QzenFileTransferPlugin() = default;

QzenFileTransferPlugin::~QzenFileTransferPlugin()
{
    if (m_thread) {
        m_cancelled = true;
        m_thread->wait();
        delete m_thread;
    }
    for (QThread* lookup : m_lookups) {
        lookup->disconnect(this);
        lookup->wait();
    }
    if (g_plugin == this)
        g_plugin = nullptr;
}

static void initResources()
{
    Q_INIT_RESOURCE(qzenfiletransferplugin);
}

void QzenFileTransferPlugin::initialize(QzenApplicationInterface* app)
{
    initResources();
    setObjectName(QStringLiteral("QzenFileTransferPlugin"));
    m_app = app;
    g_plugin = this;
    m_serverId = -1;
    m_readAction = new QAction(QIcon(QStringLiteral(":/qzenfiletransferplugin/images/fileread.png")),
        tr("Read to local file..."), this);
    m_writeAction = new QAction(QIcon(QStringLiteral(":/qzenfiletransferplugin/images/filewrite.png")),
        tr("Write from local file..."), this);
    connect(m_readAction, &QAction::triggered, this, &QzenFileTransferPlugin::sltRead);
    connect(m_writeAction, &QAction::triggered, this, &QzenFileTransferPlugin::sltWrite);
    m_app->addAddressSpaceAction(m_readAction);
    m_app->addAddressSpaceAction(m_writeAction);
    m_isFile = m_isTemporary = false;
}

QString QzenFileTransferPlugin::name() const
{
    return tr("File Transfer Plugin");
}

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

void QzenFileTransferPlugin::log(int level, const QString& text)
{
    if (m_app)
        m_app->log(level, text, int(m_serverId), tr("File Transfer Plugin"));
}

void QzenFileTransferPlugin::currentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass,
    const UaNodeId&)
{
    m_readAction->setVisible(false);
    m_writeAction->setVisible(false);
    m_isFile = m_isTemporary = false;
    if (nodeClass != OpcUa_NodeClass_Object || !m_app)
        return;
    UaClientSdk::UaSession* session = m_app->session(projectServerId);
    if (!session)
        return;
    // The type is found on a worker; the answer counts only while the node is still current.
    const quint32 timeout = callTimeout(m_app);
    const int serial = ++m_selection;
    QThread* thread = QThread::create(Qzen::guarded(QStringLiteral("File Transfer"), [this, session, nodeId, timeout, projectServerId, serial]() {
        const int kind = QzenFileTransfer::kindOf(session, nodeId, timeout);
        QMetaObject::invokeMethod(this, [this, kind, projectServerId, nodeId, serial]() {
            if (serial != m_selection)
                return;
            if (kind == QzenFileTransfer::NoFile) {
                emit fileNodeChecked(false);
                return;
            }
            m_serverId = projectServerId;
            m_nodeId = nodeId;
            m_isFile = kind == QzenFileTransfer::FileType;
            m_isTemporary = kind == QzenFileTransfer::TemporaryTransfer;
            m_readAction->setVisible(true);
            m_writeAction->setVisible(true);
            emit fileNodeChecked(true);
        }, Qt::QueuedConnection);
    }));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_lookups.append(thread);
    connect(thread, &QObject::destroyed, this, [this, thread]() { m_lookups.removeAll(thread); });
    thread->start();
}

void QzenFileTransferPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
    const NamespaceMap& namespaces)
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

QString QzenFileTransferPlugin::askFile(bool forWrite)
{
    QzenSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    const QString start = settings.value(QStringLiteral("LastSavePath")).toString();
    QzenQuestions* questions = QzenQuestions::instance();
    const QString file = forWrite
        ? questions->openFileName(nullptr, tr("Load File"), start, QString(), nullptr)
        : questions->saveFileName(nullptr, tr("Save File"), start, QString(), nullptr);
    if (!file.isEmpty())
        settings.setValue(QStringLiteral("LastSavePath"), QFileInfo(file).absolutePath());
    return file;
}

void QzenFileTransferPlugin::reportError(const QString& text)
{
    log(100, text);
    Qzen::warning(nullptr, tr("File Transfer Failed"), text, QMessageBox::Ok);
}

QzenFileTransfer* QzenFileTransferPlugin::newTransfer(bool forWrite)
{
    m_cancelled = false;
    m_transfer = std::make_unique<QzenFileTransfer>(m_app->session(quint32(m_serverId)), m_nodeId, callTimeout(m_app));
    m_transfer->cancelled = &m_cancelled;
    m_transfer->progress = [this](qint64 done, qint64 total) {
        // Only the newest figure matters; a busy GUI thread gets one update, not a queue of them.
        m_done = done;
        m_total = total;
        if (!m_progressQueued.exchange(true))
            QMetaObject::invokeMethod(this, &QzenFileTransferPlugin::sltProgress, Qt::QueuedConnection);
    };
    m_transfer->askGenerateOptions = [this, forWrite](const QString& description, UaVariant* value) {
        bool accepted = false;
        QMetaObject::invokeMethod(this, [&]() { accepted = askGenerateOptions(description, forWrite, value); },
            Qt::BlockingQueuedConnection);
        return accepted;
    };
    return m_transfer.get();
}

void QzenFileTransferPlugin::sltRead()
{
    if ((!m_isFile && !m_isTemporary) || m_thread)
        return;
    const QString file = askFile(false);
    if (file.isEmpty())
        return;
    // Checked before the transfer, so that nobody waits for a large file that cannot be kept.
    const QFileInfo target(file);
    if (target.isDir() || (target.exists() ? !target.isWritable() : !QFileInfo(target.absolutePath()).isWritable())) {
        reportError(tr("Could not open local file '%1' for writing").arg(file));
        return;
    }
    // Streamed into a temporary file beside the target, which replaces it only after a complete read.
    // Unbuffered, so that every failed write shows at once: a write that fails only in commit's
    // final flush would not stop the commit.
    auto local = std::make_shared<QSaveFile>(file);
    if (!local->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        log(100, local->errorString());
        reportError(tr("Could not open local file '%1' for writing").arg(file));
        return;
    }
    QzenFileTransfer* transfer = newTransfer(false);
    auto status = std::make_shared<UaStatus>();
    const bool temporary = m_isTemporary;
    start(tr("Reading %1").arg(QFileInfo(file).fileName()),
        [transfer, local, status, temporary]() {
            *status = temporary ? transfer->readTemporaryFile(*local) : transfer->readFileObject(*local);
        },
        [this, file, local, status]() {
            for (const QString& error : m_transfer->errors())
                reportError(error);
            bool ok = false;
            if (m_cancelled) {
                log(30, tr("Reading of UA file '%1' cancelled").arg(QString::fromUtf8(m_nodeId.xmlText().utf8Text())));
            } else if (m_transfer->sinkFailed() || ((status->statusCode() & 0xC0000000u) == 0 && !local->commit())) {
                log(100, local->errorString());
                reportError(tr("Could not write all data to local file '%1'").arg(file));
            } else if ((status->statusCode() & 0xC0000000u) == 0) {
                log(30, tr("Reading content of UA file '%1' to local file '%2' succeeded")
                            .arg(QString::fromUtf8(m_nodeId.xmlText().utf8Text()), file));
                ok = true;
            }
            // An uncommitted temporary file is removed; the old local file stays.
            local->cancelWriting();
            emit transferFinished(ok);
        });
}

void QzenFileTransferPlugin::sltWrite()
{
    if ((!m_isFile && !m_isTemporary) || m_thread || !m_app->session(quint32(m_serverId)))
        return;
    const QString fileName = askFile(true);
    if (fileName.isEmpty())
        return;
    auto local = std::make_shared<QFile>(fileName);
    if (!QFileInfo(fileName).isFile() || !local->open(QIODevice::ReadOnly)) {
        reportError(tr("Could not open local file '%1' for reading").arg(fileName));
        return;
    }
    QzenFileTransfer* transfer = newTransfer(true);
    auto ok = std::make_shared<bool>(false);
    const bool temporary = m_isTemporary;
    start(tr("Writing %1").arg(QFileInfo(fileName).fileName()),
        [transfer, local, ok, temporary, fileName]() {
            *ok = temporary ? transfer->writeTemporaryFile(*local, fileName) : transfer->writeFileObject(*local, fileName);
        },
        [this, ok, local]() {
            local->close();
            for (const QString& error : m_transfer->errors())
                reportError(error);
            for (const QString& note : m_transfer->notes())
                Qzen::warning(nullptr, tr("File Transfer"), note, QMessageBox::Ok);
            if (m_cancelled)
                log(30, tr("Writing of UA file '%1' cancelled").arg(QString::fromUtf8(m_nodeId.xmlText().utf8Text())));
            else if (*ok)
                log(30, m_transfer->success());
            emit transferFinished(*ok && !m_cancelled);
        });
}

void QzenFileTransferPlugin::start(const QString& title, std::function<void()> work, std::function<void()> finish)
{
    m_finish = std::move(finish);
    m_readAction->setEnabled(false);
    m_writeAction->setEnabled(false);
    m_progress = new QProgressDialog(title, tr("Cancel"), 0, 0, m_app ? m_app->mainWindow() : nullptr);
    m_progress->setObjectName(QStringLiteral("QzenFileTransferProgress"));
    m_progress->setWindowTitle(tr("File Transfer"));
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(0);
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    connect(m_progress, &QProgressDialog::canceled, this, [this]() { m_cancelled = true; });
    m_progress->show();
    // Nothing may leave the thread: an exception there would end the application.
    m_thread = QThread::create(Qzen::guarded(QStringLiteral("File Transfer"), std::move(work),
                                             [this](const QString& failure) { m_workerFailure = failure; }));
    connect(m_thread, &QThread::finished, this, &QzenFileTransferPlugin::finishTransfer);
    m_thread->start();
}

void QzenFileTransferPlugin::finishTransfer()
{
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    delete m_progress.data();
    m_readAction->setEnabled(true);
    m_writeAction->setEnabled(true);
    if (!m_workerFailure.isEmpty()) {
        // The transfer's own outcome is unknown: only the failure is reported.
        reportError(tr("The transfer of UA file '%1' stopped: %2")
                        .arg(QString::fromUtf8(m_nodeId.xmlText().utf8Text()), m_workerFailure));
        m_workerFailure.clear();
        m_finish = nullptr;
        m_transfer.reset();
        emit transferFinished(false);
        return;
    }
    std::function<void()> finish = std::move(m_finish);
    m_finish = nullptr;
    if (finish)
        finish();
    m_transfer.reset();
}

void QzenFileTransferPlugin::sltProgress()
{
    m_progressQueued = false;
    const qint64 done = m_done;
    const qint64 total = m_total;
    if (!m_progress)
        return;
    m_progress->setLabelText(tr("%1 KiB transferred").arg(done / 1024));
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
    dialog.setWindowTitle(forWrite ? tr("Enter generate file  for write option") : tr("Enter generate file  for read option"));
    dialog.setOkButtonText(tr("OK"));
    dialog.setCancelButtonText(tr("Cancel"));
    dialog.insertWidget(0, new QLabel(description, &dialog));
    dialog.insertWidget(0, new QLabel(tr("Parameter Description:"), &dialog));
    dialog.insertWidget(0, new QLabel(tr("The transfer requires a generate option"), &dialog));
    dialog.insertWidget(0, new QLabel(QString(), &dialog));
    dialog.setTypedValue(UaVariant(), UaNodeId(OpcUaId_BaseDataType, 0));
    if (Qzen::exec(&dialog) != QDialog::Accepted)
        return false;
    bool ok = false;
    *value = dialog.value(&ok);
    return ok;
}
