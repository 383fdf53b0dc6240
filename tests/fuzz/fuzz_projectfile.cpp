// libFuzzer entry for the project file reader: any bytes as a ".uap" file, parsed by our INI reader
// as the project format does (foreign value forms refuse the file) and read into servers and
// documents by the same code the application uses behind QSettings, without a file in between.
// Whatever is read must be bounded, and every document name must give back its group name.
#include <stddef.h>
#include <stdint.h>

#include <app/qzenini.h>
#include <app/qzenprojectfile.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QVariantMap keys;
    QString error;
    if (!QzenIni::parse(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)), QzenIni::Foreign::RefuseFile,
            &keys, &error)) {
        if (error.isEmpty() || !keys.isEmpty())
            std::abort();
        return 0;
    }
    QzenProjectFileContents contents;
    QzenProjectFile::readKeys(keys, &contents);
    for (const QzenProjectFileServer& server : contents.servers)
        if (server.namespaces.size() > QzenProjectFile::MaxNamespaceIndex + 1)
            std::abort();
    for (const QzenProjectFileDocument& document : contents.documents)
        if (QzenProjectFile::nameFromGroup(QzenProjectFile::groupName(document.name)) != document.name)
            std::abort();
    return 0;
}
