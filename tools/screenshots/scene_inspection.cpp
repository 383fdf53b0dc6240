// The node inspection docks (attributes, references): built into the screenshot runner like into
// kestrova, so that the main window scenes show them beside the address space; a scene of each
// dock as it shows the demo server's Objects folder.
#include "scene.h"

#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QTreeView>
#include <QtPlugin>

#include <memory>

Q_IMPORT_PLUGIN(QzenAttributePlugin)
Q_IMPORT_PLUGIN(QzenReferencePlugin)

namespace screenshots {
QWidget* connectedMainWindow();
}

namespace {

// A picture of the dock as the connected main window shows it (the window is closed afterwards).
QWidget* dockPicture(const char* name)
{
    std::unique_ptr<QWidget> window(screenshots::connectedMainWindow());
    auto* dock = window ? window->findChild<QDockWidget*>(QLatin1String(name)) : nullptr;
    if (!dock)
        return nullptr;
    // Floated at a size that shows both columns.
    dock->setFloating(true);
    dock->resize(560, 420);
    if (auto* tree = dock->findChild<QTreeView*>())
        tree->resizeColumnToContents(0);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 600)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    auto* picture = new QLabel;
    picture->setPixmap(dock->grab());
    // Docked again before the window saves its layout, which the later main window scenes restore.
    dock->setFloating(false);
    picture->setContentsMargins(0, 0, 0, 0);
    picture->resize(picture->sizeHint());
    return picture;
}

} // namespace

KESTROVA_SCENE(attributes_window)
{
    return dockPicture("Attributes Dock Widget");
}

KESTROVA_SCENE(references_window)
{
    return dockPicture("References Dock Widget");
}
