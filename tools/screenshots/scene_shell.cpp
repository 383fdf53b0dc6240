/*
 * Builds a plain main window with the product name as its title and a centred label widget as its
 * only content.
 */
#include "scene.h"

#include <app/kestrovaconstants.h>

#include <QLabel>
#include <QMainWindow>

KESTROVA_SCENE(main_window_frame)
{
    auto* window = new QMainWindow;
    window->setWindowTitle(QString::fromLatin1(Kestrova::ProductName));
    window->setCentralWidget(new QLabel(QObject::tr("Kestrova"), window));
    window->resize(800, 600);
    return window;
}
