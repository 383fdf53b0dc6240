// The GDS configuration view without a GDS: the agent settings file (lock wait, lock handshake
// with a fake agent process, entry names, private modes), the enciphered agent password checked
// with openssl, the session callbacks, the navigation slots and the plug-in object.
#include "fakeagent.h"
#include "filesizelimit.h"
#include "guitest.h"
#include "scriptedquestions.h"
#include "testappinterface.h"

#include <qzengdsagentfile.h>
#include <qzengdsagentlist.h>
#include <qzengdsconfigplugin.h>
#include <qzengdsconfigwidget.h>

#include <app/qzenini.h>
#include <uabase/uaguid.h>
#include <uabase/uastacksetup.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>
#include <uawidgets/qzenuastring.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace kestrova::test;

namespace {

class SettingsAppInterface : public TestAppInterface
{
public:
    // Insertion replaces the value of a key that is already there, so the map holds the last value
    // the plug-in set and not the one the test began with.
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
};

// Reads one key through a new QSettings object each time. A missing key gives an invalid QVariant,
// which is how the tests tell a removed key (isValid() false) from one stored as empty text.
// Within one process QSettings objects on the same file share their data, so a change another
// object holds but has not yet written is seen here too.
QVariant iniValue(const QString& path, const QString& key)
{
    QSettings settings(path, QzenIni::settingsFormat());
    return settings.value(key);
}

// Merges the given keys into the file: keys not named in values stay as they are, which lets a
// test flip "LockAgent" without losing the entries. The file is written at the latest when the
// local QSettings is destroyed, so it is complete once the call returns. Each call has its own
// QSettings object, and so it may also run on another thread, as in lockWait().
void writeIni(const QString& path, const QVariantMap& values)
{
    QSettings settings(path, QzenIni::settingsFormat());
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}

// Permission bits of a path, to be compared with octal constants such as 0600. The result is -1
// when stat() fails, which equals no mode, so a missing file fails the comparison instead of
// passing as mode 0.
int mode(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type bits: a regular file of mode 0600 has st_mode 0100600, and only
    // 0600 is left.
    return int(info.st_mode & 0777);
}

// Runs the openssl command line tool and returns its standard output. The tests use it as a second
// implementation, so that the library's encipherment is not checked with the library's own
// decipherment. The exit code is handed out separately because a failed run may simply give empty
// output.
QByteArray openssl(const QStringList& arguments, const QByteArray& input = QByteArray(), int* exitCode = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A configuration file named by this variable can change openssl's defaults and providers, and
    // the result would then depend on the machine the test runs on.
    environment.remove(QStringLiteral("OPENSSL_CONF"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("openssl"), arguments);
    if (!input.isEmpty())
        process.write(input);
    // Closing the channel gives the tool an end of file on its standard input; a command that
    // reads from there would otherwise wait until the time-out below.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

} // namespace

// Each test function, and each data row of one, runs in a new temporary folder made by init(), so
// no agent file is carried over from one to the next. Much of what the view does runs on a worker
// thread, which is why results are awaited with QTRY_ macros or signal spies: these keep the event
// loop going while they wait.
class GdsConfigTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Only builds the path and creates nothing, which the tests for a missing file or folder rely
    // on.
    QString file(const QString& name) const { return m_dir->filePath(name); }

private slots:
    // The stack is set up once, before the first key, certificate or view is made, and torn down
    // after the last test.
    void initTestCase() { QVERIFY(UaStackSetup::initialize() == 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }
    void init()
    {
        // Assigning the new folder destroys the previous QTemporaryDir, which removes the files of
        // the test before.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // The wait on "LockAgent": absent, held past the time-out, released by another thread.
    void lockWait_data()
    {
        QTest::addColumn<QString>("agent");  // "absent", "held", "released"
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("passes");      // -1: not checked
        QTest::newRow("absent") << "absent" << 2000 << true << 0;
        // The pass count is part of the expectation: a time-out of 2000 has to end after 21
        // passes, so a change to the step or the end condition of the wait shows up here.
        QTest::newRow("held past the time-out") << "held" << 2000 << false << 21;
        // A time-out of 0 does not mean giving up at once: the wait has to last beyond the 300 ms
        // until the release. The number of passes then depends on how the threads are scheduled,
        // hence -1.
        QTest::newRow("released after 300 ms") << "released" << 0 << true << -1;
    }
    // Drives waitForAgentUnlock() directly, without a view. The "absent" row does not even create
    // the file, so a missing "LockAgent" key has to count as unlocked with 0 passes.
    void lockWait()
    {
        QFETCH(QString, agent);
        QFETCH(int, timeout);
        QFETCH(bool, result);
        QFETCH(int, passes);
        const QString path = file(QStringLiteral("gdsagent.ini"));
        if (agent != QLatin1String("absent"))
            writeIni(path, {{QStringLiteral("LockAgent"), true}});
        std::thread releaser;
        // Written by the releaser thread and read by the test thread, hence atomic.
        std::atomic<bool> released{false};
        if (agent == QLatin1String("released")) {
            releaser = std::thread([&]() {
                // The delay lets the wait begin while "LockAgent" is still true; without it the
                // lock might be gone before the first look.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                writeIni(path, {{QStringLiteral("LockAgent"), false}});
                released = true;
            });
        }
        std::unique_ptr<QSettings> settings = QzenGdsAgent::openSettings(path);
        int counted = -1;
        QCOMPARE(QzenGdsAgent::waitForAgentUnlock(*settings, timeout, false, &counted), result);
        // The wait may return as soon as the key has changed, a moment before the releaser sets
        // its flag. Joining first makes the check of released below reliable.
        if (releaser.joinable())
            releaser.join();
        if (passes >= 0)
            QCOMPARE(counted, passes);
        else
            QVERIFY(released);
        // With false as the third argument "LockConfig" is back at "false" after the wait, whether
        // it succeeded or timed out. lockWaitRefusesReentry() passes true and expects the key to
        // stay "true" after success.
        QCOMPARE(iniValue(path, QStringLiteral("LockConfig")).toString(), QStringLiteral("false"));
        // No override cursor may be left on the application's cursor stack, on the failing path
        // either.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // A second wait started by an event the first one answers (a second click on Remove) is
    // refused at once and leaves the first one's "LockConfig" set; the first one still gets the lock.
    void lockWaitRefusesReentry()
    {
        const QString path = file(QStringLiteral("gdsagent.ini"));
        writeIni(path, {{QStringLiteral("LockAgent"), true}});
        std::unique_ptr<QSettings> settings = QzenGdsAgent::openSettings(path);
        bool nestedRan = false;
        // The start values are the opposite of what is expected (true against false, -1 against
        // 0), so the checks below can pass only if the nested call really delivered its results.
        bool nestedResult = true;
        int nestedPasses = -1;
        QString lockAfterNested;
        // The timer can fire only because the outer wait processes events. Its handler therefore
        // runs inside that wait, on the same thread and the same file.
        QTimer::singleShot(150, this, [&] {
            std::unique_ptr<QSettings> nested = QzenGdsAgent::openSettings(path);
            nestedResult = QzenGdsAgent::waitForAgentUnlock(*nested, 2000, false, &nestedPasses);
            // Read at once after the refusal: a nested call that tidied up after itself would have
            // set "LockConfig" to "false" under the outer wait.
            lockAfterNested = iniValue(path, QStringLiteral("LockConfig")).toString();
            nestedRan = true;
            // The agent lets go once the nested wait is over.
            writeIni(path, {{QStringLiteral("LockAgent"), false}});
        });
        // The 20000 is only an upper limit. The wait normally ends soon after the handler has set
        // "LockAgent" to false, some 150 ms after the start.
        QVERIFY(QzenGdsAgent::waitForAgentUnlock(*settings, 20000, true));
        QVERIFY(nestedRan);
        QVERIFY(!nestedResult);
        QCOMPARE(nestedPasses, 0);
        QCOMPARE(lockAfterNested, QStringLiteral("true"));
        QCOMPARE(iniValue(path, QStringLiteral("LockConfig")).toString(), QStringLiteral("true"));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // Removal of a push server entry while a real agent process holds the file.
    void lockHandshakeWithAgentProcess_data()
    {
        QTest::addColumn<int>("holdMs");    // 0: the agent never lets go
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("removed");
        // The agent holds the file for 1500 ms, well within the 60000 allowed, so the removal has
        // to wait and then go through.
        QTest::newRow("agent lets go: removal waits, then succeeds") << 1500 << 60000 << true;
        // An agent that never lets go against a time-out of 1000: the removal has to give up with
        // Locked.
        QTest::newRow("agent keeps the lock: nothing is written") << 0 << 1000 << false;
    }
    void lockHandshakeWithAgentProcess()
    {
        QFETCH(int, holdMs);
        QFETCH(int, timeout);
        QFETCH(bool, removed);
        const QString path = file(QStringLiteral("gdsagent.ini"));
        // The entry to be removed has two keys, so the check on the child groups below shows that
        // the whole group went and not just its name.
        writeIni(path, {{QStringLiteral("PushServers/PushServer1/Name"), QStringLiteral("Press")},
                        {QStringLiteral("PushServers/PushServer1/ApplicationUri"), QStringLiteral("urn:press")},
                        {QStringLiteral("PushServers/PushServer2/Name"), QStringLiteral("Robot")}});
        FakeAgent agent(path, holdMs);
        // The constructor only starts the process. Waiting for its report makes sure that the lock
        // is in the file before the removal looks; otherwise the removal could win the race and
        // never wait.
        QVERIFY(agent.waitFor("HOLDING"));
        const QzenGdsAgent::ChangeResult result =
            QzenGdsAgent::removePushServer(path, QStringLiteral("PushServer1"), timeout);
        QSettings after(path, QzenIni::settingsFormat());
        after.beginGroup(QStringLiteral("PushServers"));
        if (removed) {
            QCOMPARE(int(result), int(QzenGdsAgent::ChangeResult::Done));
            // The agent must have reported its own release: a removal that ignored the lock would
            // also have emptied the group.
            QVERIFY(agent.waitFor("RELEASED"));
            QCOMPARE(after.childGroups(), QStringList{QStringLiteral("PushServer2")});
        } else {
            QCOMPARE(int(result), int(QzenGdsAgent::ChangeResult::Locked));
            QCOMPARE(after.childGroups(), (QStringList{QStringLiteral("PushServer1"), QStringLiteral("PushServer2")}));
        }
        // "LockConfig" is a top-level key. Inside the group the lookup would go to
        // "PushServers/LockConfig" and find nothing.
        after.endGroup();
        QCOMPARE(after.value(QStringLiteral("LockConfig")).toString(), QStringLiteral("false"));
        // The private mode is expected after a refused removal as well, so it cannot depend on
        // entries having been written.
        QCOMPARE(mode(path), 0600);
    }

    // Entry names for an ApplicationUri in "PushServers": found behind gaps, or the first free name.
    void entryAllocation_data()
    {
        QTest::addColumn<QStringList>("existing");  // "<entry>=<uri>"
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::newRow("fresh file") << QStringList() << "urn:a" << "PushServer1" << false;
        // With 1 and 2 taken, an unknown address gets the first free number, 3, and found is false
        // because no entry exists yet.
        QTest::newRow("next after two") << QStringList{"PushServer1=urn:a", "PushServer2=urn:b"} << "urn:c"
                                        << "PushServer3" << false;
        QTest::newRow("repeated uri") << QStringList{"PushServer1=urn:a", "PushServer2=urn:b"} << "urn:b"
                                      << "PushServer2" << true;
        // The search may not stop at the first missing number: PushServer2 is absent here, yet
        // urn:c has to be found in PushServer3. If it stopped early, the same application would be
        // entered a second time as PushServer2.
        QTest::newRow("uri behind a gap is found") << QStringList{"PushServer1=urn:a", "PushServer3=urn:c"} << "urn:c"
                                                   << "PushServer3" << true;
        QTest::newRow("new entry fills the gap") << QStringList{"PushServer1=urn:a", "PushServer3=urn:c"} << "urn:d"
                                                 << "PushServer2" << false;
        // None of the three names counts as an entry: numbering starts at 1, the prefix has to
        // match, and a number has to follow it. The address urn:y does occur, but under Other1, so
        // a new PushServer1 is handed out.
        QTest::newRow("foreign names are ignored") << QStringList{"PushServer0=urn:x", "Other1=urn:y", "PushServerX=urn:z"}
                                                   << "urn:y" << "PushServer1" << false;
        // Past 9 and 99 entries, whose names sort apart from their numbers.
        for (int count : {10, 100}) {
            QStringList many;
            // As text PushServer10 sorts before PushServer2, so code that takes the last name in
            // key order for the highest number fails in these rows. With a count of 10 the new
            // entry must be PushServer11, and urn:10 must be found in PushServer10.
            for (int i = 1; i <= count; ++i)
                many << QStringLiteral("PushServer%1=urn:%1").arg(i);
            QTest::addRow("next after %d", count) << many << "urn:new" << QStringLiteral("PushServer%1").arg(count + 1) << false;
            QTest::addRow("the last of %d found", count) << many << QStringLiteral("urn:%1").arg(count)
                                                       << QStringLiteral("PushServer%1").arg(count) << true;
        }
    }
    // Writes the entries of the row, then asks findEntry() for the name that belongs to the
    // address. The outcome has two parts: the name to use, and whether that entry is already in
    // the file.
    void entryAllocation()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, uri);
        QFETCH(QString, name);
        QFETCH(bool, found);
        const QString path = file(QStringLiteral("gdsagent.ini"));
        QVariantMap values;
        for (const QString& entry : existing) {
            // Splitting at each equals sign works only as long as the addresses in the rows
            // contain none.
            const QStringList parts = entry.split(QLatin1Char('='));
            values.insert(QStringLiteral("PushServers/") + parts.at(0) + QStringLiteral("/ApplicationUri"), parts.at(1));
        }
        writeIni(path, values);
        std::unique_ptr<QSettings> settings = QzenGdsAgent::openSettings(path);
        const QzenGdsAgent::Entry entry =
            QzenGdsAgent::findEntry(*settings, QStringLiteral("PushServers"), QStringLiteral("PushServer"), uri);
        QCOMPARE(entry.name, name);
        QCOMPARE(entry.existing, found);
    }

    // A new settings file and its folder are private before anything is written into them.
    void privateModes()
    {
        // Neither "etc" nor "agent" exists yet, so openSettings() has to create the folders as
        // well as the file.
        const QString folder = file(QStringLiteral("etc/agent"));
        const QString path = folder + QStringLiteral("/gdsagent.ini");
        {
            std::unique_ptr<QSettings> settings = QzenGdsAgent::openSettings(path);
            // The lock refers to the settings object and is declared after it, so at the end of
            // the block it is destroyed first, while the settings are still alive. Only then do
            // the settings go, and the checks below see the finished file.
            QzenGdsAgent::Lock lock(*settings, 1000);
            QVERIFY(lock.acquired());
            settings->setValue(QStringLiteral("PushServers/PushServer1/PasswordEnc"), QStringLiteral("00AA"));
        }
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(path), 0600);
        QCOMPARE(iniValue(path, QStringLiteral("PushServers/PushServer1/PasswordEnc")).toString(), QStringLiteral("00AA"));
    }

    // The enciphered password decrypted by openssl: length, text, then the nonce's GUID bytes.
    void passwordRoundTrip()
    {
        // The key size fixes the size of the ciphertext checked below: 2048 bits are 256 bytes, or
        // 512 hexadecimal digits.
        UaPkiRsaKey key(2048);
        UaPkiDistinguishedName subject;
        subject.commonName = "Agent Test";
        UaPkiExtensionInfo extensions;
        extensions.uri = "urn:test:agent";
        extensions.validTime = 3600;
        const UaPkiCertificate certificate(extensions, subject, key, false, UaPkiCertificate::Signature_Sha256);
        const QString keyFile = file(QStringLiteral("agent.pem"));
        // The private key goes into a file because openssl's -inkey option reads it from there.
        QCOMPARE(key.toPEMFile(Qzen::toUaString(keyFile), nullptr), 0);

        UaString enciphered;
        UaString nonce;
        QVERIFY(QzenGdsAgent::encipherPassword(certificate, UaString("s3cret"), enciphered, nonce).isGood());
        const QByteArray hex(enciphered.utf8Text());
        // Comparing with its own upper-case form checks the notation: the stored text uses the
        // digits A to F and no lower-case letters.
        QCOMPARE(hex, hex.toUpper());
        QCOMPARE(hex.size(), 512); // one 2048-bit block
        const QString cipherFile = file(QStringLiteral("cipher.bin"));
        QFile out(cipherFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // openssl expects raw bytes, so the hexadecimal text is turned back into the 256-byte
        // block first.
        out.write(QByteArray::fromHex(hex));
        out.close();
        int exitCode = -1;
        // No digest is named for OAEP, so openssl uses its default, SHA-1. A different digest on
        // the enciphering side would make the decryption fail, and the exit code below would show
        // it.
        const QByteArray plain = openssl({QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"),
                                          keyFile, QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:oaep"),
                                          QStringLiteral("-in"), cipherFile},
                                         QByteArray(), &exitCode);
        QCOMPARE(exitCode, 0);
        // A 4-byte length, the 6 bytes of "s3cret" and a 16-byte nonce: 26 bytes in all.
        QCOMPARE(plain.size(), 4 + 6 + 16);
        // The length counts the password and the nonce but not itself: 6 + 16 = 22, or 0x16. The
        // size is given explicitly because the zero bytes would otherwise end the C string after
        // the first byte.
        QCOMPARE(QByteArray(plain.constData(), 4), QByteArray("\x16\x00\x00\x00", 4)); // 22, little-endian
        QCOMPARE(plain.mid(4, 6), QByteArray("s3cret"));
        UaGuid guid;
        QVERIFY(OpcUa_IsGood(guid.parseText(nonce)));
        const OpcUa_Guid* raw = guid;
        QByteArray expected;
        // The first three GUID fields are compared in little-endian order: a Data1 of 0x12345678
        // appears as 78 56 34 12. Shifting instead of copying memory gives the same expected bytes
        // whatever the byte order of the machine.
        for (int i = 0; i < 4; ++i)
            expected.append(char((raw->Data1 >> (8 * i)) & 0xff));
        for (int i = 0; i < 2; ++i)
            expected.append(char((raw->Data2 >> (8 * i)) & 0xff));
        for (int i = 0; i < 2; ++i)
            expected.append(char((raw->Data3 >> (8 * i)) & 0xff));
        // Data4 is an array of bytes and not a number, so it is taken over in its own order.
        expected.append(reinterpret_cast<const char*>(raw->Data4), 8);
        // The nonce starts at offset 10, after the length (4) and the password (6).
        QCOMPARE(plain.mid(10), expected);

        // A second encipherment uses a new nonce.
        UaString again;
        UaString nonce2;
        QVERIFY(QzenGdsAgent::encipherPassword(certificate, UaString("s3cret"), again, nonce2).isGood());
        // With a repeated nonce two encipherments would share the same secret part, so the nonce
        // has to change from call to call even for the same password and certificate.
        QVERIFY(Qzen::toQString(nonce2) != Qzen::toQString(nonce));
        // No certificate: a bad status and untouched outputs.
        UaString untouched("keep");
        // Marker texts rather than empty strings: if the function cleared its outputs before it
        // failed, empty strings would not show it.
        UaString untouchedNonce("keep");
        QVERIFY(QzenGdsAgent::encipherPassword(UaPkiCertificate(), UaString("s3cret"), untouched, untouchedNonce).isBad());
        QCOMPARE(Qzen::toQString(untouched), QStringLiteral("keep"));
        QCOMPARE(Qzen::toQString(untouchedNonce), QStringLiteral("keep"));
    }

    // The user and password of an agent entry: a user-name identity stores its password enciphered,
    // an empty password too (a stored nothing would read as no password at all); anonymous stores
    // no user and drops a password stored before; a password that cannot be enciphered (no agent
    // certificate) changes nothing.
    void credentials_data()
    {
        QTest::addColumn<bool>("identity");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("certificate");
        QTest::addColumn<bool>("stored"); // a password is in the file afterwards
        QTest::newRow("password") << true << "s3cret" << true << true;
        QTest::newRow("empty password") << true << "" << true << true;
        QTest::newRow("anonymous") << false << "" << true << false;
        // The test returns early in this row after comparing the file with its old content, so the
        // last column is not looked at.
        QTest::newRow("no certificate") << true << "s3cret" << false << false;
    }

    // Starts from an entry that already has a user, a password and a nonce, so each row shows what
    // happens to old values: replaced, removed or left alone. For the rows that store a password,
    // the result is decrypted with openssl as in passwordRoundTrip().
    void credentials()
    {
        QFETCH(bool, identity);
        QFETCH(QString, password);
        QFETCH(bool, certificate);
        QFETCH(bool, stored);
        UaPkiRsaKey key(2048);
        UaPkiDistinguishedName subject;
        subject.commonName = "Agent Test";
        UaPkiExtensionInfo extensions;
        extensions.uri = "urn:test:agent";
        extensions.validTime = 3600;
        // Without a certificate the default-constructed, empty one is passed, which
        // encipherPassword() answers with a bad status.
        const UaPkiCertificate agent
            = certificate ? UaPkiCertificate(extensions, subject, key, false, UaPkiCertificate::Signature_Sha256)
                          : UaPkiCertificate();
        const QString keyFile = file(QStringLiteral("agent.pem"));
        QCOMPARE(key.toPEMFile(Qzen::toUaString(keyFile), nullptr), 0);
        const QString path = file(QStringLiteral("gdsagent.ini"));
        const QString prefix = QStringLiteral("PushServers/PushServer1/");
        // These values differ from what any row writes, so a leftover is recognisable.
        const QVariantMap before{{prefix + QStringLiteral("User"), QStringLiteral("old")},
                                 {prefix + QStringLiteral("PasswordEnc"), QStringLiteral("00AA")},
                                 {prefix + QStringLiteral("PasswordNonce"), QStringLiteral("nonce")}};
        writeIni(path, before);
        {
            // The block ends the life of the settings object, so its changes are in the file
            // before iniValue() reads it.
            std::unique_ptr<QSettings> settings = QzenGdsAgent::openSettings(path);
            const UaStatus status = QzenGdsAgent::writeCredentials(
                *settings, prefix, identity, QStringLiteral("admin"), password, agent);
            // Success depends on the certificate alone: the anonymous row succeeds too, although
            // it has no password to encipher.
            QCOMPARE(status.isGood(), certificate);
        }
        if (!certificate) {
            // All three old keys are compared, which also rules out a half-done change such as a
            // new user name beside the old password.
            for (auto it = before.cbegin(); it != before.cend(); ++it)
                QCOMPARE(iniValue(path, it.key()), it.value());
            return;
        }
        // For the anonymous row a missing key and an empty value both pass, since either one reads
        // back as empty text.
        QCOMPARE(iniValue(path, prefix + QStringLiteral("User")).toString(), identity ? QStringLiteral("admin") : QString());
        const QString hex = iniValue(path, prefix + QStringLiteral("PasswordEnc")).toString();
        QCOMPARE(!hex.isEmpty(), stored);
        // Tested with isValid(), so for the anonymous row the nonce has to be gone as a key; an
        // empty value left behind would fail.
        QCOMPARE(iniValue(path, prefix + QStringLiteral("PasswordNonce")).isValid(), stored);
        if (!stored)
            return;
        // What the agent reads back: the length, then the password (here perhaps empty).
        const QString cipherFile = file(QStringLiteral("cipher.bin"));
        QFile out(cipherFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromHex(hex.toLatin1()));
        out.close();
        int exitCode = -1;
        const QByteArray plain = openssl({QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"),
                                          keyFile, QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:oaep"),
                                          QStringLiteral("-in"), cipherFile},
                                         QByteArray(), &exitCode);
        QCOMPARE(exitCode, 0);
        const QByteArray text = password.toUtf8();
        QCOMPARE(plain.size(), 4 + text.size() + 16);
        // Comparing the first length byte is enough for these short passwords: 6 + 16 = 22 for
        // "s3cret" and 16 for the empty one both fit into it.
        QCOMPARE(quint32(quint8(plain.at(0))), quint32(text.size() + 16));
        QCOMPARE(plain.mid(4, text.size()), text);
    }

    // Connect errors and status changes of the server to register: log texts and the question.
    void sessionCallbacks()
    {
        TestAppInterface app;
        QzenGDSConfigWidget view(&app, nullptr, file(QStringLiteral("gdsagent.ini")));
        const std::shared_ptr<UaClientSdk::UaSessionCallback> callback = view.sessionCallback();
        ScriptedQuestions questions;
        // The last argument says whether the user may override the error. With false the callback
        // returns false without asking and only writes the log line checked below.
        QCOMPARE(callback->connectError(1, UaClientSdk::UaClient::CreateSession, UaStatus(OpcUa_BadTimeout), false), false);
        QCOMPARE(questions.asked().size(), 0);
        QCOMPARE(app.lines().last().text, QStringLiteral("Connect error BadTimeout during CreateSession to server to register"));
        QCOMPARE(app.lines().last().level, 100);
        QCOMPARE(app.lines().last().projectServerId, -1);
        QCOMPARE(app.lines().last().source, QStringLiteral("GDS Config Plugin"));

        // The answer is registered before the call, because connectError() returns only after its
        // question has been answered.
        questions.answerMessage(QMessageBox::Ignore, QStringLiteral("Connect Error"));
        QCOMPARE(callback->connectError(1, UaClientSdk::UaClient::CertificateValidation,
                                   UaStatus(OpcUa_BadCertificateUntrusted), true), true);
        QCOMPARE(questions.asked().last().text,
                 QStringLiteral("Error 'BadCertificateUntrusted' was returned during Certificate Validation, press "
                                "'Ignore' to suppress the error and continue connecting."));

        // From the document's worker (where the flow connects) the GUI thread asks; the caller waits
        // for the answer.
        questions.answerMessage(QMessageBox::Ignore, QStringLiteral("Connect Error"));
        // Set on the worker and polled on the GUI thread. The start value -1 means that no answer
        // has come back yet.
        std::atomic<int> answer{-1};
        view.service()->runLocal([&]() {
            answer = callback->connectError(2, UaClientSdk::UaClient::CertificateValidation,
                                       UaStatus(OpcUa_BadCertificateUntrusted), true) ? 1 : 0;
            return std::function<void()>();
        });
        // The wait has to process events: the worker is blocked until the GUI thread has put the
        // question, so a plain blocking wait here would hold up both threads.
        QTRY_COMPARE_WITH_TIMEOUT(answer.load(), 1, 30000);
        QCOMPARE(questions.pending(), 0);

        // Pairs of numeric status and expected name. The 7 lies past the values with a name of
        // their own and has to be reported as "Invalid".
        const struct { int status; const char* name; } statuses[] = {
            {0, "Disconnected"}, {1, "Connected"}, {2, "ConnectionWarningWatchdogTimeout"},
            {3, "ConnectionErrorApiReconnect"}, {4, "ServerShutdown"}, {5, "NewSessionCreated"}, {7, "Invalid"}};
        for (const auto& entry : statuses) {
            callback->connectionStatusChanged(1, UaClientSdk::UaClient::ServerStatus(entry.status));
            QCOMPARE(app.lines().last().text,
                     QStringLiteral("Connection status of server to register changed to '%1'").arg(QLatin1String(entry.name)));
            // Status changes are logged at level 30, connect errors above at level 100.
            QCOMPARE(app.lines().last().level, 30);
        }
    }

    // A question still open for the worker is answered Abort when the document closes; the worker
    // ends. From any other thread than the worker's and the GUI's nothing is asked.
    void connectErrorWhileClosing()
    {
        TestAppInterface app;
        // Created with new and not on the stack, since the moment of its deletion is what this
        // test is about.
        auto* view = new QzenGDSConfigWidget(&app, nullptr, file(QStringLiteral("gdsagent.ini")));
        const std::shared_ptr<UaClientSdk::UaSessionCallback> callback = view->sessionCallback();
        ScriptedQuestions questions;
        // No answer is scripted in this test. The empty handler ignores whatever the question
        // helper reports as a failure, so the test itself decides the outcome.
        questions.setFailureHandler([](const QString&) {});
        std::atomic<int> answer{-1};
        view->service()->runLocal([&]() {
            answer = callback->connectError(2, UaClientSdk::UaClient::CertificateValidation,
                                        UaStatus(OpcUa_BadCertificateUntrusted), true) ? 1 : 0;
            return std::function<void()>();
        });
        // A line in the log is taken as the sign that the worker has got into connectError().
        // Deleting the view before that would not test an open question.
        QTRY_VERIFY_WITH_TIMEOUT(app.lines().size() >= 1, 30000);
        // The deletion returns only once the worker ended: its question was answered Abort.
        delete view;
        // A 0 stands for a returned false, the result of Abort. A -1 would mean that the deletion
        // came back while the worker was still waiting.
        QCOMPARE(answer.load(), 0);
        // The callback outlives the document: a later connect error asks nothing.
        const int before = questions.asked().size();
        // The shared pointer keeps the callback object alive although its view is gone. It must
        // notice this and return false without touching the view.
        QCOMPARE(callback->connectError(2, UaClientSdk::UaClient::CertificateValidation,
                                        UaStatus(OpcUa_BadCertificateUntrusted), true), false);
        QCOMPARE(questions.asked().size(), before);

        // This document is still open, so the refusal below comes from the calling thread and not
        // from a closed view.
        QzenGDSConfigWidget other(&app, nullptr, file(QStringLiteral("gdsagent.ini")));
        const int asked = questions.asked().size();
        std::thread elsewhere([&]() {
            answer = other.sessionCallback()->connectError(2, UaClientSdk::UaClient::CertificateValidation,
                                        UaStatus(OpcUa_BadCertificateUntrusted), true) ? 1 : 0;
        });
        // The join blocks the GUI thread without running events. A callback that handed its
        // question to this thread and waited for it would never return, so the call has to decide
        // on its own.
        elsewhere.join();
        QCOMPARE(answer.load(), 0);
        QCOMPARE(questions.asked().size(), asked);
    }

    // Navigation slots and the overview lists, which never lead to a deleted item.
    void navigation()
    {
        TestAppInterface app;
        const QString path = file(QStringLiteral("gdsagent.ini"));
        writeIni(path, {{QStringLiteral("PushServers/PushServer1/Name"), QStringLiteral("Press")},
                        {QStringLiteral("PushServers/PushServer2/Name"), QStringLiteral("Robot")}});
        QzenGDSConfigWidget view(&app, nullptr, path);
        QzenGdsConfigForm& form = view.form();
        QTreeWidget* tree = form.treeWidget;
        QTRY_COMPARE_WITH_TIMEOUT(view.item(QStringLiteral("Server Push"))->childCount(), 2, 60000); // read on the worker

        view.sltGotoConfigClicked();
        QCOMPARE(tree->currentItem(), view.item(QStringLiteral("Certificate Authorities")));
        QCOMPARE(form.stackedWidget->currentWidget(), form.page_empty);
        view.sltGotoPendingClicked();
        QCOMPARE(form.stackedWidget->currentWidget(), form.page_pending_overview);

        tree->setCurrentItem(view.item(QStringLiteral("Server Push")));
        // No waiting is needed here: a list of two entries is complete within the selection
        // itself, unlike the long one in overviewInBatches().
        QCOMPARE(form.listWidget_agent_push_ov->count(), 2);
        QListWidgetItem* robot = form.listWidget_agent_push_ov->item(1);
        QCOMPARE(robot->text(), QStringLiteral("Robot"));
        // Each list entry carries the group name from the file, because the visible name is free
        // text and need not identify the entry.
        QCOMPARE(robot->data(QzenGDSConfigWidget::GroupKeyRole).toString(), QStringLiteral("PushServer2"));
        view.sltListProxyActivated(robot);
        // The page changes at once, but its fields follow only after the worker has read the
        // entry, hence the wait on the next check.
        QCOMPARE(form.stackedWidget->currentWidget(), form.page_agent_push);
        QTRY_COMPARE_WITH_TIMEOUT(form.lineEdit_agent_push_name->text(), QStringLiteral("Robot"), 60000); // read on the worker

        // From the keyboard: Return on an entry follows it like a double click.
        tree->setCurrentItem(view.item(QStringLiteral("Server Push")));
        QTRY_COMPARE_WITH_TIMEOUT(form.listWidget_agent_push_ov->count(), 2, 60000);
        form.listWidget_agent_push_ov->setCurrentRow(0);
        // The list was never clicked, so the current row alone decides which entry the key
        // follows.
        QTest::keyClick(form.listWidget_agent_push_ov, Qt::Key_Return);
        QCOMPARE(form.stackedWidget->currentWidget(), form.page_agent_push);
        QTRY_COMPARE_WITH_TIMEOUT(form.lineEdit_agent_push_name->text(), QStringLiteral("Press"), 60000);

        // An entry without an item, and one whose item was rebuilt away, do nothing.
        tree->setCurrentItem(view.item(QStringLiteral("General")));
        // This entry has no data under ItemRole, so there is no tree item to go to and the
        // selection has to stay on "General".
        QListWidgetItem loose(QStringLiteral("loose"));
        view.sltListProxyActivated(&loose);
        QCOMPARE(tree->currentItem(), view.item(QStringLiteral("General")));
        // The stale entry is a separate object outside the list, because fillPushServers() empties
        // the list and would delete an entry of its own.
        QListWidgetItem stale(QStringLiteral("stale"));
        // Copies the reference to a tree item that still exists at this point. The rebuild below
        // deletes that item, and the copy then refers to something that is gone.
        stale.setData(QzenGDSConfigWidget::ItemRole, form.listWidget_agent_push_ov->item(0)->data(QzenGDSConfigWidget::ItemRole));
        view.fillPushServers(); // the items are rebuilt: the old pointers are gone
        view.sltListProxyActivated(&stale);
        QCOMPARE(tree->currentItem(), view.item(QStringLiteral("General")));
        // Rebuilding the tree also empties the overview list, so no entry shown to the user keeps
        // a reference to an old item.
        QCOMPARE(form.listWidget_agent_push_ov->count(), 0);
    }

    // The "GDS Mode" boxes show their texts in wrapping labels: each box is named by its text
    // (for screen readers and tests) and is its label's buddy.
    void gdsModeBoxesAreNamedByTheirTexts()
    {
        TestAppInterface app;
        QzenGDSConfigWidget view(&app, nullptr, file(QStringLiteral("gdsagent.ini")));
        // Object names of the box and its label, and the text they share. The line breaks belong
        // to the text and have to match as well.
        const struct
        {
            const char* box;
            const char* label;
            const char* text;
        } rows[] = {
            {"checkBox_gen_allowUntrusted", "label_gen_allowUntrusted", "Allow untrusted clients to connect"},
            {"checkBox_2", "label_checkBox_2", "Accept register or signing requests\nfor pending request list"},
            {"checkBox_3", "label_checkBox_3",
             "Allow connection without security for Discovery\n(Query Servers / Query Applications)"},
        };
        auto* group = view.findChild<QGroupBox*>(QStringLiteral("groupBox"));
        QVERIFY(group);
        QCOMPARE(group->title(), QStringLiteral("GDS Mode"));
        for (const auto& row : rows) {
            // Searched inside the group box, so a box of the same name elsewhere in the form would
            // not satisfy the test.
            auto* box = group->findChild<QCheckBox*>(QLatin1String(row.box));
            auto* label = group->findChild<QLabel*>(QLatin1String(row.label));
            QVERIFY2(box && label, row.box);
            QCOMPARE(box->accessibleName(), QString::fromUtf8(row.text));
            QCOMPARE(label->text(), QString::fromUtf8(row.text));
            // As the label's buddy the box receives the keyboard focus when the label's shortcut
            // is used.
            QCOMPARE(label->buddy(), box);
        }
    }

    // Shown, the lists of the pages keep room for two rows (twice the height of a line edit).
    void listsKeepTwoRows()
    {
        TestAppInterface app;
        QzenGDSConfigWidget view(&app, nullptr, file(QStringLiteral("gdsagent.ini")));
        // The line edit has its final height only after the view has been laid out, so the view
        // has to be shown before it is measured.
        view.show();
        const int height = 2 * view.form().lineEdit_cg_groupName->height();
        // Guards the comparisons below: with a height of 0 a list that has no minimum at all would
        // pass.
        QVERIFY(height > 0);
        for (const char* name : {"listWidget_cg_certTypes", "listWidget_reg_appNames", "listWidget_reg_discUrls",
                                 "listWidget_reg_capabilities", "listWidget_pend_appNames", "listWidget_pend_discUrls",
                                 "listWidget_pend_capabilities"}) {
            auto* list = view.findChild<QListWidget*>(QLatin1String(name));
            QVERIFY2(list, name);
            QCOMPARE(list->minimumHeight(), height);
        }
    }

    // The push server page: the agent's times in local time with seconds and milliseconds, the error
    // rows shown only with an error time (in both boxes); "Remove Application" tells the user that
    // the GDS keeps the registration and removes the entry from the agent file.
    void pushServerPage()
    {
        TestAppInterface app;
        const QString path = file(QStringLiteral("gdsagent.ini"));
        // The entries cover the cases of the error rows: PushServer1 has an error with a time,
        // PushServer2 an error text without a time, and so has the GDS server that both of them
        // name. The times end in Z and so are UTC.
        writeIni(path, {{QStringLiteral("PushServers/PushServer1/Name"), QStringLiteral("Press")},
                        {QStringLiteral("PushServers/PushServer1/GDS"), QStringLiteral("GdsServer1")},
                        {QStringLiteral("PushServers/PushServer1/LastUpdateTime"), QStringLiteral("2024-07-01T08:00:05.123Z")},
                        {QStringLiteral("PushServers/PushServer1/LastErrorTime"), QStringLiteral("2024-07-01T09:30:00.250Z")},
                        {QStringLiteral("PushServers/PushServer1/LastError"), QStringLiteral("BadTimeout")},
                        {QStringLiteral("PushServers/PushServer2/Name"), QStringLiteral("Robot")},
                        {QStringLiteral("PushServers/PushServer2/GDS"), QStringLiteral("GdsServer1")},
                        {QStringLiteral("PushServers/PushServer2/LastError"), QStringLiteral("stale")},
                        {QStringLiteral("GdsServers/GdsServer1/LastConnectTime"), QStringLiteral("2024-07-02T10:11:12.007Z")},
                        {QStringLiteral("GdsServers/GdsServer1/LastError"), QStringLiteral("stale")}});
        QzenGDSConfigWidget view(&app, nullptr, path);
        QzenGdsConfigForm& form = view.form();
        QTreeWidgetItem* push = view.item(QStringLiteral("Server Push"));
        QTRY_COMPARE_WITH_TIMEOUT(push->childCount(), 2, 60000);
        QString format = QLocale::system().dateTimeFormat(QLocale::ShortFormat);
        // Extends the minutes of the locale's short format to seconds and milliseconds and leaves
        // the rest alone: "dd.MM.yy HH:mm" becomes "dd.MM.yy HH:mm:ss.zzz", and "h:mm AP" becomes
        // "h:mm:ss.zzz AP". Seconds already present are part of the match, so they do not appear
        // twice.
        format.replace(QRegularExpression(QStringLiteral(":m+(:s+(.z+)?)?")), QStringLiteral(":mm:ss.zzz"));
        // Builds the expected text from a UTC time in July 2024, converted to the machine's own
        // zone, so the test holds in any time zone and locale.
        const auto local = [&format](int day, int hour, int minute, int second, int ms) {
            return QDateTime(QDate(2024, 7, day), QTime(hour, minute, second, ms), Qt::UTC).toLocalTime().toString(format);
        };
        const auto hidden = [&form](const char* name) {
            // The view is never shown in this test, so isVisible() would be false for every
            // widget. isHidden() tells whether the row itself was hidden explicitly.
            QWidget* widget = form.page_agent_push->findChild<QWidget*>(QLatin1String(name));
            return widget ? widget->isHidden() : false;
        };
        const QStringList serverErrorRows{"label_agent_push_lastErrorTime", "lineEdit_agent_push_lastErrorTime",
                                          "label_agent_push_lastError", "lineEdit_agent_push_lastError"};
        const QStringList gdsErrorRows{"label_agent_push_lastErrorTime_gds", "lineEdit_agent_push_lastErrorTime_gds",
                                       "label_agent_push_lastError_gds", "lineEdit_agent_push_lastError_gds"};
        const auto show = [&](int child) {
            // The spy is set up before the selection changes, so the signal cannot be missed. It
            // marks the moment when the worker's data is on the page.
            QSignalSpy shown(&view, &QzenGDSConfigWidget::pushServerShown);
            form.treeWidget->setCurrentItem(push->child(child));
            QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 60000);
        };

        show(0);
        QCOMPARE(form.lineEdit_agent_push_name->text(), QStringLiteral("Press"));
        QCOMPARE(form.lineEdit_agent_push_lastUpdateTime->text(), local(1, 8, 0, 5, 123));
        // Does not depend on the format built above: a time zone shift of whole minutes leaves
        // seconds and milliseconds unchanged, so ":05.123" has to appear in the text.
        QVERIFY2(form.lineEdit_agent_push_lastUpdateTime->text().contains(QLatin1String(":05.123")),
                 qPrintable(form.lineEdit_agent_push_lastUpdateTime->text()));
        QCOMPARE(form.lineEdit_agent_push_lastErrorTime->text(), local(1, 9, 30, 0, 250));
        QCOMPARE(form.lineEdit_agent_push_lastError->text(), QStringLiteral("BadTimeout"));
        for (const QString& name : serverErrorRows)
            QVERIFY2(!hidden(qPrintable(name)), qPrintable(name));
        QCOMPARE(form.lineEdit_agent_push_lastConnectTime_gds->text(), local(2, 10, 11, 12, 7));
        // GdsServer1 has the error text "stale" but no error time, so its rows stay hidden
        // although the file holds a text for them.
        for (const QString& name : gdsErrorRows)
            QVERIFY2(hidden(qPrintable(name)), qPrintable(name));

        show(1); // "LastError" without "LastErrorTime": no error rows
        QCOMPARE(form.lineEdit_agent_push_name->text(), QStringLiteral("Robot"));
        // PushServer2 has no update time. The field has to be cleared and must not keep the time
        // of the page shown before.
        QCOMPARE(form.lineEdit_agent_push_lastUpdateTime->text(), QString());
        for (const QString& name : serverErrorRows + gdsErrorRows)
            QVERIFY2(hidden(qPrintable(name)), qPrintable(name));
        show(0);
        // Going back makes the rows visible again, so hiding them for one entry does not stick.
        QVERIFY(!hidden("lineEdit_agent_push_lastError"));

        form.treeWidget->setCurrentItem(push);
        QTRY_COMPARE_WITH_TIMEOUT(form.listWidget_agent_push_ov->count(), 2, 60000);
        // The removal acts on the current row of the overview list, here the entry "Press".
        form.listWidget_agent_push_ov->setCurrentRow(0);
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Remove Application"));
        QSignalSpy changed(&view, &QzenGDSConfigWidget::pushServersChanged);
        view.sltRemovePushAppClicked();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(questions.asked().first().text,
                 QStringLiteral("Please note that the application will not get unregistered from the GDS."));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 60000);
        QCOMPARE(push->childCount(), 1);
        QCOMPARE(push->child(0)->text(0), QStringLiteral("Robot"));
        QVERIFY(!iniValue(path, QStringLiteral("PushServers/PushServer1/Name")).isValid());
        // Only the push server's own group goes. The settings of the GDS server stay, which
        // PushServer2 still refers to.
        QCOMPARE(iniValue(path, QStringLiteral("GdsServers/GdsServer1/LastError")).toString(), QStringLiteral("stale"));
    }

    // Looking at the agent's entries writes nothing: after the view showed every page of the
    // "Server Push" branch and was closed, the shared file holds its bytes (a comment, spacing and
    // an order that a rewrite would change) and no file was added beside it; without a file, none.
    void lookingWritesNothingToTheAgentFile_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("file present") << true;
        QTest::newRow("no file") << false;
    }
    // Opens the view on a file written byte by byte, walks through the entries, closes the view
    // and compares. In the row without a file the folder is not created either, so the view has to
    // cope with both missing.
    void lookingWritesNothingToTheAgentFile()
    {
        QFETCH(bool, present);
        TestAppInterface app;
        const QString folder = file(QStringLiteral("agent"));
        const QString path = folder + QStringLiteral("/gdsagent.ini");
        // In an INI file QSettings separates nested keys with a backslash, so "PushServer2\Name"
        // below [PushServers] is the key "PushServers/PushServer2/Name". The comment, the blanks
        // around one equals sign and the unsorted entries would not survive being saved by
        // QSettings.
        const QByteArray bytes("; kept by the agent\n[PushServers]\nPushServer2\\Name = Robot\n"
                               "PushServer1\\Name=Press\nPushServer1\\GDS=GdsServer1\n"
                               "[GdsServers]\nGdsServer1\\Url=opc.tcp://gds:4840\n");
        if (present) {
            QVERIFY(QDir().mkpath(folder));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(bytes), qint64(bytes.size()));
        }
        // Each reading of the time uses a new QFileInfo, since one object may keep returning the
        // value it has cached.
        const QDateTime modified = QFileInfo(path).lastModified();
        {
            // The view lives in its own block so that it is closed before the file is examined:
            // settings objects may write when they are destroyed.
            QzenGDSConfigWidget view(&app, nullptr, path);
            QzenGdsConfigForm& form = view.form();
            QTreeWidgetItem* push = view.item(QStringLiteral("Server Push"));
            QTRY_COMPARE_WITH_TIMEOUT(push->childCount(), present ? 2 : 0, 60000);
            form.treeWidget->setCurrentItem(push);
            for (int i = 0; i < push->childCount(); ++i) {
                // A new spy for each entry, so the expected count is 1 each time and a signal from
                // the entry before cannot be taken for this one.
                QSignalSpy shown(&view, &QzenGDSConfigWidget::pushServerShown);
                form.treeWidget->setCurrentItem(push->child(i));
                QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 60000);
            }
            form.treeWidget->setCurrentItem(view.item(QStringLiteral("General")));
        }
        if (!present) {
            // Creating the folder would already be a change to the system, so not even that may
            // have happened.
            QVERIFY(!QFileInfo::exists(folder));
            return;
        }
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), bytes);
        // The unchanged time also catches a rewrite that happens to produce the same bytes.
        QCOMPARE(QFileInfo(path).lastModified(), modified);
        // Hidden entries are listed too, so a lock file or temporary file left beside the settings
        // would be found.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("gdsagent.ini")});
    }

    // "Remove Application" clicked again while the first one waits for the agent's lock (the wait
    // runs events): no second question, no false "locked" warning; the entry goes once.
    void removePushServerClickedWhileWaiting()
    {
        TestAppInterface app;
        const QString path = file(QStringLiteral("gdsagent.ini"));
        writeIni(path, {{QStringLiteral("PushServers/PushServer1/Name"), QStringLiteral("Press")},
                        {QStringLiteral("PushServers/PushServer2/Name"), QStringLiteral("Robot")}});
        QzenGDSConfigWidget view(&app, nullptr, path);
        QzenGdsConfigForm& form = view.form();
        QTreeWidgetItem* push = view.item(QStringLiteral("Server Push"));
        QTRY_COMPARE_WITH_TIMEOUT(push->childCount(), 2, 60000);
        form.treeWidget->setCurrentItem(push);
        QTRY_COMPARE_WITH_TIMEOUT(form.listWidget_agent_push_ov->count(), 2, 60000);
        form.listWidget_agent_push_ov->setCurrentRow(0);
        // The agent lets go only after the second click, which so comes inside the wait.
        FakeAgent agent(path, FakeAgent::UntilReleased);
        QVERIFY(agent.waitFor("HOLDING"));
        ScriptedQuestions questions;
        // Exactly one answer is prepared, for the first click. The second click must not need one.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Remove Application"));
        bool clickedAgain = false;
        // Runs inside the first click's wait, because that wait processes events. The release
        // comes after the second click, so the first removal cannot finish before the second has
        // been refused.
        QTimer::singleShot(200, &view, [&] {
            clickedAgain = true;
            view.sltRemovePushAppClicked();
            agent.release();
        });
        // Returns only when its wait is over. The flag checked next therefore proves that the
        // second click fell within this call.
        view.sltRemovePushAppClicked();
        QVERIFY(clickedAgain);
        QCOMPARE(questions.asked().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(push->childCount(), 1, 60000);
        QCOMPARE(push->child(0)->text(0), QStringLiteral("Robot"));
        QVERIFY(!iniValue(path, QStringLiteral("PushServers/PushServer1/Name")).isValid());
    }

    // "Remove Application" whose agent file cannot be written (a full disk): the user is told, and
    // the entry stays in the file and in the tree.
    void removePushServerNotWritten()
    {
        TestAppInterface app;
        const QString path = file(QStringLiteral("gdsagent.ini"));
        writeIni(path, {{QStringLiteral("PushServers/PushServer1/Name"), QStringLiteral("Press")}});
        QzenGDSConfigWidget view(&app, nullptr, path);
        QzenGdsConfigForm& form = view.form();
        QTreeWidgetItem* push = view.item(QStringLiteral("Server Push"));
        QTRY_COMPARE_WITH_TIMEOUT(push->childCount(), 1, 60000);
        form.treeWidget->setCurrentItem(push);
        QTRY_COMPARE_WITH_TIMEOUT(form.listWidget_agent_push_ov->count(), 1, 60000);
        form.listWidget_agent_push_ov->setCurrentRow(0);
        ScriptedQuestions questions;
        // Two answers with the same title are needed: the first confirms the removal, the second
        // closes the message about the failed write.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Remove Application"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Remove Application"));
        {
            // The limit covers only the click itself. The file was written and read before, and
            // the checks after the block work under normal conditions again.
            kestrova::test::FileSizeLimit full(0);
            QVERIFY(full.isActive());
            view.sltRemovePushAppClicked();
        }
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 2);
        QVERIFY2(questions.asked().at(1).text.contains(QStringLiteral("could not be written")),
                 qPrintable(questions.asked().at(1).text));
        QTRY_COMPARE_WITH_TIMEOUT(push->childCount(), 1, 60000);
        // The tree must still show the entry, since it would otherwise differ from what is in the
        // file.
        QCOMPARE(push->child(0)->text(0), QStringLiteral("Press"));
        QCOMPARE(iniValue(path, QStringLiteral("PushServers/PushServer1/Name")).toString(), QStringLiteral("Press"));
    }

    // The agent entries of an application unregistered from the GDS, when the file cannot be written:
    // the entries stay, also for the next QSettings on the file.
    void pendingRemovalNotWritten()
    {
        const QString path = file(QStringLiteral("gdsagent.ini"));
        writeIni(path, {{QStringLiteral("PushServers/PushServer1/Name"), QStringLiteral("Press")},
                        {QStringLiteral("PushServers/PushServer1/GDSApplicationObjectId"), QStringLiteral("ns=2;i=7")}});
        {
            // The entries to remove are found by the application's object id in the GDS and not by
            // their group name. The work is split in two: begin() takes the lock, commit() makes
            // the change.
            QzenGdsAgent::PendingRemoval removal(path, QStringLiteral("ns=2;i=7"));
            QCOMPARE(removal.begin(100), QzenGdsAgent::ChangeResult::Done);
            // Set after begin(), which has to write "LockConfig" and would fail under the limit.
            // Being declared after the removal, the limit is also lifted before the removal object
            // is destroyed.
            kestrova::test::FileSizeLimit full(0);
            QVERIFY(full.isActive());
            QCOMPARE(removal.commit(true), QzenGdsAgent::ChangeResult::WriteFailed);
        }
        // QSettings objects on one file share their data within the process. A removal that failed
        // on the disk but stayed in that shared data would show here as a missing key, and could
        // still be written by a later save.
        QCOMPARE(iniValue(path, QStringLiteral("PushServers/PushServer1/Name")).toString(), QStringLiteral("Press"));
        QCOMPARE(QzenGdsAgent::readPushServers(path).size(), 1);
    }

    // Two changes of the document hold the agent's lock at once (an application's removal waiting
    // for the GDS, a push server removed meanwhile): the lock stays announced until the last ends.
    void lockHeldByTwoChanges()
    {
        const QString path = file(QStringLiteral("gdsagent.ini"));
        writeIni(path, {{QStringLiteral("PushServers/PushServer1/Name"), QStringLiteral("Press")},
                        {QStringLiteral("PushServers/PushServer1/GDSApplicationObjectId"), QStringLiteral("ns=2;i=7")},
                        {QStringLiteral("PushServers/PushServer2/Name"), QStringLiteral("Robot")}});
        QzenGdsAgent::PendingRemoval removal(path, QStringLiteral("ns=2;i=7"));
        // The change now stays open until commit(), with the lock announced in the file for all of
        // that time.
        QCOMPARE(removal.begin(100), QzenGdsAgent::ChangeResult::Done);
        QCOMPARE(iniValue(path, QStringLiteral("LockConfig")).toString(), QStringLiteral("true"));
        // The open change must not block a second one from the same process: the removal has to
        // succeed at once and not run into its time-out of 100.
        QCOMPARE(QzenGdsAgent::removePushServer(path, QStringLiteral("PushServer2"), 100), QzenGdsAgent::ChangeResult::Done);
        QVERIFY(!iniValue(path, QStringLiteral("PushServers/PushServer2/Name")).isValid());
        // The end of the inner change must not withdraw the announcement, or the agent could write
        // while the first change is still open.
        QCOMPARE(iniValue(path, QStringLiteral("LockConfig")).toString(), QStringLiteral("true"));
        QCOMPARE(removal.commit(true), QzenGdsAgent::ChangeResult::Done);
        QCOMPARE(iniValue(path, QStringLiteral("LockConfig")).toString(), QStringLiteral("false"));
        QVERIFY(!iniValue(path, QStringLiteral("PushServers/PushServer1/Name")).isValid());
    }

    // A long overview list fills over several turns of the event loop; a fill started again before
    // the last one ended replaces it (each entry once, in order).
    void overviewInBatches()
    {
        TestAppInterface app;
        const QString path = file(QStringLiteral("gdsagent.ini"));
        // Enough entries that the list cannot be complete when the selection returns, as the check
        // right after it shows.
        const int count = 4500;
        QVariantMap keys;
        // The numbers are padded to five digits, so the 8th group is P00007 and key order equals
        // number order. Each name is its plain number, so a row can be checked against its own
        // index.
        for (int i = 0; i < count; ++i)
            keys.insert(QStringLiteral("PushServers/P%1/Name").arg(i, 5, 10, QLatin1Char('0')), QString::number(i));
        writeIni(path, keys);
        QzenGDSConfigWidget view(&app, nullptr, path);
        QzenGdsConfigForm& form = view.form();
        QTreeWidgetItem* push = view.item(QStringLiteral("Server Push"));
        QTRY_COMPARE_WITH_TIMEOUT(push->childCount(), count, 60000);
        // Created after the tree is complete, so it counts only the fills of the overview list
        // started below.
        QSignalSpy filled(&view, &QzenGDSConfigWidget::overviewFilled);
        form.treeWidget->setCurrentItem(push);
        QVERIFY(form.listWidget_agent_push_ov->count() < count);
        // Leaving the branch and coming back starts a second fill while the first is still
        // unfinished.
        form.treeWidget->setCurrentItem(view.item(QStringLiteral("General")));
        form.treeWidget->setCurrentItem(push);
        QTRY_COMPARE_WITH_TIMEOUT(filled.count(), 1, 60000); // a fill that was not stopped would end first, amid the new one
        QCOMPARE(form.listWidget_agent_push_ov->count(), count);
        // Samples rows 0, 1499, 2998 and 4497. An entry that was missing or listed twice would
        // shift the rows after it and show up in a later sample.
        for (int i = 0; i < count; i += 1499)
            QCOMPARE(form.listWidget_agent_push_ov->item(i)->text(), QString::number(i));
        QCOMPARE(form.listWidget_agent_push_ov->item(count - 1)->text(), QString::number(count - 1));
    }

    // The form as built: every line edit read-only, the initial states, the tab order of the top
    // row, and the navigation buttons from the keyboard (Space).
    void formStatesAndKeys()
    {
        TestAppInterface app;
        QzenGDSConfigWidget view(&app, nullptr, file(QStringLiteral("gdsagent.ini")));
        QzenGdsConfigForm& form = view.form();
        // The pattern limits the search to the form's own fields. Qt's composite widgets, such as
        // spin boxes, contain line edits with other names.
        const QList<QLineEdit*> edits = view.findChildren<QLineEdit*>(QRegularExpression(QStringLiteral("^lineEdit_")));
        // The exact number makes sure that the search found the fields at all. It has to be
        // adapted when a line edit is added to the form or removed.
        QCOMPARE(edits.size(), 45);
        for (QLineEdit* edit : edits)
            QVERIFY2(edit->isReadOnly(), qPrintable(edit->objectName()));
        QVERIFY(!view.findChild<QGroupBox*>(QStringLiteral("groupBox"))->isEnabled());
        QVERIFY(!form.groupBox_4->isEnabled());
        QVERIFY(form.radioButton_reg_gdsPull->isChecked());
        QVERIFY(form.checkBox_pend_app->isChecked());
        QVERIFY(form.checkBox_pend_req->isChecked());
        for (QPushButton* button : {form.pushButton_app_accept, form.pushButton_app_reject, form.pushButton_req_accept,
                                    form.pushButton_req_reject})
            QVERIFY(!button->isEnabled());

        // Tab order: the server list, the navigation tree, the refresh button.
        QList<QWidget*> chain;
        // The focus chain is a ring, so the loop ends when it is back at the server list. The test
        // for an empty chain lets the first round through, in which the start and the current
        // widget are the same.
        for (QWidget* w = form.comboBox_serverName; chain.isEmpty() || w != form.comboBox_serverName;
             w = w->nextInFocusChain())
            chain << w;
        // The server list is at index 0. Greater than 0 also rules out -1, the result for a widget
        // that is not in the chain.
        QVERIFY(chain.indexOf(form.treeWidget) > 0);
        QVERIFY(chain.indexOf(form.toolButton_refresh) > chain.indexOf(form.treeWidget));

        QCOMPARE(form.stackedWidget->currentWidget(), form.page_general);
        QTest::keyClick(form.pushButton_gen_gotoPending, Qt::Key_Space);
        QCOMPARE(form.stackedWidget->currentWidget(), form.page_pending_overview);
        // Back to the first page, where the second button is, after the first one has led away
        // from it.
        form.treeWidget->setCurrentItem(view.item(QStringLiteral("General")));
        QTest::keyClick(form.pushButton_gen_gotoConfig, Qt::Key_Space);
        QCOMPARE(form.treeWidget->currentItem(), view.item(QStringLiteral("Certificate Authorities")));
    }

    // The pending lists: their check boxes switch the group off, selection enables the buttons.
    void pendingLists()
    {
        TestAppInterface app;
        QzenGDSConfigWidget view(&app, nullptr, file(QStringLiteral("gdsagent.ini")));
        QzenGdsConfigForm& form = view.form();
        form.checkBox_pend_req->setChecked(false);
        QVERIFY(!form.groupBox_6->isEnabled());
        QVERIFY(!form.treeWidget_pend_req->isEnabled());
        form.checkBox_pend_req->setChecked(true);
        QVERIFY(form.groupBox_6->isEnabled());
        // Switching the group on again does not release the buttons by itself, because nothing is
        // selected in the list.
        QVERIFY(!form.pushButton_req_accept->isEnabled());

        // The tree passed to the constructor owns the row and deletes it, so the test does not.
        auto* row = new QTreeWidgetItem(form.treeWidget_pend_app, {QStringLiteral("urn:a")});
        row->setSelected(true);
        QVERIFY(form.pushButton_app_accept->isEnabled());
        QVERIFY(form.pushButton_app_reject->isEnabled());
        // The two lists are independent: a selected application must not enable the buttons for
        // requests.
        QVERIFY(!form.pushButton_req_accept->isEnabled());
        row->setSelected(false);
        QVERIFY(!form.pushButton_app_accept->isEnabled());
        QVERIFY(!form.pushButton_app_reject->isEnabled());
    }

    // An agent file that is a FIFO is never opened: the view opens, lists nothing, and removing an
    // entry or registering writes nothing. A watchdog opens the FIFO's other end should a reader block.
    void agentFileIsAFifo()
    {
        const QString path = file(QStringLiteral("gdsagent.ini"));
        // mkfifo() fails when the name is already taken, so anything there is removed first.
        QFile::remove(path);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        std::atomic<bool> done{false};
        std::atomic<bool> unblocked{false};
        // Reading a FIFO blocks as long as nobody has the other end open, and a view that did so
        // would hang the whole test run. The watchdog turns this into a reported failure: from
        // five seconds on it opens the writing end, which frees a blocked reader, and records that
        // it had to.
        std::thread watchdog([&]() {
            const auto start = std::chrono::steady_clock::now();
            while (!done) {
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
                    // With O_NONBLOCK, opening a FIFO for writing fails at once when no process is
                    // reading it. A valid descriptor therefore proves that something has opened
                    // the agent file.
                    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) { // a reader waits on the other end
                        unblocked = true;
                        ::close(fd);
                    }
                }
                // A short pause between attempts, so that the thread does not use a whole
                // processor and still notices the end of the test quickly.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        {
            TestAppInterface app;
            QzenGDSConfigWidget view(&app, nullptr, path);
            // The first reading ends with this signal even though it finds nothing, which gives
            // the test something definite to wait for.
            QSignalSpy changed(&view, &QzenGDSConfigWidget::pushServersChanged);
            QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 60000);
            QCOMPARE(view.item(QStringLiteral("Server Push"))->childCount(), 0);
            QCOMPARE(QzenGdsAgent::removePushServer(path, QStringLiteral("PushServer1"), 100),
                     QzenGdsAgent::ChangeResult::WriteFailed);
            QVERIFY(!QzenGdsAgent::openSettings(path));
        }
        // Set only after the block has closed the view, so a reader that blocks during closing is
        // caught as well.
        done = true;
        watchdog.join();
        QVERIFY2(!unblocked, "a reader blocked on the FIFO");
        // The path must still be the FIFO. Saving by way of a temporary file that is then renamed
        // would have put a regular file in its place.
        QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
        QFile::remove(path);
    }

    // The push server entries as the view lists them: every group of "PushServers" once, in key
    // order, with its name; anything else in the file is ignored.
    void pushServerEntries_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("entries"); // "group=name"
        QTest::newRow("empty") << QByteArray() << QStringList();
        QTest::newRow("no group") << QByteArray("[GdsServers]\nGdsServer1\\Url=x\n") << QStringList();
        // The file names PushServer2 first, while the result is ordered by entry. The Url key
        // neither adds a second entry nor shows up in the result.
        QTest::newRow("two entries") << QByteArray("[PushServers]\nPushServer2\\Name=Robot\nPushServer1\\Url=u\n"
                                                    "PushServer1\\Name=Press\n")
                                     << QStringList{"PushServer1=Press", "PushServer2=Robot"};
        // "Loose" belongs to no group and is left out. The nested Name makes PushServer1 an entry,
        // but "deep" is not taken for its name, so the name stays empty.
        QTest::newRow("no name, nested and loose keys")
            << QByteArray("[PushServers]\nLoose=1\nPushServer1\\Sub\\Name=deep\nPushServer3\\Url=u\n")
            << QStringList{"PushServer1=", "PushServer3="};
        QTest::newRow("past nine: by number, not as text")
            << QByteArray("[PushServers]\nPushServer10\\Name=Ten\nPushServer2\\Name=Two\nPushServer9\\Name=Nine\n"
                          "PushServer1\\Name=One\n")
            << QStringList{"PushServer1=One", "PushServer2=Two", "PushServer9=Nine", "PushServer10=Ten"};
        // The value in Qt's own variant notation is skipped. It was the only key of PushServer1,
        // so that entry disappears, while PushServer2 after it is still read.
        QTest::newRow("a foreign value form drops only that key")
            << QByteArray("[PushServers]\nPushServer1\\Name=@Variant(\\0\\0)\nPushServer2\\Name=Ok\n")
            << QStringList{"PushServer2=Ok"};
    }
    // The parser works on the bytes of a file, so neither a file nor a QSettings object is
    // involved.
    void pushServerEntries()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, entries);
        QStringList got;
        for (const QzenGdsAgent::PushServerEntry& entry : QzenGdsAgent::parsePushServers(ini))
            got << entry.group + QLatin1Char('=') + entry.name;
        QCOMPARE(got, entries);
    }

    // One entry's page: its own keys (not those of a group whose name starts alike), and those of
    // the GDS server it names.
    void pushServerDetails_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("server"); // "key=value", in key order
        QTest::addColumn<QStringList>("gds");
        // PushServer10 and GdsServer10 begin with the names of other groups, so a comparison by
        // prefix alone would mix their keys into those of PushServer1 and GdsServer1. The nested
        // "Sub" key must not appear among the entry's own keys.
        const QByteArray ini("[GdsServers]\nGdsServer1\\Url=opc.tcp://gds\nGdsServer1\\User=admin\n"
                             "GdsServer10\\Url=other\n[PushServers]\nPushServer1\\Name=Press\nPushServer1\\GDS=GdsServer1\n"
                             "PushServer1\\Sub\\Name=deep\nPushServer10\\Name=Robot\nPushServer10\\LastError=x\n");
        QTest::newRow("entry and its GDS") << ini << QStringLiteral("PushServer1")
                                           << QStringList{"GDS=GdsServer1", "Name=Press"}
                                           << QStringList{"Url=opc.tcp://gds", "User=admin"};
        QTest::newRow("no GDS named") << ini << QStringLiteral("PushServer10")
                                      << QStringList{"LastError=x", "Name=Robot"} << QStringList();
        QTest::newRow("missing entry") << ini << QStringLiteral("PushServer2") << QStringList() << QStringList();
        // A group name containing a slash gives nothing, although the file does hold a key below
        // PushServer1/Sub.
        QTest::newRow("a path for a group") << ini << QStringLiteral("PushServer1/Sub") << QStringList() << QStringList();
        // The value of GDS comes from the file. It is shown as it stands, but a path in it is not
        // followed, although the matching nested key exists.
        QTest::newRow("GDS named by a path")
            << QByteArray("[GdsServers]\nA\\B\\Url=x\n[PushServers]\nP\\GDS=A/B\n") << QStringLiteral("P")
            << QStringList{"GDS=A/B"} << QStringList();
    }
    void pushServerDetails()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, group);
        // QMap iterates in key order, which is why the expected lists in the rows are sorted by
        // key.
        const auto list = [](const QMap<QString, QString>& keys) {
            QStringList pairs;
            for (auto it = keys.begin(); it != keys.end(); ++it)
                pairs << it.key() + QLatin1Char('=') + it.value();
            return pairs;
        };
        const QzenGdsAgent::PushServerDetails details = QzenGdsAgent::parsePushServer(ini, group);
        QTEST(list(details.server), "server");
        QTEST(list(details.gds), "gds");
    }

    // Where the agent's file is: below the system configuration folder unless overridden.
    void agentLocation()
    {
        // The variable is kept and put back at the end, since it applies to the whole process and
        // so to the tests that run afterwards.
        const QByteArray saved = qgetenv("KESTROVA_GDS_AGENT_DIR");
        qunsetenv("KESTROVA_GDS_AGENT_DIR");
        QCOMPARE(QzenGdsAgent::defaultSettingsFile(), QStringLiteral("/etc/tessvale/kestrovagdsagent/gdsagent.ini"));
        qputenv("KESTROVA_GDS_AGENT_DIR", m_dir->path().toLocal8Bit());
        // The override names the folder only; the file name stays the same.
        QCOMPARE(QzenGdsAgent::defaultSettingsFile(), m_dir->filePath(QStringLiteral("gdsagent.ini")));
        // qgetenv() returns an empty array for an unset variable and for an empty one, so both are
        // restored as unset.
        if (saved.isEmpty())
            qunsetenv("KESTROVA_GDS_AGENT_DIR");
        else
            qputenv("KESTROVA_GDS_AGENT_DIR", saved);
    }

    // The plug-in: types, description, settings and events only to documents still open.
    void plugin()
    {
        qputenv("KESTROVA_GDS_AGENT_DIR", m_dir->path().toLocal8Bit()); // never the system's folder
        SettingsAppInterface app;
        // A stored 0 is a valid choice and must survive initialize(). The second plug-in below
        // starts without the key and gets the default of 100.
        app.m_settings.insert(QStringLiteral("GdsConfigPlugin.MaxMethodCalls"), 0);
        QzenGDSConfigPlugin plugin;
        plugin.initialize(&app);
        QCOMPARE(app.m_settings.value(QStringLiteral("GdsConfigPlugin.MaxMethodCalls")).toUInt(), 0u);
        QCOMPARE(app.m_settings.value(QStringLiteral("GdsConfigPlugin.IgnoreTessvaleExtensions")).toBool(), false);
        SettingsAppInterface fresh;
        QzenGDSConfigPlugin second;
        second.initialize(&fresh);
        QCOMPARE(fresh.m_settings.value(QStringLiteral("GdsConfigPlugin.MaxMethodCalls")).toUInt(), 100u);
        // Values a settings file holds as text keep their meaning.
        for (const char* text : {"false", "true"}) {
            // The settings hold strings here, "false" or "true" and "7", as they come from a text
            // file, and not a bool and a number.
            SettingsAppInterface typed;
            typed.m_settings.insert(QStringLiteral("GdsConfigPlugin.IgnoreTessvaleExtensions"), QString::fromLatin1(text));
            typed.m_settings.insert(QStringLiteral("GdsConfigPlugin.MaxMethodCalls"), QStringLiteral("7"));
            QzenGDSConfigPlugin third;
            third.initialize(&typed);
            QCOMPARE(typed.m_settings.value(QStringLiteral("GdsConfigPlugin.IgnoreTessvaleExtensions")).toBool(),
                     QByteArray(text) == "true");
            QCOMPARE(typed.m_settings.value(QStringLiteral("GdsConfigPlugin.MaxMethodCalls")).toUInt(), 7u);
        }
        // Values that cannot be read (a settings file edited by hand) give the defaults, never "no bound"
        // on the list calls or the extension switched off.
        const QList<QPair<QVariant, QVariant>> unreadable{{QStringLiteral("maybe"), QStringLiteral("many")},
            {QStringLiteral("2"), QStringLiteral("-5")}, {QString(), -1}, {QStringLiteral("yes"), QStringLiteral("1e3")}};
        for (const auto& [ignore, calls] : unreadable) {
            SettingsAppInterface bad;
            bad.m_settings.insert(QStringLiteral("GdsConfigPlugin.IgnoreTessvaleExtensions"), ignore);
            bad.m_settings.insert(QStringLiteral("GdsConfigPlugin.MaxMethodCalls"), calls);
            QzenGDSConfigPlugin fourth;
            fourth.initialize(&bad);
            // Names the pair in the failure message, since all pairs go through the same two
            // checks.
            const QString row = ignore.toString() + QLatin1Char('/') + calls.toString();
            QVERIFY2(bad.m_settings.value(QStringLiteral("GdsConfigPlugin.IgnoreTessvaleExtensions")).toBool() == false,
                     qPrintable(row));
            // A plain conversion of "many" would give 0. Expecting 100 shows that the plug-in
            // replaces the value and does not just convert it.
            QVERIFY2(bad.m_settings.value(QStringLiteral("GdsConfigPlugin.MaxMethodCalls")).toUInt() == 100u,
                     qPrintable(row));
        }
        // Those the user meant are kept, the type's default and the ends of its range among them.
        const QList<QPair<QVariant, QVariant>> readable{{QStringLiteral("TRUE"), QStringLiteral("0")},
            {1, QStringLiteral("4294967295")}, {QStringLiteral("0"), 0u}, {true, 1}};
        // The expected results, matched with the list above by index; both lists need the same
        // length and order.
        const QList<QPair<bool, quint32>> kept{{true, 0u}, {true, 4294967295u}, {false, 0u}, {true, 1u}};
        for (int i = 0; i < readable.size(); ++i) {
            SettingsAppInterface good;
            good.m_settings.insert(QStringLiteral("GdsConfigPlugin.IgnoreTessvaleExtensions"), readable.at(i).first);
            good.m_settings.insert(QStringLiteral("GdsConfigPlugin.MaxMethodCalls"), readable.at(i).second);
            QzenGDSConfigPlugin fifth;
            fifth.initialize(&good);
            QCOMPARE(good.m_settings.value(QStringLiteral("GdsConfigPlugin.IgnoreTessvaleExtensions")).toBool(),
                     kept.at(i).first);
            QCOMPARE(good.m_settings.value(QStringLiteral("GdsConfigPlugin.MaxMethodCalls")).toUInt(), kept.at(i).second);
        }

        QCOMPARE(plugin.name(), QStringLiteral("GDS Config Plugin"));
        QCOMPARE(plugin.documentTypes(), QStringList{QStringLiteral("GDS Config View")});
        QVERIFY(plugin.documentDescription(QStringLiteral("GDS Config View")).startsWith(
            QStringLiteral("This document type allows configuring GDS servers.")));
        QCOMPARE(plugin.documentDescription(QStringLiteral("Data Access View")), QString());
        // An unknown or empty type gives a null pointer, and the empty document list checked below
        // shows that nothing was registered for it.
        QCOMPARE(plugin.createDocument(QStringLiteral("Data Access View"), nullptr), nullptr);
        QCOMPARE(plugin.createDocument(QString(), nullptr), nullptr);
        QCOMPARE(plugin.documents().size(), 0);

        // Both servers exist before the documents are created, so each document lists two of them
        // at first.
        app.addServer(3, QStringLiteral("First"));
        app.addServer(4, QStringLiteral("Second"));
        QWidget* first = plugin.createDocument(QStringLiteral("GDS Config View"), nullptr);
        QWidget* second2 = plugin.createDocument(QStringLiteral("GDS Config View"), nullptr);
        QVERIFY(first && second2);
        // The plug-in has to drop a document that is deleted from outside. The call that follows
        // would otherwise reach a destroyed widget.
        delete first;
        plugin.serverRemoved(4);
        QCOMPARE(plugin.documents().size(), 1);
        auto* remaining = static_cast<QzenGDSConfigWidget*>(second2);
        // Of the two servers only "First" is left, so the event did reach the document that is
        // still open.
        QCOMPARE(remaining->form().comboBox_serverName->count(), 1);
        plugin.serverRemoved(9); // unknown id: nothing changes
        QCOMPARE(remaining->form().comboBox_serverName->count(), 1);
        delete second2;
    }

    // A document closed while an earlier one handles a forwarded event is not called any more.
    void pluginSkipsDocumentClosedMeanwhile()
    {
        qputenv("KESTROVA_GDS_AGENT_DIR", m_dir->path().toLocal8Bit());
        SettingsAppInterface app;
        QzenGDSConfigPlugin plugin;
        plugin.initialize(&app);
        app.addServer(3, QStringLiteral("First"));
        app.addServer(4, QStringLiteral("Second"));
        std::unique_ptr<QWidget> first(plugin.createDocument(QStringLiteral("GDS Config View"), nullptr));
        // A QPointer becomes null when its widget is destroyed, which lets the test see the
        // deletion and keeps the handler below from deleting twice.
        QPointer<QWidget> second = plugin.createDocument(QStringLiteral("GDS Config View"), nullptr);
        QComboBox* servers = static_cast<QzenGDSConfigWidget*>(first.get())->form().comboBox_serverName;
        QCOMPARE(servers->count(), 2);
        // The server removed below, id 3, is the current entry. Its removal therefore makes the
        // box signal a changed index, and this is what triggers the handler.
        QCOMPARE(servers->currentIndex(), 0);
        // The handler runs while the plug-in is still passing the event on to its documents, so
        // the second document vanishes in the middle of that loop.
        connect(servers, qOverload<int>(&QComboBox::currentIndexChanged), this, [&second] {
            // The box may signal more than once during the removal, so the handler first checks
            // that the document still exists.
            if (second)
                delete second.data();
        });
        plugin.serverRemoved(3);
        QVERIFY(second.isNull());
        QCOMPARE(servers->count(), 1);
        // Only the first document is left on the plug-in's list, so the deletion in the middle of
        // the event was taken into account there too.
        QCOMPARE(plugin.documents().size(), 1);
    }
};

// The test class with its Q_OBJECT macro is declared in a .cpp file, so the code moc generates for
// it has to be included after the class, as the next line does.
KESTROVA_GUI_TEST_MAIN(GdsConfigTest)
#include "gdsconfig_test.moc"
