// Dialog conditions: the dialogs opened, updated and closed by synthetic events, and a live
// dialog condition of the test server answered with Respond.
#include "liveevents_fixture.h"
#include "qzenconditiondialog.h"
#include <app/qzenworker.h>

#include <uabase/ualocalizedtext.h>
#include <uabase/uastacksetup.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>

using kestrova::test::LiveEventServer;
using kestrova::test::ServiceCallsOnGuiThreadAllowed;

namespace {

void put(QzenEvent& event, const char* key, const UaVariant& value)
{
    event.fields.insert(QString::fromLatin1(key), {value, {}, {}});
}

// Builds a true array variant, even for an empty list, which then gives an array of length 0. The
// scalar case in eventsOpenUpdateAndClose is the counterpart.
UaVariant options(const QStringList& texts)
{
    UaLocalizedTextArray array;
    array.allocate(OpcUa_UInt32(texts.size()));
    for (int i = 0; i < texts.size(); ++i)
    {
        // The array holds plain stack structures and the UaLocalizedText is a temporary, so
        // copyOut makes a deep copy that survives it.
        UaLocalizedText(UaString("en"), UaString(texts.at(i).toUtf8().constData())).copyOut(&array[OpcUa_UInt32(i)]);
    }
    UaVariant value;
    value.assignLocalizedTextArray(array);
    return value;
}

// The id serves as NodeId and as ConditionName, so it also turns up in the window title. An empty
// texts list gives a dialog without buttons.
QzenEvent dialogEvent(quint32 server, const char* id, bool active, const QStringList& texts = {"Yes", "No"},
                      int defaultResponse = 0)
{
    QzenEvent event;
    event.serverId = server;
    UaVariant value;
    value.assignNodeId(UaNodeId(UaString(id), 1));
    put(event, "", value);
    value.assignBoolean(active);
    put(event, "DialogState/Id", value);
    put(event, "ConditionName", UaVariant(id));
    put(event, "Prompt", UaVariant(UaLocalizedText(UaString("en"), UaString("Go on?"))));
    put(event, "ResponseOptionSet", options(texts));
    // The cast fixes the variant type to Int32 instead of leaving it to overload resolution.
    put(event, "DefaultResponse", UaVariant(OpcUa_Int32(defaultResponse)));
    return event;
}

// Takes null, so it can be used on a dialog that has gone. The tests rely on the list following
// the option order: at(2) is the third option.
QList<QPushButton*> buttons(QzenConditionDialog* dialog)
{
    return dialog ? dialog->findChildren<QPushButton*>() : QList<QPushButton*>();
}

// Returns an empty text when no button is the default or the dialog is null, which is what the
// "none" data rows expect.
QString defaultButton(QzenConditionDialog* dialog)
{
    for (QPushButton* button : buttons(dialog))
    {
        if (button->isDefault())
        {
            return button->text();
        }
    }
    return QString();
}

} // namespace

