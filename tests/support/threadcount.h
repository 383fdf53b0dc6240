// Threads of this process: all of them, or those of document workers (Linux: /proc/self/task).
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

inline QStringList processTasks()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// Threads of this process.
inline int threadCount()
{
    return processTasks().size();
}

// Threads of document workers running in this process (each is named after its worker).
inline int workerThreads()
{
    int count = 0;
    for (const QString& task : processTasks()) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "document worker")
            ++count;
    }
    return count;
}
