/*
 * Reads values from regular files, asks for the names to save to or load from, and shows a loaded
 * file as the source of a value. Both dialogs follow one path: create the settings object, start
 * at the name stored under lastKey, store the new name, and give the settings object back to the
 * interface that made it. A null settings interface only turns the remembering off.
 */
#include "filevalue_p.h"

#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensavefile.h>
#include <uawidgets/qzensettingscbinterface.h>

#include <QFile>
#include <QLineEdit>
#include <QToolButton>
#include <QSettings>

#include <limits>

namespace qzen {

bool readWholeFile(const QString& fileName, QByteArray* bytes)
{
    // A FIFO would hold the caller in its open until a writer comes, a device may never end.
    if (!QzenSaveFile::regularFileProblem(fileName).isEmpty())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A value holds at most 2^31 - 1 bytes.
    if (file.size() > std::numeric_limits<int>::max() - 1)
        return false;
    // readAll hands back what it got even after an error, so the error state decides, and *bytes
    // changes only after a complete read.
    const QByteArray all = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    *bytes = all;
    return true;
}

namespace {

QString lastName(QzenSettingsCBInterface* settings, QSettings* s, const QString& key)
{
    return settings ? settings->settingValue(s, key).toString() : QString();
}

} // namespace

void saveBytesAs(QWidget* parent, QzenSettingsCBInterface* settings, const QString& lastKey,
    const QString& caption, const QByteArray& bytes)
{
    QSettings* s = settings ? settings->createSettings() : nullptr;
    const QString name =
        QzenQuestions::instance()->saveFileName(parent, caption, lastName(settings, s, lastKey), QString(), nullptr);
    if (!name.isEmpty())
    {
        QString error;
        if (!QzenSaveFile::write(name, bytes, &error))
            Qzen::warning(parent, QObject::tr("Save"), error);
        // The name is kept even when the write failed, so the next dialog starts there again.
        if (settings)
            settings->setSettingValue(s, lastKey, name);
    }
    if (settings)
        settings->deleteSettings(s);
}

QString askLoadFile(QWidget* parent, QzenSettingsCBInterface* settings, const QString& lastKey,
    const QString& caption, const std::function<bool(const QString&)>& accept)
{
    QSettings* s = settings ? settings->createSettings() : nullptr;
    QString name =
        QzenQuestions::instance()->openFileName(parent, caption, lastName(settings, s, lastKey), QString(), nullptr);
    // Clearing a refused name both skips the storing below and gives the empty result.
    if (!name.isEmpty() && accept && !accept(name))
        name.clear();
    if (!name.isEmpty() && settings)
        settings->setSettingValue(s, lastKey, name);
    if (settings)
        settings->deleteSettings(s);
    return name;
}

void showFileInUse(QLineEdit* line, QToolButton* dialogButton, QToolButton* loadSaveButton,
    const QString& fileName, const QString& toolTip)
{
    dialogButton->setEnabled(false);
    line->setText(QStringLiteral("Using file '%1'").arg(fileName));
    // setText leaves the cursor at the end, which would scroll the start of a long text out of
    // view.
    line->setCursorPosition(0);
    loadSaveButton->setToolTip(toolTip);
}

} // namespace qzen
