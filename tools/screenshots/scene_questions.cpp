// The save question as a user meets it: the file dialog with the project's name typed without its
// suffix, and the replace question about the completed file.
#include "scene.h"

#include <uawidgets/qzenquestions.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace {

// A folder of the scene holding "plant.uap" (the file a typed "plant" would replace).
QString sceneFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("kestrova-screenshots-save"));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("plant.uap")));
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.write("<project/>\n");
    return folder;
}

} // namespace

KESTROVA_SCENE(save_project_dialog)
{
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Save Project"), sceneFolder(),
        QStringLiteral("UA Project File (*.uap)"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("uap"));
    dialog->selectFile(QStringLiteral("plant"));
    dialog->resize(760, 480);
    return dialog;
}

KESTROVA_SCENE(save_project_replace_question)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Save Project"),
        QzenQuestions::replaceQuestion(QDir(sceneFolder()).filePath(QStringLiteral("plant.uap"))),
        QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    return box;
}
