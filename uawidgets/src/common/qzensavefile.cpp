#include <uawidgets/qzensavefile.h>

#include <opcua_file.h>

#include <QCoreApplication>
#include <QFile>

#include <cstring>

namespace QzenSaveFile {

bool write(const QString& path, const QByteArray& data, QString* error, Mode mode)
{
    const uint bits = mode == Mode::Private ? 0600u : mode == Mode::Public ? 0644u : OPCUA_P_FILE_MODE_KEEP;
    int code = 0;
    const OpcUa_StatusCode status =
        OpcUa_P_File_WriteAtomic(QFile::encodeName(path).constData(), data.constData(), size_t(data.size()), bits, &code);
    if (!OpcUa_IsBad(status))
        return true;
    if (error)
        *error = QCoreApplication::translate("QzenSaveFile", "%1 could not be written: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(code ? code : EIO)));
    return false;
}

} // namespace QzenSaveFile
