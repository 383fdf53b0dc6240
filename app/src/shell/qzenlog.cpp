#include <app/qzenapplicationinterface.h>
#include <app/qzennodedragdata.h>

#include <uabase/uastatuscode.h>

#include <QReadWriteLock>

#include <atomic>

namespace {
// Read on every call (no cached copy that could outlive the main window).
std::atomic<QzenLogTarget*> g_target{nullptr};

// Held for reading through each call into the target, for writing while the target changes: a
// target taken down is no longer in use by any thread once that returns (it is deleted next).
// Never destroyed: a thread may still log while the process ends.
QReadWriteLock& targetLock()
{
    static auto* lock = new QReadWriteLock(QReadWriteLock::Recursive);
    return *lock;
}
}

void QzenLogTarget::setProcessTarget(QzenLogTarget* target)
{
    QWriteLocker lock(&targetLock());
    g_target.store(target);
}

QzenLogTarget* QzenLogTarget::processTarget()
{
    return g_target.load();
}

void logMessage(int level, const QString& text, const QString& source, int projectServerId)
{
    QReadLocker lock(&targetLock());
    if (QzenLogTarget* target = g_target.load())
        target->log(level, text, projectServerId, source);
}

void logStatusMessage(int level, QString& text, quint32 statusCode, const QString& source, int projectServerId)
{
    text += QString::fromUtf8(UaStatusCode::displayText(statusCode).utf8Text());
    logMessage(level, text, source, projectServerId);
}

void resetLogMessageTarget()
{
    QzenLogTarget::setProcessTarget(nullptr);
}

QString QzenApplicationInterface::statusCodeText(quint32 statusCode) const
{
    return QString::fromUtf8(UaStatusCode::displayText(statusCode).utf8Text());
}

void QzenApplicationInterface::decodeNodeInformation(const QMimeData* data, int* projectServerId,
    QList<UaNodeId>* nodeIds, QStringList* displayNames, QList<int>* nodeClasses) const
{
    ::decodeNodeInformation(data, projectServerId, nodeIds, displayNames, nodeClasses);
}
