// File mode and save-as of the ByteString, String and XmlElement edit widgets, on files that hold a
// zero byte, with a settings callback that records every key.
#include "guitest.h"
#include "scriptedquestions.h"

#include <uawidgets/qzensettingscbinterface.h>
#include <uawidgets/qzenwidgetbytestring.h>
#include <uawidgets/qzenwidgetstring.h>

#include <QFile>
#include <QVBoxLayout>
#include <QApplication>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <QSemaphore>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using kestrova::test::ScriptedQuestions;

namespace {

// Keeps values in memory and checks that every settings object it hands out comes back.
class RecordingSettings : public QzenSettingsCBInterface
{
public:
    // The QSettings object only stands for an open store: values live in the map below, and
    // nothing here reads or writes through the object. Each call must be paired with
    // deleteSettings(), which the open counter tracks.
    QSettings* createSettings() override
    {
        ++open;
        return new QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kestrova-test"),
            QStringLiteral("values"));
    }
    void deleteSettings(QSettings* settings) override
    {
        --open;
        delete settings;
    }
    // The key is noted before the null check, so a read without a settings object still shows up
    // in reads but finds no value.
    QVariant settingValue(QSettings* settings, const QString& key) override
    {
        reads << key;
        return settings ? values.value(key) : QVariant();
    }
    // A write without a settings object is dropped, so a widget that skips createSettings() leaves
    // no entry in values and the tests on the remembered file names fail.
    void setSettingValue(QSettings* settings, const QString& key, const QVariant& value) override
    {
        if (settings)
            values[key] = value;
    }
    // Created minus deleted objects. Tests expect 0 after a click: above 0 means a leaked object,
    // below 0 one deleted twice or not created here.
    int open = 0;
    QStringList reads;
    QMap<QString, QVariant> values;
};

// The length comes from the array and not from a terminator, so zero bytes inside the content are
// kept. An empty array goes in with length 0, which byteStringSummary() tells apart from the null
// value with length -1.
UaByteString bytes(const QByteArray& b)
{
    return UaByteString(b.size(), reinterpret_cast<const OpcUa_Byte*>(b.constData()));
}

// Null (length -1) and empty (length 0) both come back as an empty array. A test that cares about
// the difference must look at length() too.
QByteArray qbytes(const UaByteString& b)
{
    return b.length() > 0 ? QByteArray(reinterpret_cast<const char*>(b.data()), b.length()) : QByteArray();
}

