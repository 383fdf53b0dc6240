// The property page base: the mask combo box and the modified flag of a page across load, edit,
// apply and discard (with the configuration page as the page under test).
#include "pubsubconfigpage_configuration.h"
#include "pubsubconfigpagebase.h"
#include "pubsubconfig_fixture.h"

#include <guitest.h>
#include <uabase/uastacksetup.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>
#include <QWheelEvent>

namespace {

// A page with one mask combo box of three bits.
class MaskPage : public QzenPubSubAbstractPage
{
public:
    MaskPage() : QzenPubSubAbstractPage(9)
    {
        combo = new QComboBox(createScrollArea());
        initMaskComboBox(combo, {{QStringLiteral("PublisherId"), 0x1}, {QStringLiteral("GroupHeader"), 0x2},
                                 {QStringLiteral("PromotedFields"), 0x10}});
    }
    void sltOk() override {}
    void sltCancel() override {}
    QComboBox* combo;
};

} // namespace

class PageBaseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    void maskText_data()
    {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("readBack");
        QTest::newRow("none") << 0u << "None" << 0u;
        QTest::newRow("first and third") << 0x11u << "PublisherId | PromotedFields" << 0x11u;
        QTest::newRow("all") << 0x13u << "PublisherId | GroupHeader | PromotedFields" << 0x13u;
        // Bits that no item carries are not read back.
        QTest::newRow("foreign bits") << 0xFF02u << "GroupHeader" << 0x2u;
    }
    void maskText()
    {
        QFETCH(quint32, value);
        QFETCH(QString, text);
        QFETCH(quint32, readBack);
        MaskPage page;
        QCOMPARE(page.combo->lineEdit()->text(), QStringLiteral("None"));
        QVERIFY(page.combo->lineEdit()->isReadOnly());
        // From another value first, so that every item changes.
        QzenPubSubAbstractPage::setMaskValue(page.combo, ~value & 0x13u);
        QzenPubSubAbstractPage::setMaskValue(page.combo, value);
        QCOMPARE(page.combo->lineEdit()->text(), text);
        QCOMPARE(page.combo->lineEdit()->toolTip(), text);
        QCOMPARE(page.combo->lineEdit()->cursorPosition(), 0);
        QCOMPARE(QzenPubSubAbstractPage::maskValue(page.combo), readBack);
        auto* model = qobject_cast<QStandardItemModel*>(page.combo->model());
        QVERIFY(model);
        QCOMPARE(model->parent(), page.combo);
        QVERIFY(!(model->item(0)->flags() & Qt::ItemIsSelectable));
    }

    // Keys, the wheel and Enter on the combo box leave the checked items' text on show, the mask
    // and the items as they were.
    void maskTextKeptByKeysAndWheel_data()
    {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<int>("action");  // 0 Down, 1 wheel, 2 Enter in the line edit
        QTest::addColumn<QString>("text");
        // 0x2 shows one item's own text, which Enter finds among the items.
        for (const quint32 value : {0x11u, 0u, 0x2u})
        {
            const QString text = value == 0x11u ? QStringLiteral("PublisherId | PromotedFields")
                                 : value ? QStringLiteral("GroupHeader") : QStringLiteral("None");
            const char* names[] = {"Down", "wheel", "Enter"};
            for (int action = 0; action < 3; ++action)
                QTest::addRow("%s, mask %x", names[action], value) << value << action << text;
        }
    }
    void maskTextKeptByKeysAndWheel()
    {
        QFETCH(quint32, value);
        QFETCH(int, action);
        QFETCH(QString, text);
        MaskPage page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QzenPubSubAbstractPage::setMaskValue(page.combo, ~value & 0x13u);
        QzenPubSubAbstractPage::setMaskValue(page.combo, value);
        QSignalSpy edits(page.combo->model(), &QAbstractItemModel::dataChanged);
        switch (action)
        {
        case 0: QTest::keyClick(page.combo, Qt::Key_Down); break;
        case 1:
        {
            QWheelEvent wheel(QPointF(5, 5), page.combo->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(page.combo, &wheel);
            break;
        }
        default: QTest::keyClick(page.combo->lineEdit(), Qt::Key_Return); break;
        }
        QCOMPARE(page.combo->lineEdit()->text(), text);
        QCOMPARE(page.combo->lineEdit()->toolTip(), text);
        QCOMPARE(page.combo->count(), 3);
        QCOMPARE(QzenPubSubAbstractPage::maskValue(page.combo), value);
        QCOMPARE(edits.count(), 0);
    }

    // Checked from the keyboard: Space in the open list toggles the current item and the text
    // follows; Return closes the list and leaves the mask as it is.
    void maskCheckedFromKeyboard()
    {
        MaskPage page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QzenPubSubAbstractPage::setMaskValue(page.combo, 0x1u);
        page.combo->showPopup();
        QAbstractItemView* view = page.combo->view();
        QTRY_VERIFY(view->isVisible());
        view->setCurrentIndex(page.combo->model()->index(2, 0));
        QTest::keyClick(view, Qt::Key_Space);
        QCOMPARE(QzenPubSubAbstractPage::maskValue(page.combo), 0x11u);
        QCOMPARE(page.combo->lineEdit()->text(), QStringLiteral("PublisherId | PromotedFields"));
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(QzenPubSubAbstractPage::maskValue(page.combo), 0x11u);
        QCOMPARE(page.combo->lineEdit()->text(), QStringLiteral("PublisherId | PromotedFields"));
        QCOMPARE(page.combo->count(), 3);
    }

    // A model that is not a combo box's changes nothing.
    void maskSignalFromForeignModel()
    {
        MaskPage page;
        QStandardItemModel foreign;
        connect(&foreign, &QStandardItemModel::dataChanged, &page, &QzenPubSubAbstractPage::sltMaskComboBoxChanged);
        foreign.appendRow(new QStandardItem(QStringLiteral("x")));
        foreign.item(0)->setCheckState(Qt::Checked);
        QCOMPARE(page.combo->lineEdit()->text(), QStringLiteral("None"));
    }

    void scrollAreaAndStyle()
    {
        QzenPubSubConfigurationPage page;
        QCOMPARE(page.pageType(), 1);
        QCOMPARE(page.size(), QSize(665, 456));
        QScrollArea* area = page.findChild<QScrollArea*>(QStringLiteral("scrollArea"));
        QVERIFY(area);
        QVERIFY(area->widgetResizable());
        page.setApplicationInterface(nullptr);
        QVERIFY(area->styleSheet().startsWith(QStringLiteral("QScrollArea { background: transparent; }\n")));
    }

    // Load, edit, apply and discard: the flag and the signals that the document follows.
    void configurationPageProtocol()
    {
        kestrova::test::TestOwner owner;
        PubSubConfigurationData configuration(&owner);
        configuration.setEnabled(true);
        QzenPubSubConfigurationPage page;
        page.setApplicationInterface(nullptr);
        QSignalSpy changed(&page, &QzenPubSubAbstractPage::changed);
        QSignalSpy modified(&page, &QzenPubSubAbstractPage::modified);
        auto* check = page.findChild<QCheckBox*>(QStringLiteral("checkBox_enabled"));
        QVERIFY(check);

        // Null leaves the form alone and sends nothing.
        page.setConfiguration(nullptr);
        QCOMPARE(changed.count(), 0);

        // Loading toggles the box (which passes through the change slot) but leaves the page clean.
        page.loadItem(&configuration, &configuration);
        QVERIFY(check->isChecked());
        QVERIFY(!page.isModified());
        QVERIFY(changed.count() >= 1);

        check->setChecked(false);
        QVERIFY(page.isModified());
        page.sltCancel();
        QVERIFY(!page.isModified());
        QVERIFY(check->isChecked());
        QVERIFY(configuration.isEnabled());
        QCOMPARE(modified.count(), 0);

        check->setChecked(false);
        changed.clear();
        page.sltOk();
        QVERIFY(!configuration.isEnabled());
        QVERIFY(!page.isModified());
        QCOMPARE(modified.count(), 1);
        QVERIFY(changed.count() >= 1);

        // OK without an edit still applies; the buttons signal whatever the flag.
        page.sltOk();
        QCOMPARE(modified.count(), 2);
        check->setChecked(true);
        QSignalSpy save(&page, &QzenPubSubConfigurationPage::saveToFile);
        QSignalSpy write(&page, &QzenPubSubConfigurationPage::writeToServer);
        QSignalSpy show(&page, &QzenPubSubConfigurationPage::showConfiguration);
        page.findChild<QPushButton*>(QStringLiteral("pushButton_saveToFile"))->click();
        page.findChild<QPushButton*>(QStringLiteral("pushButton_writeToServer"))->click();
        page.findChild<QPushButton*>(QStringLiteral("pushButton_showConfig"))->click();
        QCOMPARE(save.count() + write.count() + show.count(), 3);
        QVERIFY(page.isModified());
        page.clearModified();
        QVERIFY(!page.isModified());
        QVERIFY(check->isChecked());

        // By keyboard: Tab from the switch to each button, Space presses it.
        page.show();
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        const QList<QPair<QString, QSignalSpy*>> buttons{{QStringLiteral("pushButton_saveToFile"), &save},
                                                         {QStringLiteral("pushButton_writeToServer"), &write},
                                                         {QStringLiteral("pushButton_showConfig"), &show}};
        for (const auto& button : buttons)
        {
            auto* target = page.findChild<QPushButton*>(button.first);
            check->setFocus();
            for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), target);
            const int before = button.second->count();
            QTest::keyClick(target, Qt::Key_Space);
            QCOMPARE(button.second->count(), before + 1);
        }
        QVERIFY(check->isChecked());
    }
};

KESTROVA_GUI_TEST_MAIN(PageBaseTest)
#include "pagebase_test.moc"
