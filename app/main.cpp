#include <app/kestrovaconstants.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

// The start-up sequence and the main window grow here; until then the window is an empty frame.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(Kestrova::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(Kestrova::ApplicationName));
    QCoreApplication::setApplicationVersion(Kestrova::applicationVersion());

    QMainWindow window;
    window.setWindowTitle(QString::fromLatin1(Kestrova::ProductName));
    window.setCentralWidget(new QLabel(QObject::tr("Kestrova"), &window));
    window.resize(1024, 768);
    window.show();
    return app.exec();
}