// A file that cannot be opened gives a marker text instead of an empty array, so a comparison
// cannot mistake a missing file for an empty one.
QByteArray fileBytes(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The same steps over the three edit widgets.
struct FileEditor
{
    // Joined with ".LastLoadFilename" or ".LastSaveFilename" to form the full key that the tests
    // look up in RecordingSettings.
    QString prefix; // settings key prefix
    // The argument is 0 for an editor that can load files and 1 for a read-only one that can only
    // save. The caller owns the returned widget, through a unique_ptr or a parent.
    std::function<QzenEditWidgetBase*(quint32)> make;
    std::function<UaVariant(const QByteArray&)> variant; // a value of the editor's type
    std::function<void(QzenEditWidgetBase*, QzenSettingsCBInterface*)> setCallback;
    // One button with two roles: a checkable load and unload switch on an editor made with 0, a
    // plain "Save as..." button on one made with 1.
    std::function<QToolButton*(QzenEditWidgetBase*)> loadSave;
    std::function<QToolButton*(QzenEditWidgetBase*)> dialogButton;
    std::function<bool(QzenEditWidgetBase*)> fileMode;
};

UaVariant byteStringVariant(const QByteArray& b)
{
    UaByteString s = bytes(b);
    return UaVariant(s, true);
}

// Holds the same bytes as byteStringVariant() but is assigned as an XmlElement, so that the
// expected value has the type the XML editor deals in.
UaVariant xmlVariant(const QByteArray& b)
{
    UaByteString s = bytes(b);
    UaVariant v;
    v.assignXmlElement(s, true);
    return v;
}

// The bytes go in directly and do not pass through a QString, so that text which is not valid
// UTF-8, such as "caf\xe9", reaches the widget unchanged.
UaVariant stringVariant(const QByteArray& b)
{
    return UaVariant(UaString(b.constData(), b.size()));
}

// Builds the table for one kind. The static_casts hold only for a widget made by the same table's
// make function, so never mix the functions of two FileEditor objects. Every name other than the
// first two selects the String editor, so a new kind needs its own branch here as well as a row in
// kinds_data().
FileEditor editor(const QString& name)
{
    if (name == QLatin1String("ByteString"))
        return {QStringLiteral("QzenEditWidgetByteString"),
            [](quint32 f) -> QzenEditWidgetBase* { return new QzenEditWidgetByteString(f); }, byteStringVariant,
            [](QzenEditWidgetBase* w, QzenSettingsCBInterface* s) {
                static_cast<QzenEditWidgetByteString*>(w)->setSettingsCallback(s);
            },
            [](QzenEditWidgetBase* w) { return static_cast<QzenEditWidgetByteString*>(w)->loadSaveButton(); },
            [](QzenEditWidgetBase* w) { return static_cast<QzenEditWidgetByteString*>(w)->dialogButton(); },
            [](QzenEditWidgetBase* w) { return static_cast<QzenEditWidgetByteString*>(w)->isFileMode(); }};
    if (name == QLatin1String("XmlElement"))
        return {QStringLiteral("QzenEditWidgetXmlElement"),
            [](quint32 f) -> QzenEditWidgetBase* { return new QzenEditWidgetXmlElement(f); }, xmlVariant,
            [](QzenEditWidgetBase* w, QzenSettingsCBInterface* s) {
                static_cast<QzenEditWidgetXmlElement*>(w)->setSettingsCallback(s);
            },
            [](QzenEditWidgetBase* w) { return static_cast<QzenEditWidgetXmlElement*>(w)->loadSaveButton(); },
            [](QzenEditWidgetBase* w) { return static_cast<QzenEditWidgetXmlElement*>(w)->dialogButton(); },
            [](QzenEditWidgetBase* w) { return static_cast<QzenEditWidgetXmlElement*>(w)->isFileMode(); }};
    return {QStringLiteral("QzenEditWidgetString"),
        [](quint32 f) -> QzenEditWidgetBase* { return new QzenEditWidgetString(f); }, stringVariant,
        [](QzenEditWidgetBase* w, QzenSettingsCBInterface* s) {
            static_cast<QzenEditWidgetString*>(w)->setSettingsCallback(s);
        },
        [](QzenEditWidgetBase* w) { return static_cast<QzenEditWidgetString*>(w)->loadSaveButton(); },
        [](QzenEditWidgetBase* w) { return static_cast<QzenEditWidgetString*>(w)->dialogButton(); },
        [](QzenEditWidgetBase* w) { return static_cast<QzenEditWidgetString*>(w)->isFileMode(); }};
}

} // namespace

// Qt Test runs all cases on one object, so the temporary folder and the files in it outlive a
// single case or data row. A case must therefore write or remove the files it depends on and not
// expect an empty folder.
class FileTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    // WriteOnly truncates, so calling this again with the same name replaces the content. The data
    // is on disk once the call returns, because the QFile closes as it goes out of scope.
    QString writeFile(const char* name, const QByteArray& content)
    {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }

