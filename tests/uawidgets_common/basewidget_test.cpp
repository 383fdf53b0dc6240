// A dialog's geometry goes through the settings hook the application installs: kept per object
// name while a hook is installed, nothing kept (and nothing fails) while none is.
#include "guitest.h"

#include <uawidgets/qzenbasewidget.h>
#include <uawidgets/qzenusersettinghook.h>

#include <QDialog>
#include <QtTest>

namespace {

QMap<QString, QVariant> stored;

QVariant readStored(const QString& key)
{
    return stored.value(key);
}

void writeStored(const QString& key, const QVariant& value)
{
    stored.insert(key, value);
}

} // namespace

class BaseWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        Qzen::setUserSettingHooks(nullptr, nullptr);
        stored.clear();
    }

    // Without a hook (a program without the application's store) a dialog saves and restores
    // nothing, and reads give an invalid value.
    void withoutHookNothingIsKept()
    {
        QVERIFY(!Qzen::userSetting(QStringLiteral("Probe/geometry")).isValid());
        Qzen::setUserSetting(QStringLiteral("Probe/geometry"), QByteArray("x"));
        QVERIFY(!Qzen::userSetting(QStringLiteral("Probe/geometry")).isValid());
        {
            QzenBaseWidget<QDialog> dialog;
            dialog.setObjectName(QStringLiteral("Probe"));
            dialog.resize(333, 222);
            dialog.restoreWindowGeometry();
            QCOMPARE(dialog.size(), QSize(333, 222));
        }
        QVERIFY(stored.isEmpty());
        // Half a hook counts as none.
        Qzen::setUserSettingHooks(readStored, nullptr);
        stored.insert(QStringLiteral("geometry"), QByteArray("kept"));
        QVERIFY(!Qzen::userSetting(QStringLiteral("geometry")).isValid());
    }

    // With a hook the geometry is kept under "<object name>/geometry" ("geometry" without a name)
    // and a later dialog of the same name gets it back.
    void hookKeepsGeometryPerObjectName()
    {
        Qzen::setUserSettingHooks(readStored, writeStored);
        {
            QzenBaseWidget<QDialog> dialog;
            dialog.setObjectName(QStringLiteral("Probe"));
            dialog.show();
            dialog.resize(333, 222);
        }
        QVERIFY(stored.contains(QStringLiteral("Probe/geometry")));
        {
            QzenBaseWidget<QDialog> dialog;
            dialog.setObjectName(QStringLiteral("Probe"));
            dialog.restoreWindowGeometry();
            QCOMPARE(dialog.size(), QSize(333, 222));
        }
        {
            // Never shown: nothing to keep.
            QzenBaseWidget<QDialog> unnamed;
        }
        QVERIFY(!stored.contains(QStringLiteral("geometry")));
        {
            QzenBaseWidget<QDialog> unnamed;
            unnamed.show();
        }
        QCOMPARE(stored.keys(), QStringList({QStringLiteral("Probe/geometry"), QStringLiteral("geometry")}));
    }
};

KESTROVA_GUI_TEST_MAIN(BaseWidgetTest)
#include "basewidget_test.moc"
