/*
 * Checks how code asks the user: through the object QzenQuestions::instance() returns, which is a
 * QzenWidgetQuestions showing real dialogs unless a ScriptedQuestions is alive and answers
 * instead. Scripted answers are queued before the code that asks runs, are taken in order, and
 * each question is recorded for later checks. The save-name rules run over both ways: with real
 * dialogs a timer-driven FileDialogUser types, answers and cancels from inside the modal loop, so
 * it must exist before the blocking call. The remaining functions check the temporary home and the
 * settings, whose baseline is what initTestCase writes.
 */
#include "guitest.h"
#include "scriptedquestions.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QSettings>
#include <QtTest>

using kestrova::test::ScriptedQuestions;

// A dialog whose accept() refuses while its field is empty, like the application's forms.
class FormDialog : public QDialog
{
    Q_OBJECT
public:
    // The field is a child of the dialog, so Qt deletes it together with the dialog and the raw
    // pointer needs no cleanup.
    FormDialog() { setWindowTitle(QStringLiteral("Form")); edit = new QLineEdit(this); }
    void accept() override
    {
        // Returning without the base call leaves the dialog open and its result at the initial
        // Rejected. The test of the dialog answers depends on this: an Accepted answer to an empty
        // form must still come out as Rejected.
        if (!edit->text().isEmpty())
            QDialog::accept();
    }
    // Public so that a scripted answer can fill the field from outside, as a typing user would.
    QLineEdit* edit;
};

// Plays the user at the real file dialog: types a name and accepts, answers every replace question
// with one button, and cancels the dialog when it comes back (after a No).
class FileDialogUser : public QObject
{
    Q_OBJECT
public:
    // Create the user before the call that opens the dialog: that call blocks, and the first step
    // is run by the dialog's own event loop.
    FileDialogUser(const QString& typed, QMessageBox::StandardButton answer) : m_typed(typed), m_answer(answer)
    {
        // With this object as context, pending steps are dropped when it is destroyed, so none can
        // run after the test's block has ended.
        QTimer::singleShot(0, this, &FileDialogUser::step);
    }
    // Texts of the message boxes in the order they were answered.
    QStringList questions;
    // Counts the steps that acted on a visible file dialog. It ends at 1 when the first accept
    // went through and at 2 when a No brought the dialog back and it was cancelled.
    int fileDialogs = 0;

private:
    // Re-armed before acting: the next step runs inside the modal loop that the action opens.
    void step()
    {
        // Bounds the chain of timers: 4000 steps of at least 5 ms are 20 seconds or more, after
        // which nothing is re-armed.
        if (++m_steps > 4000)
            return;
        QTimer::singleShot(5, this, &FileDialogUser::step);
        // The replace question opens on top of the file dialog and is then the active modal
        // widget, so it is handled before the dialog below it. With no modal widget this is null,
        // both casts fail and the step merely waits for the next one.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // A box that is not shown yet, or lacks the wanted button, is left for a later step
            // instead of being counted as answered.
            if (!box->isVisible() || !box->button(m_answer))
                return;
            // The text is read before the click, because the click closes the box.
            questions << box->text();
            box->button(m_answer)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (!dialog->isVisible())
                return;
            // The post-increment makes the first visit see 0 and type the name; the next visit
            // sees 1, which means the dialog came back, and cancels it.
            if (fileDialogs++ > 0) {
                dialog->reject();
                return;
            }
            // This is the object name of the name field inside Qt's own file dialog. A dialog
            // without such a field is rejected below, so that the blocking call returns and the
            // test fails on its comparisons rather than hanging.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name) {
                dialog->reject();
                return;
            }
            name->setText(m_typed);
            // QFileDialog::accept() is protected, but as a slot it can be invoked by name. On the
            // same thread the call is direct, so a replace question runs its loop inside this
            // line.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    }

    QString m_typed;
    QMessageBox::StandardButton m_answer;
    int m_steps = 0;
};

class QuestionsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QSettings settings(QStringLiteral("tessvale"), QStringLiteral("kestrova"));
        // The value is on disk once the settings object goes out of scope at the end of this
        // function. Later functions expect to read "yes" here, so the key must stay.
        settings.setValue(QStringLiteral("Suite/Written"), QStringLiteral("yes"));
    }

    void homeIsTemporary()
    {
        // The home folder and the configuration folder below it have to be the suite's temporary
        // ones; otherwise the tests would read and write the settings of the person running them.
        const QString home = QDir::homePath();
        QVERIFY(home.contains(QStringLiteral("kestrova-home-")));
        QVERIFY(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(home));
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tessvale"),
            QStringLiteral("kestrova"));
        QVERIFY(settings.fileName().startsWith(home));
        // freshHome() has to return a different folder and also make it the current home, which
        // the two checks below tell apart.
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
        // Two rows are needed: a key left behind by "first" would show up in the empty-group check
        // of "second".
        QTest::newRow("first") << QStringLiteral("first");
        QTest::newRow("second") << QStringLiteral("second");
    }
    void settingsStartAsTheSuiteLeftThem()
    {
        QFETCH(QString, key);
        {
            // The inner scope ends this object, and so writes its key out, before freshSettings()
            // runs. An object still alive then could write its pending key afterwards.
            QSettings settings(QStringLiteral("tessvale"), QStringLiteral("kestrova"));
            QCOMPARE(settings.value(QStringLiteral("Suite/Written")).toString(), QStringLiteral("yes"));
            settings.beginGroup(QStringLiteral("Case"));
            // Lists the keys directly inside the group "Case"; it is empty unless an earlier row's
            // key survived.
            QCOMPARE(settings.childKeys(), QStringList());
            settings.setValue(key, true);
        }
        kestrova::test::freshSettings();
        // A new object, so that the values come from the store as it is after the reset.
        QSettings settings(QStringLiteral("tessvale"), QStringLiteral("kestrova"));
        QVERIFY(!settings.contains(QStringLiteral("Case/") + key));
        QCOMPARE(settings.value(QStringLiteral("Suite/Written")).toString(), QStringLiteral("yes"));
    }

    void realSeamIsDefault()
    {
        // A null installed() means that no replacement is set, in which case instance() falls back
        // to the widget implementation.
        QVERIFY(QzenQuestions::installed() == nullptr);
        QVERIFY(dynamic_cast<QzenWidgetQuestions*>(QzenQuestions::instance()) != nullptr);
        {
            // Constructing the object installs it and destroying it uninstalls it, so the scope
            // decides how long questions are scripted.
            ScriptedQuestions scripted;
            QCOMPARE(QzenQuestions::instance(), static_cast<QzenQuestions*>(&scripted));
        }
        QVERIFY(QzenQuestions::installed() == nullptr);
    }

    void answersInOrderAndRecords()
    {
        ScriptedQuestions scripted;
        // "Certificate" is just a part of the title asked below, "Certificate expires": the
        // expected text need not be the whole title.
        scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Certificate"));
        scripted.answerText(QStringLiteral("secret"));
        scripted.answerFiles(QzenQuestions::SaveFile, {QStringLiteral("/tmp/x.der")});
        QCOMPARE(Qzen::question(nullptr, QStringLiteral("Certificate expires"), QStringLiteral("Renew?")),
            QMessageBox::Yes);
        // Starts as false so that the later check proves the scripted answer set it.
        bool ok = false;
        QCOMPARE(QzenQuestions::instance()->text(nullptr, QStringLiteral("Password"), QStringLiteral("Key"),
                     QLineEdit::Password, QString(), &ok),
            QStringLiteral("secret"));
        QVERIFY(ok);
        QCOMPARE(QzenQuestions::instance()->saveFileName(nullptr, QStringLiteral("Save"), QString(), QString(),
                     nullptr),
            QStringLiteral("/tmp/x.der"));
        // No answer may be left over, and the record holds the three questions in the order asked:
        // message, text, file.
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().size(), 3);
        QCOMPARE(scripted.asked().at(0).text, QStringLiteral("Renew?"));
        QCOMPARE(scripted.asked().at(1).kind, QzenQuestions::Text);
    }

    // A save name completed with the default suffix, and the replace question about the completed file:
    // the real dialog and the scripted seam alike.
    void saveNameCompletedBeforeReplaceQuestion_data()
    {
        QTest::addColumn<bool>("real");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("suffix");
        // The suffix rule and the answer button travel as int and are cast back to their enums in
        // the test function.
        QTest::addColumn<int>("rule");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<bool>("callerAsks");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("asked"); // the file the replace question names, empty: none
        QTest::addColumn<QString>("result");
        const int none = QzenQuestions::SuffixWhenNone;
        const int unlessEnds = QzenQuestions::SuffixUnlessEndsIt;
        const int no = QMessageBox::No;
        const int yes = QMessageBox::Yes;
        // Each of the ten cases is added once for the real dialog and once for the script, which
        // gives twenty rows.
        for (const bool real : {true, false}) {
            // Returns the row with its first column, "real", already filled, so the values
            // streamed after it start with "typed". Qt copies the row name, so the temporary
            // string behind it may go.
            const auto row = [real](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(
                           real ? QStringLiteral("real") : QStringLiteral("scripted"), QLatin1String(name))))
                    << real;
            };
            // "session" has no suffix and becomes "session.log", which exists. The question
            // therefore names the completed file, and No leaves the result empty.
            row("completed file exists, No") << "session" << "log" << none << "session.log" << false << no
                                              << "session.log" << "";
            row("completed file exists, Yes") << "session" << "log" << none << "session.log" << false << yes
                                               << "session.log" << "session.log";
            row("completed file new") << "session" << "log" << none << "" << false << no << "" << "session.log";
            // The name already has a suffix and is not completed. "SESSION.LOG" is then a
            // different file from the existing "session.log" where file names are case-sensitive,
            // so nothing is asked.
            row("upper-case suffix kept") << "SESSION.LOG" << "log" << none << "session.log" << false << no << ""
                                           << "SESSION.LOG";
            row("another suffix kept") << "session.txt" << "log" << none << "session.log" << false << no << ""
                                        << "session.txt";
            // The dot belongs to the folder "logs.d" and does not count as a suffix of "session".
            // The question names the file alone, without its folder.
            row("dot in a folder name, No") << "logs.d/session" << "log" << none << "logs.d/session.log" << false
                                             << no << "session.log" << "";
            // Under this rule the suffix "bin" does not satisfy the name: "config.bin" does not
            // end in "uabinary", so it becomes "config.bin.uabinary".
            row("suffix unless it ends the name, No") << "config.bin" << "uabinary" << unlessEnds
                                                       << "config.bin.uabinary" << false << no
                                                       << "config.bin.uabinary" << "";
            // "UABINARY" differs in case from "uabinary", so the suffix is appended although the
            // name seems to have it already.
            row("suffix ends the name case-sensitively, Yes")
                << "config.UABINARY" << "uabinary" << unlessEnds << "config.UABINARY.uabinary" << false << yes
                << "config.UABINARY.uabinary" << "config.UABINARY.uabinary";
            // The caller's option suppresses the question, yet the name is still completed. The
            // "no" in this row is thus never used.
            row("caller asks per file") << "session" << "log" << none << "session.log" << true << no << ""
                                         << "session.log";
            row("no default suffix, No") << "copy" << "" << none << "copy" << false << no << "copy" << "";
        }
    }
    void saveNameCompletedBeforeReplaceQuestion()
    {
        QFETCH(bool, real);
        QFETCH(QString, typed);
        QFETCH(QString, suffix);
        QFETCH(int, rule);
        QFETCH(QString, existing);
        QFETCH(bool, callerAsks);
        QFETCH(int, answer);
        QFETCH(QString, asked);
        QFETCH(QString, result);
        QTemporaryDir dir;
        // Made for every row, although just the folder row needs it: a name in a folder that does
        // not exist could not be chosen or created there.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("logs.d")));
        if (!existing.isEmpty()) {
            QFile file(dir.filePath(existing));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        const QFileDialog::Options options =
            callerAsks ? QFileDialog::Options(QFileDialog::DontConfirmOverwrite) : QFileDialog::Options();
        const QString replace = asked.isEmpty() ? QString() : QzenQuestions::replaceQuestion(asked);
        QString chosen;
        QStringList questions;
        if (real) {
            // A script still installed would answer in place of the real dialog, and the row would
            // test the wrong implementation.
            QVERIFY(QzenQuestions::installed() == nullptr);
            FileDialogUser user(typed, QMessageBox::StandardButton(answer));
            chosen = QzenQuestions::instance()->saveFileName(nullptr, QStringLiteral("Save Log As"), dir.path(),
                QStringLiteral("Log Files (*.log)"), nullptr, options, suffix, QzenQuestions::SuffixRule(rule));
            // The record is taken before the user object goes out of scope with this block.
            questions = user.questions;
            // A No goes back to the dialog, which the user then cancels.
            QCOMPARE(user.fileDialogs, asked.isEmpty() || answer == QMessageBox::Yes ? 1 : 2);
        } else {
            ScriptedQuestions scripted;
            // The script supplies a full path, while the user at the real dialog types a name
            // relative to the folder that was passed in.
            scripted.answerFiles(QzenQuestions::SaveFile, {dir.filePath(typed)}, QStringLiteral("Save Log As"));
            // An answer is queued just when a question is expected, because an unused one would
            // stay pending and fail the check below.
            if (!asked.isEmpty())
                scripted.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("Save Log As"));
            chosen = QzenQuestions::instance()->saveFileName(nullptr, QStringLiteral("Save Log As"), dir.path(),
                QStringLiteral("Log Files (*.log)"), nullptr, options, suffix, QzenQuestions::SuffixRule(rule));
            QCOMPARE(scripted.pending(), 0);
            // The record also contains the file question itself, so it is filtered down to the
            // message boxes before the comparison.
            for (const ScriptedQuestions::Asked& question : scripted.asked())
                if (question.kind == QzenQuestions::Message)
                    questions << question.text;
        }
        QCOMPARE(questions, replace.isEmpty() ? QStringList() : QStringList{replace});
        // A cancelled save gives an empty string, and so does a No in the scripted case.
        QCOMPARE(chosen, result.isEmpty() ? QString() : QDir(dir.path()).filePath(result));
        // Asking for a name must leave the chosen file alone, even after a Yes: writing it is the
        // caller's part.
        if (!existing.isEmpty()) {
            QFile file(dir.filePath(existing));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("old"));
        }
    }

    void unexpectedQuestionFailsWithItsText()
    {
        ScriptedQuestions scripted;
        QStringList failures;
        // With a handler set, failures are collected here, so the test can check them instead of
        // being failed by them.
        scripted.setFailureHandler([&](const QString& text) { failures << text; });
        // A text answer is queued, but a message box is asked first. The mismatch is reported, the
        // warning returns Cancel, and the text answer stays in the queue for the next text
        // question.
        scripted.answerText(QStringLiteral("x"));
        // The wrong kind first, then nothing left after the text is taken.
        QCOMPARE(Qzen::warning(nullptr, QStringLiteral("Disk"), QStringLiteral("Full"),
                     QMessageBox::Ok | QMessageBox::Cancel),
            QMessageBox::Cancel);
        QCOMPARE(failures.size(), 1);
        QVERIFY(failures.at(0).contains(QStringLiteral("Full")));
        // Starts as true and stays so after the first text, which takes the queued answer; the
        // second finds the queue empty and must set it to false.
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
        // The function plays the user and returns the wanted result. The second argument is
        // matched here against the window title "Form", and in the next answer against the class
        // name "FormDialog".
        scripted.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("Form"));
        scripted.answerDialog(
            [](QDialog* d) {
                // The cast holds because the dialog run with this second answer is the FormDialog
                // named filled.
                static_cast<FormDialog*>(d)->edit->setText(QStringLiteral("filled"));
                return int(QDialog::Accepted);
            },
            QStringLiteral("FormDialog"));
        FormDialog empty;
        // The answer says Accepted, but the empty field makes accept() refuse, and so the caller
        // gets Rejected.
        QCOMPARE(Qzen::exec(&empty), int(QDialog::Rejected));
        FormDialog filled;
        QCOMPARE(Qzen::exec(&filled), int(QDialog::Accepted));
        QCOMPARE(scripted.asked().at(1).text, QStringLiteral("FormDialog"));
    }
};

KESTROVA_GUI_TEST_MAIN(QuestionsTest)
#include "questions_test.moc"
