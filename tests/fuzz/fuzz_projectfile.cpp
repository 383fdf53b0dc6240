// libFuzzer entry for the project file reader: any bytes as a ".uap" file, read through the project
// format (our own INI reader) exactly as the application opens it. Whatever is read must be bounded,
// and every document name must give back its group name.
#include <stddef.h>
#include <stdint.h>

#include <app/qzenini.h>
#include <app/qzenprojectfile.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fuzz.uap"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QzenProjectFileContents contents;
    QString error;
    {
        QSettings settings(path, QzenIni::projectFormat());
        if (!QzenProjectFile::read(settings, &contents, &error)) {
            if (error.isEmpty() || !contents.servers.isEmpty() || !contents.documents.isEmpty())
                std::abort();
            QFile::remove(path);
            return 0;
        }
    }
    for (const QzenProjectFileServer& server : contents.servers)
        if (server.namespaces.size() > QzenProjectFile::MaxNamespaceIndex + 1)
            std::abort();
    for (const QzenProjectFileDocument& document : contents.documents)
        if (QzenProjectFile::nameFromGroup(QzenProjectFile::groupName(document.name)) != document.name)
            std::abort();
    // The store is cached per file name: drop it so that the next input is read afresh.
    QFile::remove(path);
    return 0;
}