private slots:
    // Shared rows for the tests that run once per editor type; their own _data slots forward here.
    // Qt Test does not run a slot whose name ends in _data as a test, so this one only supplies
    // rows.
    void kinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("ByteString") << "ByteString";
        QTest::newRow("XmlElement") << "XmlElement";
        QTest::newRow("String") << "String";
    }

    // A file holding a zero byte: the bytes types take it whole; a String refuses it openly.
    void loadFileWithZeroByte_data() { kinds_data(); }
    // Walks one editor through load, change on disk, removal of the file and unload. The String
    // row ends early, after checking that the refusal left the editor as it was.
    void loadFileWithZeroByte()
    {
        QFETCH(QString, kind);
        const FileEditor e = editor(kind);
        // The explicit length is needed: without it the array would end at the zero byte and hold
        // only "a".
        const QByteArray content("a\0b", 3);
        const QString file = writeFile("zero.bin", content);
        RecordingSettings settings;
        std::unique_ptr<QzenEditWidgetBase> w(e.make(0));
        e.setCallback(w.get(), &settings);
        const QByteArray held("held");
        w->setValue(e.variant(held));
        // The spy is created after setValue(), so that only signals caused by loading and
        // unloading are counted.
        QSignalSpy values(w.get(), SIGNAL(valueChanged(UaVariant)));

        ScriptedQuestions questions;
        // Answers are queued before the click, because the click runs the whole question and
        // answer exchange before it returns.
        questions.answerFiles(QzenQuestions::OpenFile, {file}, QStringLiteral("Load"));
        if (kind == QLatin1String("String"))
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Load"));
        e.loadSave(w.get())->click();
        // Nothing pending means that each scripted question was really asked; for a String this
        // includes the message that refuses the file.
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(settings.open, 0);
        QVERIFY(settings.reads.contains(e.prefix + QStringLiteral(".LastLoadFilename")));
        bool ok = false;
        if (kind == QLatin1String("String"))
        {
            QVERIFY(questions.asked().last().text.contains(file));
            QVERIFY(!e.fileMode(w.get()));
            // The click itself checks the button, so a refused load has to uncheck it again.
            // Otherwise the next click would count as an unload.
            QVERIFY(!e.loadSave(w.get())->isChecked());
            QVERIFY(w->value(&ok) == e.variant(held));
            QVERIFY(ok);
            // A refused file is not remembered as the last one loaded.
            QVERIFY(!settings.values.contains(e.prefix + QStringLiteral(".LastLoadFilename")));
            return;
        }
        QVERIFY(e.fileMode(w.get()));
        QVERIFY(!e.dialogButton(w.get())->isEnabled());
        QVERIFY(w->findChild<QLineEdit*>()->text().contains(QStringLiteral("Using file '%1'").arg(file)));
        QCOMPARE(settings.values.value(e.prefix + QStringLiteral(".LastLoadFilename")).toString(), file);
        // Loading announces the new value exactly once.
        QCOMPARE(values.count(), 1);
        const UaVariant fromFile = w->value(&ok);
        QVERIFY(ok);
        QVERIFY(fromFile == e.variant(content));

        // The file is read anew: a change on disk is the new value; a missing file is no value.
        writeFile("zero.bin", QByteArray("\0\0\0\0", 4));
        // The explicit length again keeps the zero bytes: the expected value is four bytes long,
        // not empty.
        QVERIFY(w->value(&ok) == e.variant(QByteArray("\0\0\0\0", 4)));
        QFile::remove(file);
        // With the file gone the editor must report failure and must not fall back to the value
        // held before, which would look like valid input.
        QVERIFY(w->value(&ok).isNullValue());
        QVERIFY(!ok);

        // Unloading gives back the value held before, and shows it.
        e.loadSave(w.get())->click();
        QVERIFY(!e.fileMode(w.get()));
        QVERIFY(e.dialogButton(w.get())->isEnabled());
        QVERIFY(w->value(&ok) == e.variant(held));
        QVERIFY(ok);
        // The line shows the summary of the restored value: "held" is four bytes long.
        QVERIFY(w->findChild<QLineEdit*>()->text().contains(QStringLiteral("Length=4")));
        // One signal for the load and one for the unload. The change on disk, the removal and the
        // calls to value() in between added none.
        QCOMPARE(values.count(), 2);
    }

    // A FIFO or a device chosen as the file is no value: reading it would hold the window until
    // another program writes, or fill the memory.
    void fileThatIsNoRegularFileIsNoValue_data() { kinds_data(); }
    void fileThatIsNoRegularFileIsNoValue()
    {
        QFETCH(QString, kind);
        const FileEditor e = editor(kind);
        const QString fifo = path("values.fifo");
        // The same path is used for each editor type, and mkfifo() fails if the name already
        // exists.
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Should the read wait for a writer after all, one comes (late), so that the case ends.
        QSemaphore done;
        // In a normal run the semaphore is released within 30 seconds and the thread ends without
        // touching the FIFO. Otherwise it tries to write for about 30 more seconds (3000 tries, 10
        // ms apart), which frees a reader that is stuck.
        std::unique_ptr<QThread> writer(QThread::create([&done, fifo] {
            if (done.tryAcquire(1, 30000))
                return;
            for (int i = 0; i < 3000; ++i) {
                // With O_NONBLOCK, opening a FIFO for writing fails at once while no reader has it
                // open. So the loop keeps control and gets a descriptor only if the editor is
                // really waiting on the FIFO.
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    (void)::write(fd, "late", 4);
                    ::close(fd);
                    return;
                }
                QThread::msleep(10);
            }
        }));
        writer->start();
        for (const QString& file : {fifo, QStringLiteral("/dev/zero")}) {
            RecordingSettings settings;
            std::unique_ptr<QzenEditWidgetBase> w(e.make(0));
            e.setCallback(w.get(), &settings);
            ScriptedQuestions questions;
            questions.answerFiles(QzenQuestions::OpenFile, {file}, QStringLiteral("Load"));
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Load"));
            e.loadSave(w.get())->click();
            // Starts as true, so that the check below passes only if the editor sets it to false
            // or has left file mode.
            bool ok = true;
            const UaVariant value = w->value(&ok);
            // Two outcomes are accepted: the file is refused when chosen, or it is taken and
            // value() then reports failure.
            QVERIFY2(!ok || !e.fileMode(w.get()), qPrintable(file));
            // "late" can only come from the helper thread, so seeing it would mean that the editor
            // had blocked on the FIFO until a writer came.
            QVERIFY2(!(value == e.variant(QByteArray("late"))), qPrintable(file));
        }
        // Release before waiting: in the other order, wait() would sit out the thread's 30 second
        // timeout.
        done.release();
        writer->wait();
    }

    // Runs without a settings callback, so loading a file must also work when there is nowhere to
    // remember its name. The text has a two-byte UTF-8 character to show that it is decoded and
    // encoded without loss.
    void stringFileModeWithText()
    {
        const QString file = writeFile("text.txt", QByteArray("abc \xc3\xa9"));
        QzenEditWidgetString w(0);
        QSignalSpy values(&w, SIGNAL(valueChanged(UaVariant)));
        QSignalSpy strings(&w, SIGNAL(stringChanged(UaString)));
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::OpenFile, {file});
        w.loadSaveButton()->click();
        QVERIFY(w.isFileMode());
        QVERIFY(w.lineEdit()->isReadOnly());
        // Once for the line's new text, once for the switch; both carry the file's text.
        QCOMPARE(values.count(), 2);
        QCOMPARE(strings.count(), 2);
        const UaVariant expected(UaString("abc \xc3\xa9"));
        for (const QList<QVariant>& args : values)
            QVERIFY(args.at(0).value<UaVariant>() == expected);
        bool ok = false;
        QVERIFY(w.value(&ok) == expected);
        QVERIFY(ok);
        w.loadSaveButton()->click();
        QVERIFY(!w.isFileMode());
        QVERIFY(!w.lineEdit()->isReadOnly());
        // Nothing was set before the load, so unloading goes back to the empty string.
        QVERIFY(w.value(&ok) == UaVariant(UaString("")));
    }

    void cancelledLoadLeavesTheEditor_data() { kinds_data(); }
    void cancelledLoadLeavesTheEditor()
    {
        QFETCH(QString, kind);
        const FileEditor e = editor(kind);
        std::unique_ptr<QzenEditWidgetBase> w(e.make(0));
        w->setValue(e.variant("xy"));
        QSignalSpy values(w.get(), SIGNAL(valueChanged(UaVariant)));
        ScriptedQuestions questions;
        // An empty list of files stands for a cancelled file dialog.
        questions.answerFiles(QzenQuestions::OpenFile, {});
        e.loadSave(w.get())->click();
        QCOMPARE(questions.asked().last().text, QString()); // no callback: empty start name
        QVERIFY(!e.loadSave(w.get())->isChecked());
        QVERIFY(!e.fileMode(w.get()));
        // A cancelled load still emits valueChanged once, although the value stays the same. A
        // cancelled edit dialog emits nothing, see cancelledDialogChangesNothing().
        QCOMPARE(values.count(), 1);
        QVERIFY(w->value(nullptr) == e.variant("xy"));
    }

    // Save-as writes exactly the value's bytes and starts the next dialog at the saved name.
    void saveAsWritesExactBytes_data() { kinds_data(); }
    void saveAsWritesExactBytes()
    {
        QFETCH(QString, kind);
        const FileEditor e = editor(kind);
        // The String content has a two-byte character and a line break. The other types get a zero
        // byte and 0xff, which no text conversion would keep; the length is 3 + 1 + 1 + 4 = 9.
        const QByteArray content = kind == QLatin1String("String") ? QByteArray("caf\xc3\xa9\nline")
                                                                   : QByteArray("<a>\0\xff</a>", 9);
        RecordingSettings settings;
        std::unique_ptr<QzenEditWidgetBase> w(e.make(1));
        QCOMPARE(e.loadSave(w.get())->text(), QStringLiteral("Save as..."));
        QVERIFY(!e.loadSave(w.get())->isCheckable());
        e.setCallback(w.get(), &settings);
        w->setValue(e.variant(content));
        const QString target = path("saved.bin");
        // The old content is longer than either value (9 or 10 bytes), so a save that only
        // overwrote the start would leave a visible tail of x.
        writeFile("saved.bin", QByteArray(64, 'x')); // truncated by the save
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {target}, QStringLiteral("Save"));
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Save")); // the dialog's replace question
        // The second save is cancelled, since only the name its dialog starts with matters.
        questions.answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save"));
        e.loadSave(w.get())->click();
        QCOMPARE(fileBytes(target), content);
        QCOMPARE(settings.values.value(e.prefix + QStringLiteral(".LastSaveFilename")).toString(), target);
        e.loadSave(w.get())->click();
        // The questions asked so far are 0, the first file dialog, 1, the replace question, and 2,
        // the second file dialog.
        QCOMPARE(questions.asked().at(2).text, target); // after the replace question
        QCOMPARE(settings.open, 0);
        QVERIFY(!e.fileMode(w.get()));
    }

    // A read-only String editor saves the value it holds, byte for byte, also where it is not
    // clean UTF-8 (a server's Latin-1 text): the line only shows it.
    void stringSaveAsWritesTheHeldBytes()
    {
        QzenEditWidgetString w(1);
        // Neither 0xe9 before a space nor 0xff is valid UTF-8. Saving the text shown in the line
        // would write replacement characters instead of these bytes.
        const QByteArray raw("caf\xe9 \xff");
        w.setValue(stringVariant(raw));
        const QString target = path("latin1.txt");
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {target}, QStringLiteral("Save"));
        w.loadSaveButton()->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(fileBytes(target), raw);
    }

    // Keys in the editor's dialog: Return presses the button that has the focus, Escape and
    // Space on Cancel reject; only the OK button takes the edited text.
    void dialogKeys_data()
    {
        QTest::addColumn<QString>("focus"); // "ok", "cancel" or "text"
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("taken");
        QTest::newRow("Return on OK") << "ok" << int(Qt::Key_Return) << true;
        QTest::newRow("Space on OK") << "ok" << int(Qt::Key_Space) << true;
        QTest::newRow("Return on Cancel") << "cancel" << int(Qt::Key_Return) << false;
        QTest::newRow("Enter on Cancel") << "cancel" << int(Qt::Key_Enter) << false;
        QTest::newRow("Space on Cancel") << "cancel" << int(Qt::Key_Space) << false;
        QTest::newRow("Escape in the text") << "text" << int(Qt::Key_Escape) << false;
    }
    // Sends one key to one widget of the open dialog, then checks both that the dialog closed and
    // whether the new text was taken.
    void dialogKeys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, taken);
        for (const QString& kind : {QStringLiteral("String"), QStringLiteral("XmlElement")}) {
            const FileEditor e = editor(kind);
            std::unique_ptr<QzenEditWidgetBase> w(e.make(0));
            w->setValue(e.variant("old"));
            QSignalSpy values(w.get(), SIGNAL(valueChanged(UaVariant)));
            ScriptedQuestions questions;
            bool closed = false;
            // The function runs in place of the user while the editor waits for its dialog, and
            // its return value is what the editor gets as the result.
            questions.answerDialog([&](QDialog* d) {
                auto* dialog = static_cast<QzenDisplayDialog*>(d);
                // The result alone is not enough: a dialog that was never closed also has result
                // 0, the same as Rejected. The finished signal shows that the key really closed
                // it.
                QObject::connect(d, &QDialog::finished, d, [&closed] { closed = true; });
                dialog->setText(QStringLiteral("new"));
                dialog->show();
                QWidget* target = focus == QLatin1String("ok") ? dialog->buttonBox()->button(QDialogButtonBox::Ok)
                    : focus == QLatin1String("cancel")         ? dialog->buttonBox()->button(QDialogButtonBox::Cancel)
                                                               : static_cast<QWidget*>(dialog->textEdit());
                // A widget gets the keyboard focus only in the active window, so activate the
                // dialog before setFocus().
                QApplication::setActiveWindow(dialog);
                target->setFocus();
                QTest::keyClick(target, Qt::Key(key));
                return d->result();
            });
            e.dialogButton(w.get())->click();
            QVERIFY2(closed, qPrintable(kind));
            QVERIFY2(w->value(nullptr) == e.variant(taken ? "new" : "old"), qPrintable(kind));
            // Checks only whether there was a signal, because the counts differ: a changed String
            // emits twice, an XmlElement once.
            QCOMPARE(values.isEmpty(), !taken);
        }
    }

    // In a dialog with a default button (the method call window), Return or Enter on the
    // editor's own buttons presses that button, not the dialog's default one.
    void returnOnTheEditorsButtons_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        for (const char* kind : {"String", "XmlElement"}) {
            QTest::addRow("%s ... Return", kind) << kind << "dialog" << int(Qt::Key_Return);
            QTest::addRow("%s ... Enter", kind) << kind << "dialog" << int(Qt::Key_Enter);
            QTest::addRow("%s Load file Return", kind) << kind << "load" << int(Qt::Key_Return);
        }
    }
    // Puts the editor in an outer dialog whose OK button is the default, and checks that the key
    // opens the editor's own dialog and leaves the outer one open.
    void returnOnTheEditorsButtons()
    {
        QFETCH(QString, kind);
        QFETCH(QString, button);
        QFETCH(int, key);
        const FileEditor e = editor(kind);
        QDialog outer;
        auto* layout = new QVBoxLayout(&outer);
        // A plain pointer is right here: adding the widget to the layout makes it a child of the
        // outer dialog, which deletes it.
        QzenEditWidgetBase* w = e.make(0);
        layout->addWidget(w);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &outer);
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &outer, &QDialog::accept);
        // This is the button that would react to Return if the editor's button let the key pass on
        // to the dialog.
        buttons->button(QDialogButtonBox::Ok)->setDefault(true);
        outer.show();
        QApplication::setActiveWindow(&outer);
        QToolButton* target = button == QLatin1String("dialog") ? e.dialogButton(w) : e.loadSave(w);
        target->setFocus();
        ScriptedQuestions questions;
        if (button == QLatin1String("dialog"))
            questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); });
        else
            questions.answerFiles(QzenQuestions::OpenFile, {});
        QTest::keyClick(target, Qt::Key(key));
        QVERIFY(outer.isVisible());
        // A dialog starts with result 0, which is Rejected, so this holds as long as accept() was
        // not called. The pending check below shows that the key did press the editor's button.
        QCOMPARE(outer.result(), int(QDialog::Rejected));
        QCOMPARE(questions.pending(), 0);
    }

    // The folder is never created, so opening the target for writing must fail. The user has to
    // get a message, as otherwise the save would seem to have worked.
    void saveAsFailureIsReported()
    {
        QzenEditWidgetByteString w(1);
        w.setValue(byteStringVariant("abc"));
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {path("no-such-folder/x.bin")});
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Save"));
        w.loadSaveButton()->click();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(questions.asked().last().text.contains(QStringLiteral("could not be written")));
    }

    void byteStringSummary_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("dots");
        QTest::newRow("null") << -1 << "Length=-1, Content=" << false;
        QTest::newRow("empty") << 0 << "Length=0, Content=" << false;
        QTest::newRow("99") << 99 << "Length=99, Content=0001" << false;
        // The dots start at 100 bytes and not above: at exactly 100 all bytes are shown and the
        // dots still follow.
        QTest::newRow("100") << 100 << "Length=100, Content=0001" << true;
        QTest::newRow("1000") << 1000 << "Length=1000, Content=0001" << true;
    }
    // The bytes count up from 0, so the hex text starts with 0001. A length of -1 in the data
    // stands for the null value.
    void byteStringSummary()
    {
        QFETCH(int, length);
        QFETCH(QString, start);
        QFETCH(bool, dots);
        QByteArray b;
        for (int i = 0; i < length; ++i)
            b.append(char(i));
        QzenEditWidgetByteString w(0u);
        UaByteString value = length < 0 ? UaByteString() : bytes(b);
        w.setByteString(value);
        const QString text = w.lineEdit()->text();
        QVERIFY2(text.startsWith(start), qPrintable(text));
        QCOMPARE(text.endsWith(QLatin1String("...")), dots);
        const int shown = qMin(qMax(length, 0), 100);
        // Two hex digits per shown byte, at most 100 bytes, plus three dots. For 99 bytes: 11 + 8
        // + 198 + 0 = 217 characters; for 1000 bytes: 13 + 8 + 200 + 3 = 224.
        QCOMPARE(text.size(), start.indexOf(QLatin1String("Content=")) + 8 + 2 * shown + (dots ? 3 : 0));
        bool ok = false;
        QVERIFY(qbytes(w.byteString(&ok)) == b);
        // The byte comparison above cannot tell null from empty, so the length is checked as well:
        // a null value must stay at -1.
        QCOMPARE(w.byteString(nullptr).length(), length < 0 ? -1 : length);
    }

    // The first input shows that outer spaces and a 0X prefix are accepted. The second has an odd
    // number of digits, so it raises an error message and must leave both the value and the signal
    // count alone.
    void byteStringDialog()
    {
        QzenEditWidgetByteString w(0u);
        QSignalSpy values(&w, SIGNAL(valueChanged(UaVariant)));
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog* d) {
            static_cast<QzenDisplayDialog*>(d)->setText(QStringLiteral("  0XABCD  "));
            return int(QDialog::Accepted);
        });
        questions.answerDialog([](QDialog* d) {
            static_cast<QzenDisplayDialog*>(d)->setText(QStringLiteral("ABC"));
            return int(QDialog::Accepted);
        });
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Conversion Error"));
        w.dialogButton()->click();
        QVERIFY(w.value(nullptr) == byteStringVariant("\xab\xcd"));
        QCOMPARE(values.count(), 1);
        w.dialogButton()->click();
        QVERIFY(w.value(nullptr) == byteStringVariant("\xab\xcd"));
        QCOMPARE(values.count(), 1);
        QCOMPARE(questions.pending(), 0);
    }

    void xmlDialogKeepsUntouchedBytes()
    {
        // Bytes that are not clean UTF-8 survive a dialog accepted unchanged.
        QzenEditWidgetXmlElement w(0);
        // The byte 0xff never occurs in UTF-8, so a value rebuilt from the dialog's text would
        // differ from this one.
        const QByteArray raw("<a>\xff</a>");
        w.setValue(xmlVariant(raw));
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); });
        questions.answerDialog([](QDialog* d) {
            static_cast<QzenDisplayDialog*>(d)->setText(QStringLiteral("<b/>"));
            return int(QDialog::Accepted);
        });
        QSignalSpy values(&w, SIGNAL(valueChanged(UaVariant)));
        w.dialogButton()->click();
        QVERIFY(w.value(nullptr) == xmlVariant(raw));
        // Accepting the dialog emits once even when the text was not changed.
        QCOMPARE(values.count(), 1);
        w.dialogButton()->click();
        QVERIFY(w.value(nullptr) == xmlVariant("<b/>"));
        QCOMPARE(values.count(), 2);
    }

    void stringDialogEmitsTwiceOnChange()
    {
        QzenEditWidgetString w(0);
        w.setValue(UaVariant("old"));
        QSignalSpy values(&w, SIGNAL(valueChanged(UaVariant)));
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog* d) {
            static_cast<QzenDisplayDialog*>(d)->setText(QStringLiteral("first\nsecond"));
            return int(QDialog::Accepted);
        });
        w.dialogButton()->click();
        // As with loading a file, one signal comes from the line's new text and one from the
        // dialog's result, so receivers must cope with repeats.
        QCOMPARE(values.count(), 2);
        // The line break must survive, although a line edit shows only a single line.
        QVERIFY(w.value(nullptr) == UaVariant("first\nsecond"));
    }

    // Text changed in the dialog, then Cancel: no signal, the value as before.
    void cancelledDialogChangesNothing_data() { kinds_data(); }
    void cancelledDialogChangesNothing()
    {
        QFETCH(QString, kind);
        const FileEditor e = editor(kind);
        std::unique_ptr<QzenEditWidgetBase> w(e.make(0));
        w->setValue(e.variant("kept"));
        QSignalSpy values(w.get(), SIGNAL(valueChanged(UaVariant)));
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog* d) {
            // The text is also valid hex, so in the ByteString row it is the Cancel that keeps the
            // old value and not a failed conversion.
            static_cast<QzenDisplayDialog*>(d)->setText(QStringLiteral("0102"));
            return int(QDialog::Rejected);
        });
        e.dialogButton(w.get())->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(values.count(), 0);
        QVERIFY(w->value(nullptr) == e.variant("kept"));
    }

    // Emptying the bytes in the dialog stores the empty value; an empty file is a valid empty value.
    void emptyBytesAreAValue()
    {
        QzenEditWidgetByteString w(0u);
        w.setValue(byteStringVariant("ab"));
        QSignalSpy values(&w, SIGNAL(valueChanged(UaVariant)));
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog* d) {
            // Only spaces: once trimmed, no digits are left, which counts as zero bytes and not as
            // a conversion error.
            static_cast<QzenDisplayDialog*>(d)->setText(QStringLiteral("  "));
            return int(QDialog::Accepted);
        });
        w.dialogButton()->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(values.count(), 1);
        bool ok = false;
        // The length must be 0 and not -1, since emptying the bytes must not turn the value into
        // null.
        QCOMPARE(w.byteString(&ok).length(), 0);
        QVERIFY(ok);

        const QString empty = writeFile("empty.bin", QByteArray());
        questions.answerFiles(QzenQuestions::OpenFile, {empty});
        w.loadSaveButton()->click();
        QVERIFY(w.isFileMode());
        ok = false;
        QCOMPARE(w.byteString(&ok).length(), 0);
        QVERIFY(ok);
        // Also in file mode the value must equal an empty byte string, so an empty file is kept
        // apart from one that cannot be read.
        QVERIFY(w.value(nullptr) == byteStringVariant(""));
    }

    // The empty XmlElement is a value: emptied in the dialog, read from an empty file, typed as an
    // empty line of the inline editor; it is not the null byte string.
    void xmlEmptyIsAValue()
    {
        QzenEditWidgetXmlElement w(0);
        w.setValue(xmlVariant("<a/>"));
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog* d) {
            static_cast<QzenDisplayDialog*>(d)->setText(QString());
            return int(QDialog::Accepted);
        });
        w.dialogButton()->click();
        bool ok = false;
        QCOMPARE(w.xmlElement(&ok).length(), 0);
        QVERIFY(ok);
        QVERIFY(w.lineEdit()->text().startsWith(QStringLiteral("Length=0,")));

        questions.answerFiles(QzenQuestions::OpenFile, {writeFile("empty.xml", QByteArray())});
        w.loadSaveButton()->click();
        QVERIFY(w.isFileMode());
        ok = false;
        QCOMPARE(w.xmlElement(&ok).length(), 0);
        QVERIFY(ok);

        // The inline editor is a separate class whose value is typed straight into its line, so
        // its handling of empty input needs its own check.
        QzenWidgetXmlElement inlineEditor(0);
        inlineEditor.setValue(xmlVariant("<a/>"));
        inlineEditor.lineEdit()->clear();
        QCOMPARE(inlineEditor.xmlElement(nullptr).length(), 0);
    }

    // A look at a String (shown, the dialog opened and accepted untouched) keeps its bytes.
    void stringLookKeepsTheValue_data()
    {
        // Each row is text that a display widget may alter: line breaks and tabs in a single line,
        // carriage returns in a text edit, bytes that cannot be decoded. The 40000 characters
        // exceed the default limit of 32767 in QLineEdit.
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("line break") << QByteArray("a\nb");
        QTest::newRow("carriage return") << QByteArray("a\r\nb\r");
        QTest::newRow("tab and spaces") << QByteArray("\tx  ");
        QTest::newRow("not UTF-8") << QByteArray("caf\xe9");
        QTest::newRow("long") << QByteArray(40000, 'x');
        QTest::newRow("empty") << QByteArray("");
    }
    // The value is compared before the dialog as well as after it, so a failure shows whether
    // displaying it or accepting the dialog changed the bytes.
    void stringLookKeepsTheValue()
    {
        QFETCH(QByteArray, raw);
        QzenEditWidgetString w(0);
        w.setValue(stringVariant(raw));
        QVERIFY(w.value(nullptr) == stringVariant(raw));
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); });
        w.dialogButton()->click();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(w.value(nullptr) == stringVariant(raw));
    }

    void readOnlyDialogCannotWrite()
    {
        QzenEditWidgetByteString w(1);
        w.setValue(byteStringVariant("ab"));
        ScriptedQuestions questions;
        // The dialog's state is copied out and checked later, because QVERIFY returns without a
        // value and cannot be used in a function that returns int. The false start values make the
        // checks fail if the dialog never opens.
        bool readOnly = false, wraps = false;
        QString title;
        questions.answerDialog([&](QDialog* d) {
            auto* dialog = static_cast<QzenDisplayDialog*>(d);
            readOnly = dialog->textEdit()->isReadOnly();
            // Hex text has no spaces to break at, so wrapping at word ends would leave one very
            // long line.
            wraps = dialog->textEdit()->wordWrapMode() == QTextOption::WrapAnywhere;
            title = dialog->windowTitle();
            return int(QDialog::Rejected);
        });
        w.dialogButton()->click();
        QVERIFY(readOnly);
        QVERIFY(wraps);
        QCOMPARE(title, QStringLiteral("Value"));
        QCOMPARE(questions.pending(), 0);
        QVERIFY(w.value(nullptr) == byteStringVariant("ab"));
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
KESTROVA_GUI_TEST_MAIN(FileTest)
#include "file_test.moc"