// The first tests feed synthetic events straight into QzenConditionDialogs and need no server.
// respondOnTheTestServer adds a live server whose events reach the same slot. Settings, sessions
// and log lines live in one shared interface, so a test has to restore what it changes and count
// log lines from where it began.
class ConditionDialogTest : public QObject
{
    Q_OBJECT

private:
    kestrova::test::SessionAppInterface app;
    // The NodeId that dialogEvent builds for the id "A", used to look the dialog up again.
    const UaNodeId a{UaString("A"), 1};

private slots:
    // The stack is set up before any test uses it and is released in cleanupTestCase. Server 1
    // gets a name but no session, so answers to its dialogs cannot be sent.
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        app.addServer(1, QStringLiteral("First"));
        app.m_settings.insert(QStringLiteral("EventsPlugin.ShowDialogConditions"), true);
    }

    void cleanupTestCase() { UaStackSetup::cleanup(); }

    // With three options the valid indexes are 0 to 2. Both -1 and 3 lie outside and must leave
    // the dialog without a default button rather than fall back to one.
    void defaultButton_data()
    {
        QTest::addColumn<int>("defaultResponse");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first") << 0 << "Yes";
        QTest::newRow("last") << 2 << "Later";
        QTest::newRow("none") << -1 << "";
        QTest::newRow("beyond the options") << 3 << "";
    }

    void defaultButton()
    {
        QFETCH(int, defaultResponse);
        QFETCH(QString, expected);
        // Locals are destroyed in reverse order, so the dialogs go before the worker and the
        // parent widget that they were given.
        QWidget parent;
        QzenWorker worker(&app);
        QzenConditionDialogs dialogs(&app, &worker, &parent);
        dialogs.sltNewEvents({dialogEvent(1, "A", true, {"Yes", "No", "Later"}, defaultResponse)});
        QzenConditionDialog* dialog = dialogs.dialog(1, a);
        QVERIFY(dialog);
        QCOMPARE(dialog->responseTexts(), (QStringList{"Yes", "No", "Later"}));
        // The leading :: is needed because the test slot of the same name hides the helper
        // function.
        QCOMPARE(::defaultButton(dialog), expected);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Condition Dialog - First - A"));
        QCOMPARE(dialog->prompt(), QStringLiteral("Go on?"));
    }

    // A prompt longer than the screen: the dialog stays within the screen with its buttons, and
    // the whole prompt can be scrolled to.
    void longPromptKeepsTheAnswersOnTheScreen()
    {
        QWidget parent;
        QzenWorker worker(&app);
        QzenConditionDialogs dialogs(&app, &worker, &parent);
        // The text has 22000 characters: 4000 words of five characters that can wrap, which tests
        // the height, and an unbroken run of 2000 that cannot wrap at a space, which tests the
        // width.
        const QString prompt = QString(QStringLiteral("word ")).repeated(4000) + QString(2000, QLatin1Char('x'));
        QzenEvent event = dialogEvent(1, "A", true, {"Yes", "No"});
        put(event, "Prompt", UaVariant(UaLocalizedText(UaString("en"), UaString(prompt.toUtf8().constData()))));
        dialogs.sltNewEvents({event});
        QzenConditionDialog* dialog = dialogs.dialog(1, a);
        QVERIFY(dialog);
        // The size is checked after the window has been exposed, when its layout has been applied.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->prompt(), prompt);
        const QRect screen = dialog->screen()->availableGeometry();
        QVERIFY2(dialog->height() <= screen.height() && dialog->width() <= screen.width(),
                 qPrintable(QStringLiteral("%1x%2").arg(dialog->width()).arg(dialog->height())));
        for (QPushButton* button : buttons(dialog))
        {
            QVERIFY(button->isVisibleTo(dialog));
            // The button's corner is mapped into dialog coordinates because its direct parent may
            // be an inner widget. isVisibleTo alone would also accept a button lying outside the
            // dialog's area.
            QVERIFY(dialog->rect().contains(QRect(button->mapTo(dialog, QPoint()), button->size())));
        }
    }

    void eventsOpenUpdateAndClose()
    {
        QWidget parent;
        QzenWorker worker(&app);
        QzenConditionDialogs dialogs(&app, &worker, &parent);

        // A scalar option set skips the event.
        QzenEvent scalar = dialogEvent(1, "A", true);
        put(scalar, "ResponseOptionSet", UaVariant(UaLocalizedText(UaString("en"), UaString("Yes"))));
        dialogs.sltNewEvents({scalar});
        QCOMPARE(dialogs.count(), 0);

        // A second event rebuilds the one row of buttons of the same dialog.
        dialogs.sltNewEvents({dialogEvent(1, "A", true, {"Yes", "No"})});
        // A QPointer turns null when the dialog is deleted, and that is how the tests here
        // recognise a closed dialog.
        QPointer<QzenConditionDialog> dialog = dialogs.dialog(1, a);
        QVERIFY(dialog && dialog->isVisible());
        dialogs.sltNewEvents({dialogEvent(1, "A", true, {"One", "Two", "Three"})});
        // The same pointer proves that the open dialog was updated and not replaced by a new one.
        QCOMPARE(dialogs.dialog(1, a), dialog.data());
        // The number of buttons is polled, since replaced buttons may remain children until the
        // event loop has run.
        QTRY_COMPARE_WITH_TIMEOUT(buttons(dialog).size(), 3, 60000);
        QCOMPARE(dialog->responseTexts(), (QStringList{"One", "Two", "Three"}));

        // The same NodeId on another server is another dialog, answering to its own server.
        dialogs.sltNewEvents({dialogEvent(2, "A", true)});
        QCOMPARE(dialogs.count(), 2);
        QCOMPARE(dialogs.dialog(2, a)->projectServerId(), 2u);
        QCOMPARE(dialogs.dialog(1, a), dialog.data());

        // With the feature off, DialogState false closes nothing.
        app.m_settings.insert(QStringLiteral("EventsPlugin.ShowDialogConditions"), false);
        dialogs.sltNewEvents({dialogEvent(1, "A", false)});
        // The interface is shared, so the setting is switched back at once. The dialog must still
        // exist at this point.
        app.m_settings.insert(QStringLiteral("EventsPlugin.ShowDialogConditions"), true);
        QVERIFY(dialog);
        dialogs.sltNewEvents({dialogEvent(1, "A", false)});
        // No waiting here: on DialogState false the dialog is deleted before sltNewEvents returns.
        QVERIFY(!dialog);
        QCOMPARE(dialogs.count(), 1);

        // Escape calls nothing and forgets the dialog; a lost session closes the rest.
        dialogs.sltNewEvents({dialogEvent(1, "A", true, {})});
        dialog = dialogs.dialog(1, a);
        QVERIFY(dialog && buttons(dialog).isEmpty());
        // QDialog turns the Escape key into reject, so the call stands for the key press. Deletion
        // comes later this time, hence the polling.
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 60000);
        // The remaining dialog is the one of server 2.
        QCOMPARE(dialogs.count(), 1);
        dialogs.sessionStatusChanged(1, QzenConnected);
        QCOMPARE(dialogs.count(), 1);
        // Server 1's lost session leaves server 2's question open; server 2's own closes it.
        dialogs.sltNewEvents({dialogEvent(1, "A", true)});
        QCOMPARE(dialogs.count(), 2);
        dialogs.sessionStatusChanged(1, QzenConnectionInterrupted);
        QCOMPARE(dialogs.count(), 1);
        QVERIFY(dialogs.dialog(2, a));
        dialogs.sessionStatusChanged(2, QzenConnectionInterrupted);
        QCOMPARE(dialogs.count(), 0);
        // The log is shared and Qt Test runs the slots in declaration order, so this also covers
        // the tests above. A test that writes log lines has to be declared further down.
        QVERIFY(app.lines().isEmpty());
    }

    // Keys on a shown dialog without a session: the option a key answers with is named by the
    // "Could not call" line; Escape answers nothing and the dialog is forgotten.
    void keysAnswerWithTheFocusedOption_data()
    {
        QTest::addColumn<int>("defaultResponse");
        QTest::addColumn<int>("tabs"); // -1: the focus taken off every button
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("answered"); // empty: nothing answered
        // The buttons are Yes, No, Later and the focus starts on the default. From No, one Tab
        // reaches Later and a second wraps round to Yes.
        QTest::newRow("Return on the server's default") << 1 << 0 << int(Qt::Key_Return) << "#1 (No)";
        QTest::newRow("Tab to Later, Return") << 1 << 1 << int(Qt::Key_Return) << "#2 (Later)";
        QTest::newRow("Tab to Yes, Return") << 1 << 2 << int(Qt::Key_Return) << "#0 (Yes)";
        QTest::newRow("Tab to Yes, keypad Enter") << 1 << 2 << int(Qt::Key_Enter) << "#0 (Yes)";
        QTest::newRow("Tab to Yes, Space") << 1 << 2 << int(Qt::Key_Space) << "#0 (Yes)";
        // No button receives the key here, so Return goes to the dialog itself and its default
        // button answers.
        QTest::newRow("no option focused, Return: the default") << 1 << -1 << int(Qt::Key_Return) << "#1 (No)";
        // Without a server default the focus starts on the first option, Yes, so one Tab leads to
        // No.
        QTest::newRow("no server default, Tab to No, Return") << -1 << 1 << int(Qt::Key_Return) << "#1 (No)";
        QTest::newRow("Escape") << 1 << 1 << int(Qt::Key_Escape) << "";
    }

    void keysAnswerWithTheFocusedOption()
    {
        QFETCH(int, defaultResponse);
        QFETCH(int, tabs);
        QFETCH(int, key);
        QFETCH(QString, answered);
        QWidget parent;
        QzenWorker worker(&app);
        QzenConditionDialogs dialogs(&app, &worker, &parent);
        dialogs.sltNewEvents({dialogEvent(1, "A", true, {"Yes", "No", "Later"}, defaultResponse)});
        QPointer<QzenConditionDialog> dialog = dialogs.dialog(1, a);
        QVERIFY(dialog);
        QSignalSpy rejected(dialog.data(), &QDialog::rejected);
        dialog->activateWindow();
        // An application has a focus widget only while one of its windows is active, so the keys
        // have to wait for that.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        // This guards the loop below, which sends its keys to the focus widget without a null
        // check.
        QVERIFY(qobject_cast<QPushButton*>(QApplication::focusWidget()));
        for (int i = 0; i < tabs; ++i)
        {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        if (tabs < 0)
        {
            QApplication::focusWidget()->clearFocus();
        }
        // After clearFocus there may be no focus widget, and then the dialog itself receives the
        // key.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : dialog.data();
        const int before = app.lines().size();
        // A real keypad Enter arrives with the keypad modifier, so the simulated one carries it
        // too.
        QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // The Escape case: the dialog is rejected once, deleted and forgotten, and the log does
        // not grow.
        if (answered.isEmpty())
        {
            QCOMPARE(rejected.count(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog, 60000);
            QCOMPARE(dialogs.count(), 0);
            QCOMPARE(app.lines().size(), before);
            return;
        }
        QCOMPARE(app.lines().size(), before + 1);
        // The option text is part of the message, so a wrong button would show up here: one Tab
        // from No has to log "#2 (Later)".
        QCOMPARE(app.lines().last().text,
                 QStringLiteral("Could not call 'Respond' with response %1: the server is not connected").arg(answered));
        // An answer that could not be sent must not close the question, or the user could not try
        // again.
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(rejected.count(), 0);
    }

    void respondOnTheTestServer()
    {
        QWidget parent;
        QzenWorker worker(&app);
        QzenConditionDialogs dialogs(&app, &worker, &parent);
        LiveEventServer live;
        std::string error;
        // The live server's events are delivered to the same slot that the other tests call by
        // hand, under server id 7.
        QVERIFY2(live.start(7, {"event_objects.js", "condition_dialog.js"}, &dialogs, &QzenConditionDialogs::sltNewEvents,
                            &error), error.c_str());
        // The map gets a plain pointer while live keeps ownership. The entry has to be removed
        // before live goes out of scope, because app outlives this test.
        app.m_sessions.insert(7, live.session.get());
        const UaNodeId dialogId(UaString("TestDialog"), 1);
        // Calls a method on the server's DialogSource object and blocks until it returns, which
        // the guard permits on the GUI thread for this scope. The result is filled if there is
        // exactly one output argument.
        const auto call = [&](const char* method, UaVariant* result = nullptr) {
            ServiceCallsOnGuiThreadAllowed direct;
            UaClientSdk::MethodCallInput input;
            input.objectId = UaNodeId(UaString("DialogSource"), 1);
            input.methodId = UaNodeId(UaString((std::string("DialogSource.") + method).c_str()), 1);
            UaClientSdk::MethodCallOutput output;
            UaClientSdk::ServiceSettings settings;
            settings.CallTimeout = 10000;
            const UaStatus status = live.session->call(settings, input, output);
            if (result && output.outputArguments.length() == 1)
            {
                *result = UaVariant(output.outputArguments[0]);
            }
            // There are two results: whether the service call got through and what the method
            // itself returned. The second one counts only if the first is good.
            return status.isGood() ? output.status : status;
        };

        const UaStatus shown = call("ShowDialog");
        QVERIFY2(shown.isGood(), shown.displayText().utf8Text());
        // The dialog is opened by an event from the server that arrives some time after the call
        // returned, so it is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(dialogs.dialog(7, dialogId), 20000);
        QPointer<QzenConditionDialog> dialog = dialogs.dialog(7, dialogId);
        QCOMPARE(dialog->responseTexts(), (QStringList{"Yes", "No", "Later"}));
        QCOMPARE(::defaultButton(dialog), QStringLiteral("No"));
        QCOMPARE(dialog->prompt(), QStringLiteral("Proceed with the test?"));

        // A press calls Respond with the option's index; the dialog closes once the server took it.
        buttons(dialog).at(2)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 60000);
        UaVariant last;
        // The comma expression asks the server again on every poll and then compares, until the
        // index 2 of "Later" has arrived there.
        QTRY_VERIFY_WITH_TIMEOUT((call("LastResponse", &last), last.displayText() == UaString("2")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!app.lines().isEmpty() && app.lines().last().text == QStringLiteral("Call succeeded"),
                                 20000);
        // The log holds the announcement of the call and then its outcome, so the announcement is
        // the last line but one.
        QCOMPARE(app.lines().at(app.lines().size() - 2).text, QStringLiteral("Calling 'Respond' with response #2 (Later)"));

        // Keys: Tab from the server's default "No" past "Later" to "Yes"; Return answers "Yes".
        QVERIFY(call("ShowDialog").isGood());
        QTRY_VERIFY_WITH_TIMEOUT(dialogs.dialog(7, dialogId), 20000);
        dialog = dialogs.dialog(7, dialogId);
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        // The focus has to start on the server's default for the two Tabs to end on "Yes", whose
        // index 0 is checked below.
        QCOMPARE(qobject_cast<QPushButton*>(QApplication::focusWidget())->text(), QStringLiteral("No"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 20000);
        QTRY_VERIFY_WITH_TIMEOUT((call("LastResponse", &last), last.displayText() == UaString("0")), 20000);

        // The server's DialogState false closes an open dialog.
        QVERIFY(call("ShowDialog").isGood());
        QTRY_VERIFY_WITH_TIMEOUT(dialogs.dialog(7, dialogId), 20000);
        dialog = dialogs.dialog(7, dialogId);
        {
            // The method is called directly on the dialog condition with the Int32 argument 0,
            // going past the dialog's buttons. What closes the dialog can then only be the event
            // that the server sends.
            ServiceCallsOnGuiThreadAllowed direct;
            UaClientSdk::MethodCallInput input;
            input.objectId = dialogId;
            input.methodId = UaNodeId(9069, 0);
            input.inputArguments.allocate(1);
            UaVariant(OpcUa_Int32(0)).copyOut(&input.inputArguments[0]);
            UaClientSdk::MethodCallOutput output;
            UaClientSdk::ServiceSettings settings;
            settings.CallTimeout = 10000;
            QVERIFY(live.session->call(settings, input, output).isGood());
            QVERIFY(output.status.isGood());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 20000);

        // The question sent again while the response is out (the server held): no second response
        // is offered; the dialog closes with the answer.
        QVERIFY(call("ShowDialog").isGood());
        QTRY_VERIFY_WITH_TIMEOUT(dialogs.dialog(7, dialogId), 20000);
        dialog = dialogs.dialog(7, dialogId);
        // While the server is held, the response stays pending, so the repeated question is sure
        // to arrive before the answer.
        live.server->pause();
        buttons(dialog).at(1)->click();
        dialogs.sltNewEvents({dialogEvent(7, "TestDialog", true, {"Yes", "No", "Later"})});
        QCOMPARE(dialogs.dialog(7, dialogId), dialog.data());
        // Three buttons, not six: the repeated question must not add a second row.
        QCOMPARE(buttons(dialog).size(), 3);
        for (QPushButton* button : buttons(dialog))
        {
            // Enabled buttons would let the user answer the same question twice.
            QVERIFY(!button->isEnabled());
        }
        // The server has to run again before the wait below, or the answer could never arrive.
        live.server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 20000);
        QTRY_VERIFY_WITH_TIMEOUT((call("LastResponse", &last), last.displayText() == UaString("1")), 20000);

        // Options that share a text: the pressed button's own position goes to the server.
        QVERIFY(call("ShowDialog").isGood());
        QTRY_VERIFY_WITH_TIMEOUT(dialogs.dialog(7, dialogId), 20000);
        // The synthetic event relabels the open dialog, while the server still has its own
        // question active and accepts an answer. Looking up the pressed text would give index 0;
        // the expected response is 2.
        dialogs.sltNewEvents({dialogEvent(7, "TestDialog", true, {"Later", "Later", "Later"})});
        dialog = dialogs.dialog(7, dialogId);
        QVERIFY(dialog);
        QCOMPARE(buttons(dialog).size(), 3);
        buttons(dialog).at(2)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 20000);
        QTRY_VERIFY_WITH_TIMEOUT((call("LastResponse", &last), last.displayText() == UaString("2")), 20000);

        // Pressing on a dialog the server does not know: the refusal is logged as an error, its
        // status text made on the GUI thread, and the question stays open for another answer.
        const UaNodeId unknownId(UaString("UnknownDialog"), 1);
        // Only the client knows this dialog, so the server has to refuse the call.
        dialogs.sltNewEvents({dialogEvent(7, "UnknownDialog", true, {"Yes"})});
        dialog = dialogs.dialog(7, unknownId);
        QVERIFY(dialog);
        buttons(dialog).first()->click();
        QTRY_VERIFY_WITH_TIMEOUT(app.lines().last().text.startsWith(QStringLiteral("Call failed with error ")), 20000);
        QCOMPARE(app.lines().last().level, 100);
        // Counts the texts that were requested away from the GUI thread during the whole test.
        QCOMPARE(int(app.m_textsOffGuiThread), 0);
        // The buttons are disabled while a response is out, so after a refusal they must be
        // enabled again for a new try.
        QTRY_VERIFY_WITH_TIMEOUT(dialog && buttons(dialog).first()->isEnabled(), 20000);
        QCOMPARE(dialogs.dialog(7, unknownId), dialog.data());
        QVERIFY(dialog->isVisible());

        // Without a session nothing is sent: told, and the question stays.
        app.m_sessions.remove(7);
        const int before = app.lines().size();
        buttons(dialog).first()->click();
        QTRY_COMPARE(app.lines().size(), before + 1);
        QCOMPARE(app.lines().last().level, 100);
        QCOMPARE(app.lines().last().text,
                 QStringLiteral("Could not call 'Respond' with response #0 (Yes): the server is not connected"));
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialogs.dialog(7, unknownId), dialog.data());
        app.m_sessions.remove(7);
    }
};

KESTROVA_GUI_TEST_MAIN(ConditionDialogTest)
#include "conditiondialog_test.moc"
