#include "guitest.h"
#include "scriptedquestions.h"

#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QSettings>
#include <QtTest>

using kestrova::test::ScriptedQuestions;

// A dialog whose accept() refuses while its field is empty, like the application's forms.
class FormDialog : public QDialog
{
    Q_OBJECT
public:
    FormDialog() { setWindowTitle(QStringLiteral("Form")); edit = new QLineEdit(this); }
    void accept() override
    {
        if (!edit->text().isEmpty())
            QDialog::accept();
    }
    QLineEdit* edit;
};

class QuestionsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QSettings settings(QStringLiteral("tessvale"), QStringLiteral("kestrova"));
        settings.setValue(QStringLiteral("Suite/Written"), QStringLiteral("yes"));
    }

    void homeIsTemporary()
    {
        const QString home = QDir::homePath();
        QVERIFY(home.contains(QStringLiteral("kestrova-home-")));
        QVERIFY(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(home));
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tessvale"),
            QStringLiteral("kestrova"));
        QVERIFY(settings.fileName().startsWith(home));
        const QString next = kestrova::test::freshHome();
        QVERIFY(next != home);
        QCOMPARE(QDir::homePath(), next);
        // The settings follow the new home (Qt names their folder only once per process).
        QSettings again(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tessvale"),
            QStringLiteral("kestrova"));
        QVERIFY2(again.fileName().startsWith(next), qPrintable(again.fileName()));
    }

    // Each function and row starts with the settings initTestCase left, never with a case's own.
    void settingsStartAsTheSuiteLeftThem_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("first") << QStringLiteral("first");
        QTest::newRow("second") << QStringLiteral("second");
    }
    void settingsStartAsTheSuiteLeftThem()
    {
        QFETCH(QString, key);
        {
            QSettings settings(QStringLiteral("tessvale"), QStringLiteral("kestrova"));
            QCOMPARE(settings.value(QStringLiteral("Suite/Written")).toString(), QStringLiteral("yes"));
            settings.beginGroup(QStringLiteral("Case"));
            QCOMPARE(settings.childKeys(), QStringList());
            settings.setValue(key, true);
        }
        kestrova::test::freshSettings();
        QSettings settings(QStringLiteral("tessvale"), QStringLiteral("kestrova"));
        QVERIFY(!settings.contains(QStringLiteral("Case/") + key));
        QCOMPARE(settings.value(QStringLiteral("Suite/Written")).toString(), QStringLiteral("yes"));
    }

    void realSeamIsDefault()
    {
        QVERIFY(QzenQuestions::installed() == nullptr);
        QVERIFY(dynamic_cast<QzenWidgetQuestions*>(QzenQuestions::instance()) != nullptr);
        {
            ScriptedQuestions scripted;
            QCOMPARE(QzenQuestions::instance(), static_cast<QzenQuestions*>(&scripted));
        }
        QVERIFY(QzenQuestions::installed() == nullptr);
    }

    void answersInOrderAndRecords()
    {
        ScriptedQuestions scripted;
        scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Certificate"));
        scripted.answerText(QStringLiteral("secret"));
        scripted.answerFiles(QzenQuestions::SaveFile, {QStringLiteral("/tmp/x.der")});
        QCOMPARE(Qzen::question(nullptr, QStringLiteral("Certificate expires"), QStringLiteral("Renew?")),
            QMessageBox::Yes);
        bool ok = false;
        QCOMPARE(QzenQuestions::instance()->text(nullptr, QStringLiteral("Password"), QStringLiteral("Key"),
                     QLineEdit::Password, QString(), &ok),
            QStringLiteral("secret"));
        QVERIFY(ok);
        QCOMPARE(QzenQuestions::instance()->saveFileName(nullptr, QStringLiteral("Save"), QString(), QString(),
                     nullptr),
            QStringLiteral("/tmp/x.der"));
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().size(), 3);
        QCOMPARE(scripted.asked().at(0).text, QStringLiteral("Renew?"));
        QCOMPARE(scripted.asked().at(1).kind, QzenQuestions::Text);
    }

    void unexpectedQuestionFailsWithItsText()
    {
        ScriptedQuestions scripted;
        QStringList failures;
        scripted.setFailureHandler([&](const QString& text) { failures << text; });
        scripted.answerText(QStringLiteral("x"));
        // The wrong kind first, then nothing left after the text is taken.
        QCOMPARE(Qzen::warning(nullptr, QStringLiteral("Disk"), QStringLiteral("Full"),
                     QMessageBox::Ok | QMessageBox::Cancel),
            QMessageBox::Cancel);
        QCOMPARE(failures.size(), 1);
        QVERIFY(failures.at(0).contains(QStringLiteral("Full")));
        bool ok = true;
        QzenQuestions::instance()->text(nullptr, QStringLiteral("T"), QStringLiteral("L"), QLineEdit::Normal,
            QString(), &ok);
        QVERIFY(ok);
        QzenQuestions::instance()->text(nullptr, QStringLiteral("T"), QStringLiteral("Again"), QLineEdit::Normal,
            QString(), &ok);
        QVERIFY(!ok);
        QCOMPARE(failures.size(), 2);
        QVERIFY(failures.at(1).contains(QStringLiteral("no answer scripted")));
    }

    void dialogAnswersRunTheDialogsOwnChecks()
    {
        ScriptedQuestions scripted;
        scripted.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("Form"));
        scripted.answerDialog(
            [](QDialog* d) {
                static_cast<FormDialog*>(d)->edit->setText(QStringLiteral("filled"));
                return int(QDialog::Accepted);
            },
            QStringLiteral("FormDialog"));
        FormDialog empty;
        QCOMPARE(Qzen::exec(&empty), int(QDialog::Rejected));
        FormDialog filled;
        QCOMPARE(Qzen::exec(&filled), int(QDialog::Accepted));
        QCOMPARE(scripted.asked().at(1).text, QStringLiteral("FormDialog"));
    }
};

KESTROVA_GUI_TEST_MAIN(QuestionsTest)
#include "questions_test.moc"
