// libFuzzer entry for the user settings file: any bytes through our INI reader as the settings
// format reads them (foreign values dropped). What was read, written again by our writer, must read
// back to the same keys and values.
#include <stddef.h>
#include <stdint.h>

#include <app/qzenini.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QVariantMap first;
    if (!QzenIni::parse(text, QzenIni::Foreign::DropValue, &first))
        std::abort();
    QVariantMap second;
    if (!QzenIni::parse(QzenIni::write(first), QzenIni::Foreign::RefuseFile, &second))
        std::abort();
    if (second.keys() != first.keys())
        std::abort();
    for (auto it = first.cbegin(); it != first.cend(); ++it) {
        const QVariant& again = second.value(it.key());
        // A one-item list reads back as its text; everything else as it was.
        const bool same = it.value().userType() == QMetaType::QStringList || it.value().userType() == QMetaType::QVariantList
            ? again.toStringList() == it.value().toStringList()
            : again == it.value();
        if (!same)
            std::abort();
    }
    return 0;
}
