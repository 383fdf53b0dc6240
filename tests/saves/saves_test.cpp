// Each kind of save against three denials: a full file system, a read-only one, and a target whose
// parent is a file. In every case the old files keep their bytes, nothing new is left behind (no
// temporary, no half file) and the failure is reported.
#include <gtest/gtest.h>

#include <app/qzenusersettings.h>
#include <uawidgets/qzensavefile.h>
#include <opcua_file.h>
#include <pubsub/pubsubconfiguration.h>
#include <uaclient/uatrustlistobject.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>
#include <uapkicpp/uapkirevocationlist.h>

#include "nodeset_test_util.h"
#include "objects_fixture.h"
#include "pubsub_test_util.h"
#include "uanodeset/uanodesetxmlexport.h"


#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace objectstest;

namespace {

// An empty error list gives an empty string, so a save that fails without naming a reason is
// caught by the why.empty() check in SavesTest.
std::string joined(const std::list<UaString>& texts)
{
    std::string all;
    for (const UaString& text : texts)
        all += std::string(text.utf8Text()) + "\n";
    return all;
}

// Reads in binary mode, so DER bytes come back unchanged. A file that cannot be opened gives
// "<missing>" and not "", which keeps a lost file apart from an empty one. fopen follows links, so
// a dangling link also reads as "<missing>".
std::string fileText(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "<missing>";
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Makes the parent folders first; path therefore needs a '/' and must not hold a single quote,
// which would end the shell quoting. The ASSERTs return from this helper only: the caller goes on
// after a failure.
void putFile(const std::string& path, const std::string& text)
{
    std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file) << path;
    ASSERT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), file));
    // Writes are buffered, so an error may show only when fclose flushes them.
    ASSERT_EQ(0, std::fclose(file));
}

// Every file below folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder)
{
    // Keys are names relative to folder. Comparing two of these maps shows a changed, a removed
    // and an added file alike.
    std::map<std::string, std::string> files;
    for (const std::string& name : filesBelow(folder))
        files[name] = fileText(folder + "/" + name);
    return files;
}

// One kind of save: the files it replaces (written as "old" content first), and the save into base.
struct Save
{
    const char* name;
    // Tests write these before the save runs. The link test takes the rows with exactly one entry,
    // since it turns that one file into a link.
    std::vector<std::string> oldFiles;  // relative to base
    // Saves below base; false when the save reports a failure, with its reason in *why.
    std::function<bool(const std::string& base, std::string* why)> save;
};

// Builds the table anew on every call. The certificate and the CRL are static, so they are made
// once per process and the lambdas can use them without a capture; payload is an ordinary local,
// so its lambda holds a copy.
std::vector<Save> saves()
{
    static const UaByteString certificate = makeCertificate("Saved App");
    static const UaByteString crl = makeCrl("Saved CA");
    // 20000 bytes span five 4096-byte blocks, yet fit into the 64k scratch file system when
    // nothing else fills it.
    const std::string payload(20000, 'n');
    return {
        {"atomic write (project, settings drafts, logs, values, certificate copies)", {"project.uap"},
            [payload](const std::string& base, std::string* why) {
                int error = 0;
                const bool ok = !OpcUa_IsBad(OpcUa_P_File_WriteAtomic((base + "/project.uap").c_str(), payload.data(),
                    payload.size(), OPCUA_P_FILE_MODE_KEEP, &error));
                *why = std::strerror(error);
                return ok;
            }},
        {"user settings file", {"settings.ini"},
            [](const std::string& base, std::string* why) {
                QzenUserSettings settings(QString::fromStdString(base + "/settings.ini"));
                settings.setValue(QStringLiteral("Window/geometry"), QByteArray(20000, 'g'));
                QString error;
                // Success needs both a true result and no pending changes: a sync that reported
                // success but still held changes counts as failed here.
                const bool saved = settings.sync(&error);
                *why = error.toStdString();
                // A failed save keeps the changes for the next sync.
                return saved && !settings.hasChanges();
            }},
        {"pubsub configuration", {"config.uabinary"},
            [](const std::string& base, std::string* why) {
                PubSubBase::PubSubConfiguration configuration;
                buildSample(configuration);
                const UaStatus status = configuration.saveConfiguration(UaString((base + "/config.uabinary").c_str()));
                *why = "status 0x" + std::to_string(status.statusCode());
                return status.isGood();
            }},
        {"nodeset export", {"model.xml"},
            [](const std::string& base, std::string* why) {
                UaBase::Nodeset set;
                set.setNamespaceArray(nodesettest::uris({"http://opcfoundation.org/UA/", "urn:saved"}));
                // Adds 199 nodes (i runs from 1 to 199) in namespace index 1, the same index that
                // is passed to exportNs below.
                for (OpcUa_UInt32 i = 1; i < 200; ++i)
                    nodesettest::addNode(set, UaNodeId(i, 1), OpcUa_NodeClass_Object, "A node with a long enough name");
                UaBase::NodesetXmlExport exporter;
                const UaStatus status = exporter.exportNs(set, UaString((base + "/model.xml").c_str()), 1);
                *why = "status 0x" + std::to_string(status.statusCode());
                return status.isGood();
            }},
        {"certificate (DER)", {"own/certs/app.der"},
            [](const std::string& base, std::string* why) {
                UaPkiCertificate pki = UaPkiCertificate::fromDER(certificate);
                // The certificate and key writers return 0 for success, unlike the revocation list
                // writer further down, whose result is true for success.
                const bool ok = pki.toDERFile((base + "/own/certs/app.der").c_str()) == 0;
                *why = joined(pki.takeErrors());
                return ok;
            }},
        {"certificate (PEM)", {"own/certs/app.pem"},
            [](const std::string& base, std::string* why) {
                UaPkiCertificate pki = UaPkiCertificate::fromDER(certificate);
                const bool ok = pki.toPEMFile((base + "/own/certs/app.pem").c_str()) == 0;
                *why = joined(pki.takeErrors());
                return ok;
            }},
        {"private key", {"own/private/app.pem"},
            [](const std::string& base, std::string* why) {
                // Static, so the 2048-bit key is generated once per process and not again for
                // every denial and link shape.
                static UaPkiRsaKey key(2048);
                const bool ok = key.toPEMFile((base + "/own/private/app.pem").c_str(), "secret") == 0;
                *why = joined(key.takeErrors());
                return ok;
            }},
        {"revocation list", {"trusted/crl/ca.crl"},
            [](const std::string& base, std::string* why) {
                UaPkiRevocationList list = UaPkiRevocationList::fromDER(UaByteBuffer(crl.data(), crl.length()));
                const bool ok = list.toDERFile((base + "/trusted/crl/ca.crl").c_str());
                *why = joined(list.takeErrors());
                return ok;
            }},
        {"trust list pull (GDS)", {"trusted/certs/old.der", "trusted/crl/old.crl"},
            [](const std::string& base, std::string* why) {
                // The one row with two old files. Folders are passed as CRLs before certificates,
                // first the trusted pair, then the issuers pair, and the issuers lists are empty.
                const UaStatus status = UaTrustListObject::saveTrustListAsFiles(
                    UaString((base + "/trusted/crl").c_str()), UaString((base + "/trusted/certs").c_str()),
                    UaString((base + "/issuers/crl").c_str()), UaString((base + "/issuers/certs").c_str()),
                    makeTrustList(3, {certificate}, {crl}, {}, {}), OpcUa_False);
                *why = "status 0x" + std::to_string(status.statusCode());
                return status.isGood();
            }},
    };
}

// A small tmpfs mounted over a fresh folder for one case, unmounted at the end.
class ScratchMount
{
public:
    // Folder must exist already. A failed mount does not throw or fail the test: the caller has to
    // ask mounted() before using the other methods, and decides itself between skip and failure.
    explicit ScratchMount(const std::string& folder)
        : m_folder(folder)
    {
        // 64k gives room for sixteen 4096-byte blocks, so fill() is done quickly and no real disk
        // is touched.
        m_mounted = mount("kestrova-scratch", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
        // errno is kept at once, because later calls may overwrite it before the caller prints the
        // reason.
        m_error = m_mounted ? 0 : errno;
    }
    ~ScratchMount()
    {
        // A plain unmount fails while something still uses the mount; the detach then takes it out
        // of the tree anyway, so that the folder can be removed afterwards. Nothing is unmounted
        // when the mount never worked.
        if (m_mounted && umount2(m_folder.c_str(), 0) != 0)
            umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    int error() const { return m_error; }
    // A remount replaces the flags, so MS_NOSUID and MS_NODEV are given again. Files must be
    // written and closed before this call: the kernel refuses the change while one is open for
    // writing. On false, errno holds the reason.
    bool makeReadOnly()
    {
        return mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") == 0;
    }
    // Fills the file system to the last block.
    void fill()
    {
        // O_EXCL makes a second fill() on the same mount fail, as the filler is still there. The
        // filler stays in the folder and so becomes part of the snapshots.
        const int fd = open((m_folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        // A short write still returns more than 0 and the loop goes on; it ends when no further
        // byte is taken.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        // Single bytes use up any rest that was too small for a whole block.
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }

private:
    std::string m_folder;
    bool m_mounted = false;
    int m_error = 0;
};

// Full and ReadOnly need a mount and so the rights for it; ParentIsAFile works on a plain folder
// and also runs without them.
enum class Denial { Full, ReadOnly, ParentIsAFile };

// One sandbox per denial. Every row of saves() works in a folder of its own inside it, so what one
// kind of save leaves cannot disturb the next.
class SavesTest : public ::testing::TestWithParam<Denial>
{
protected:
    void SetUp() override
    {
        initStack();
        m_sandbox = makeTempDir("kestrova-saves");
    }
    // Runs after a skip or a failed ASSERT too. The scratch mounts are gone by then, since each
    // lives for one loop pass only, and rm meets plain folders.
    void TearDown() override { std::system(("rm -rf '" + m_sandbox + "'").c_str()); }

    std::string m_sandbox;
};

// For each row: make a folder, write the old files, apply the denial, take a snapshot, save, and
// compare with a second snapshot. The order matters, because neither a full nor a read-only file
// system would take the old files.
TEST_P(SavesTest, OldFilesStayAndTheFailureIsReported)
{
    const Denial denial = GetParam();
    for (const Save& save : saves()) {
        SCOPED_TRACE(save.name);
        const std::string folder = m_sandbox + "/" + std::to_string(&save - &saves()[0]);
        // The save goes to base while the snapshots cover folder. They differ only for
        // ParentIsAFile, where a target such as folder/blocker/project.uap has a regular file in
        // its path and cannot be created.
        std::string base = folder;
        // Holds a mount for Full and ReadOnly and stays null otherwise. It unmounts at the end of
        // the pass, also when an ASSERT leaves the test early.
        std::unique_ptr<ScratchMount> scratch;
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        if (denial == Denial::ParentIsAFile) {
            putFile(folder + "/blocker", "a file, not a folder");
            base = folder + "/blocker";
        } else {
            scratch.reset(new ScratchMount(folder));
            if (!scratch->mounted()) {
                // With CI set to "true" a missing mount is a failure, so these cases cannot drop
                // out there unnoticed; elsewhere the test is skipped. Both macros return from the
                // test, so the remaining rows do not run either.
                const char* ci = std::getenv("CI");
                if (ci && std::string(ci) == "true")
                    FAIL() << "cannot mount a tmpfs: " << std::strerror(scratch->error());
                GTEST_SKIP() << "cannot mount a tmpfs (not root?): " << std::strerror(scratch->error());
            }
            for (const std::string& name : save.oldFiles)
                putFile(folder + "/" + name, "old content of " + name);
            if (denial == Denial::Full)
                scratch->fill();
            else
                ASSERT_TRUE(scratch->makeReadOnly()) << std::strerror(errno);
        }
        // Taken after the denial is in place, so the filler or the blocker is in it and has to
        // keep its bytes as well.
        const std::map<std::string, std::string> before = snapshot(folder);
        std::string why;
        EXPECT_FALSE(save.save(base, &why)) << "reported as saved";
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(before, snapshot(folder)) << "files changed, removed or left behind; reason given: " << why;
        // For ParentIsAFile no old files were written, so there is nothing to compare by name.
        if (denial != Denial::ParentIsAFile) {
            for (const std::string& name : save.oldFiles)
                EXPECT_EQ("old content of " + name, fileText(folder + "/" + name));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Denials, SavesTest,
    ::testing::Values(Denial::Full, Denial::ReadOnly, Denial::ParentIsAFile),
    [](const ::testing::TestParamInfo<Denial>& info) {
        // The text becomes the end of the test's name, where GoogleTest takes only letters, digits
        // and underscores.
        return info.param == Denial::Full ? "FullDisk" : info.param == Denial::ReadOnly ? "ReadOnly" : "ParentIsAFile";
    });

// Room for one new certificate only: the first is written, the second fails, and the one written
// is taken back, so the folder holds exactly the old list again.
TEST(SavesRollback, TrustListWrittenHalfWayIsTakenBack)
{
    initStack();
    const std::string folder = makeTempDir("kestrova-saves-half");
    ScratchMount scratch(folder);
    if (!scratch.mounted()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "cannot mount a tmpfs: " << std::strerror(scratch.error());
        GTEST_SKIP() << "cannot mount a tmpfs (not root?): " << std::strerror(scratch.error());
    }
    // Must come before fill(), which leaves no room for it.
    putFile(folder + "/trusted/certs/old.der", "old certificate");
    scratch.fill();
    // One block free again.
    ASSERT_EQ(0, truncate((folder + "/filler").c_str(), 0));
    {
        // Opened without O_CREAT: it refills the emptied filler. Writing whole blocks from offset
        // 0 lets the cut below free exactly one block.
        const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        struct stat info;
        ASSERT_EQ(0, stat((folder + "/filler").c_str(), &info));
        // A filler of 61440 bytes, for instance, shrinks to 57344. The one block this frees is
        // enough for the first certificate as long as that is no larger than 4096 bytes.
        ASSERT_EQ(0, truncate((folder + "/filler").c_str(), info.st_size - 4096));
    }
    const std::map<std::string, std::string> before = snapshot(folder);
    // Only the trusted certificates folder is named; the other three paths are null strings, and
    // their lists are empty.
    const UaStatus status = UaTrustListObject::saveTrustListAsFiles(UaString(), UaString((folder + "/trusted/certs").c_str()),
        UaString(), UaString(), makeTrustList(1, {makeCertificate("First"), makeCertificate("Second")}, {}, {}, {}),
        OpcUa_False);
    EXPECT_EQ(OpcUa_BadNotWritable, status.statusCode());
    EXPECT_EQ(before, snapshot(folder));
    // Without the filler both fit, and the old file goes.
    ASSERT_EQ(0, unlink((folder + "/filler").c_str()));
    EXPECT_TRUE(UaTrustListObject::saveTrustListAsFiles(UaString(), UaString((folder + "/trusted/certs").c_str()),
        UaString(), UaString(), makeTrustList(1, {makeCertificate("First"), makeCertificate("Second")}, {}, {}, {}),
        OpcUa_False).isGood());
    const std::map<std::string, std::string> after = snapshot(folder);
    // The two new certificates and nothing else: the filler was unlinked above and the old file
    // must be gone.
    EXPECT_EQ(2u, after.size());
    EXPECT_EQ(0u, after.count("trusted/certs/old.der"));
}

// A certificate and its key replaced together, where putting the key in place fails after the
// certificate was (the key is a mount point, which rename cannot replace): the certificate gets
// its old bytes back, or goes again when there was none, and no temporary is left. A certificate
// kept as a link to a file not there yet keeps its link.
TEST(SavesRollback, PairWhoseSecondRenameFailsIsTakenBack)
{
    initStack();
    enum class Start { Certificate, Nothing, DanglingLink };
    for (const Start start : {Start::Certificate, Start::Nothing, Start::DanglingLink}) {
        const bool certificateExisted = start == Start::Certificate;
        SCOPED_TRACE(certificateExisted ? "old certificate"
                : start == Start::Nothing ? "no certificate before"
                                            : "a link to a certificate not there yet");
        const std::string folder = makeTempDir("kestrova-saves-pair");
        const std::string certificate = folder + "/own/certs/app.der";
        const std::string key = folder + "/own/private/app.pem";
        // Written in all three cases, even where it is removed again at once, because this also
        // makes own/certs, which the save and the link need.
        putFile(certificate, "old certificate");
        if (!certificateExisted)
            unlink(certificate.c_str());
        if (start == Start::DanglingLink) {
            ASSERT_EQ(0, mkdir((folder + "/kept").c_str(), 0755));
            // The link text is resolved from own/certs, so two steps up lead to
            // folder/kept/app.der. The kept folder exists, the file does not.
            ASSERT_EQ(0, symlink("../../kept/app.der", certificate.c_str()));
        }
        putFile(key, "old key");
        // Binding the file onto itself makes it a mount point: its content still reads as before,
        // but a rename onto it fails.
        if (mount(key.c_str(), key.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            // Saved before std::system, which may change errno. The folder is removed here because
            // both macros below leave the test.
            const int error = errno;
            std::system(("rm -rf '" + folder + "'").c_str());
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true")
                FAIL() << "cannot bind-mount the key: " << std::strerror(error);
            GTEST_SKIP() << "cannot bind-mount the key (not root?): " << std::strerror(error);
        }
        const std::map<std::string, std::string> before = snapshot(folder);
        QString error;
        // The certificate is listed before the key, so it is already in place when the key's
        // rename fails.
        EXPECT_FALSE(QzenSaveFile::writeAll({{QString::fromStdString(certificate), QByteArray("new certificate"),
                                                 QzenSaveFile::Mode::Public},
                                                {QString::fromStdString(key), QByteArray("new key"), QzenSaveFile::Mode::Private}},
            &error));
        // The message must name the key's path; a failure at the certificate would not exercise
        // the way back.
        EXPECT_TRUE(error.contains(QString::fromStdString(key))) << error.toStdString();
        EXPECT_EQ(before, snapshot(folder));
        EXPECT_EQ(certificateExisted ? "old certificate" : "<missing>", fileText(certificate));
        EXPECT_EQ("old key", fileText(key));
        struct stat info;
        // lstat looks at the link itself, not its target. With no certificate before, lstat fails
        // and the right side is false, as expected; with an old one it finds a regular file, also
        // false.
        EXPECT_EQ(start == Start::DanglingLink, lstat(certificate.c_str(), &info) == 0 && S_ISLNK(info.st_mode));
        // Has to come before the second attempt, which needs to replace the key, and before the rm
        // at the end.
        umount2(key.c_str(), MNT_DETACH);
        // Once the key can be replaced the pair is saved, through the link where there is one.
        EXPECT_TRUE(QzenSaveFile::writeAll({{QString::fromStdString(certificate), QByteArray("new certificate"),
                                                QzenSaveFile::Mode::Public},
                                               {QString::fromStdString(key), QByteArray("new key"), QzenSaveFile::Mode::Private}},
            &error))
            << error.toStdString();
        EXPECT_EQ("new certificate", fileText(certificate));
        EXPECT_EQ("new key", fileText(key));
        EXPECT_EQ(start == Start::DanglingLink, lstat(certificate.c_str(), &info) == 0 && S_ISLNK(info.st_mode));
        std::system(("rm -rf '" + folder + "'").c_str());
    }
}

// The same kinds of save succeed where they may: the rows above fail for the denial, not by themselves.
TEST(SavesWork, EachKindWritesWhereItMay)
{
    initStack();
    const std::string folder = makeTempDir("kestrova-saves-ok");
    // The rows share one folder, which works because their file names differ. The trust list comes
    // last, so its replacing of trusted/crl cannot touch ca.crl before that row was checked.
    for (const Save& save : saves()) {
        SCOPED_TRACE(save.name);
        for (const std::string& name : save.oldFiles)
            putFile(folder + "/" + name, "old content of " + name);
        std::string why;
        EXPECT_TRUE(save.save(folder, &why)) << why;
        // For the trust list the old files are gone, not rewritten; fileText then gives
        // "<missing>", which differs from the old content too.
        for (const std::string& name : save.oldFiles)
            EXPECT_NE("old content of " + name, fileText(folder + "/" + name)) << name;
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

// A file the user keeps as a symbolic link: each save writes the link's target, beside the target,
// and the link stays as it was (absolute, relative, or a chain of two links).
TEST(SavesWork, ThroughALinkTheTargetIsWrittenAndTheLinkStays)
{
    initStack();
    enum class Link { Absolute, Relative, Chain };
    // Three link shapes times the eight rows with a single old file make 24 saves, each in a fresh
    // folder.
    for (const Link link : {Link::Absolute, Link::Relative, Link::Chain}) {
        SCOPED_TRACE(link == Link::Absolute ? "absolute link" : link == Link::Relative ? "relative link" : "two links");
        for (const Save& save : saves()) {
            if (save.oldFiles.size() != 1)
                continue;  // the trust list replaces whole folders
            SCOPED_TRACE(save.name);
            const std::string base = makeTempDir("kestrova-saves-link");
            const std::string name = save.oldFiles.front();
            const std::string linkPath = base + "/" + name;
            const std::string target = base + "/kept/real-file";
            putFile(target, "old content");
            // Writes and then removes a file only to get the link's parent folder made.
            putFile(linkPath, "");
            ASSERT_EQ(0, unlink(linkPath.c_str()));
            std::string linkText;
            if (link == Link::Absolute) {
                linkText = target;
            } else {
                // A relative link is resolved from its own folder, so it needs one "../" per slash
                // in the name: "own/certs/app.der" has two and gives "../../kept/real-file",
                // "project.uap" has none and gives "kept/real-file".
                const size_t depth = size_t(std::count(name.begin(), name.end(), '/'));
                std::string up;
                for (size_t i = 0; i < depth; ++i)
                    up += "../";
                linkText = up + (link == Link::Chain ? "kept/middle" : "kept/real-file");
                if (link == Link::Chain) {
                    // The second link lies in kept beside the target, so the bare name is enough:
                    // name, then kept/middle, then kept/real-file.
                    ASSERT_EQ(0, symlink("real-file", (base + "/kept/middle").c_str()));
                }
            }
            ASSERT_EQ(0, symlink(linkText.c_str(), linkPath.c_str()));
            // Listed after the links are made and before the save, so a temporary left beside the
            // link or beside the target shows up as a difference.
            const std::vector<std::string> names = filesBelow(base);

            std::string why;
            EXPECT_TRUE(save.save(base, &why)) << why;
            struct stat info;
            ASSERT_EQ(0, lstat(linkPath.c_str(), &info));
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
            // readlink adds no terminating zero; the zeroed buffer and the one byte held back
            // provide it.
            char buffer[4096] = {};
            ASSERT_GT(readlink(linkPath.c_str(), buffer, sizeof(buffer) - 1), 0);
            EXPECT_EQ(linkText, buffer);
            const std::string written = fileText(target);
            EXPECT_NE("old content", written);
            // An empty target would also differ from "old content", so it is checked apart.
            EXPECT_FALSE(written.empty());
            EXPECT_EQ(names, filesBelow(base)) << "a file was added or left behind";
            std::system(("rm -rf '" + base + "'").c_str());
        }
    }
}

// A read goes to the file's end, whatever size the file reports (a /proc file reports 0), and
// refuses a file that turns out larger than the bound; plain files are read as before.
TEST(SavesWork, ReadsToTheEndWhateverSizeTheFileReports)
{
    const std::string base = makeTempDir("kestrova-saves-read");
    putFile(base + "/empty", "");
    putFile(base + "/large", std::string(100000, 'x'));
    struct Row {
        const char* name;
        std::string path;
        // The bound is inclusive: with the 100000-byte file, 100000 is accepted and 99999 refused.
        size_t maxLength;
        OpcUa_StatusCode status;
        std::string beginsWith;  // a plain file's content, a /proc file's start
    };
    const std::vector<Row> rows = {
        {"a /proc file reporting size 0", "/proc/self/status", 1u << 20, OpcUa_Good, "Name:"},
        {"a /proc file over the bound", "/proc/self/status", 8, OpcUa_BadEncodingLimitsExceeded, ""},
        {"an empty file", base + "/empty", 16, OpcUa_Good, ""},
        {"a file past several read steps", base + "/large", 100000, OpcUa_Good, std::string(100000, 'x')},
        {"a file one byte over the bound", base + "/large", 99999, OpcUa_BadEncodingLimitsExceeded, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OpcUa_Byte* data = nullptr;
        size_t length = 0;
        int error = 0;
        EXPECT_EQ(row.status, OpcUa_P_File_ReadRegular(row.path.c_str(), row.maxLength, &data, &length, &error));
        // On a refusal data is null, and the length is then taken as 0. The bytes are copied here
        // because the buffer belongs to the caller and is freed on the next line.
        const std::string read(reinterpret_cast<const char*>(data), data ? length : 0);
        std::free(data);
        if (row.status != OpcUa_Good) {
            EXPECT_EQ(nullptr, data);
            continue;
        }
        // Only the start is compared, since the rest of a /proc file varies from run to run.
        EXPECT_EQ(row.beginsWith, read.substr(0, row.beginsWith.size()));
        // rfind with position 0 matches at the very start only, so this is true for paths that do
        // not begin with /proc/.
        if (row.path.rfind("/proc/", 0) != 0) {
            EXPECT_EQ(row.beginsWith.size(), read.size());  // a plain file: its whole content
        }
    }
    // The settings, certificates and trust lists read through this.
    QByteArray bytes;
    EXPECT_TRUE(QzenSaveFile::readRegular(QStringLiteral("/proc/self/status"), 1 << 20, &bytes));
    EXPECT_TRUE(bytes.startsWith("Name:")) << bytes.left(40).constData();
    std::system(("rm -rf '" + base + "'").c_str());
}

// A final name up to the longest the file system takes saves, though the temporary beside it adds a
// dot and a random suffix: the temporary's name is cut to fit (at a whole UTF-8 character), nothing
// is left behind, and a save that fails (here: past the process's file size limit) keeps the old
// file. A name past the limit fails as such, leaving nothing.
TEST(SavesWork, NamesUpToTheFileSystemsLimit)
{
    // 62 characters of four bytes are 248 bytes, and ".der" makes it 252. A cut by bytes alone
    // could then fall inside a character, which the one-byte names cannot show.
    std::string lock;
    for (int i = 0; i < 62; ++i)
        lock += "\xF0\x9F\x94\x90";
    struct Row {
        const char* what;
        std::string name;
    };
    const std::vector<Row> rows = {
        {"250 bytes", std::string(246, 'n') + ".der"},
        {"255 bytes", std::string(251, 'n') + ".der"},
        {"252 bytes of four-byte characters (cut inside one)", lock + ".der"},
    };
    // Kept in a folder of its own, so that the listings of the target's folder hold just the
    // target.
    const std::string source = makeTempDir("kestrova-saves-source") + "/source";
    putFile(source, "copied content");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string folder = makeTempDir("kestrova-saves-long");
        const std::string path = folder + "/" + row.name;
        const std::vector<std::string> only = {row.name};
        putFile(path, "old content");
        int error = 0;
        const std::string text = "written content";
        EXPECT_EQ(OpcUa_Good, OpcUa_P_File_WriteAtomic(path.c_str(), text.data(), text.size(), 0644u, &error))
            << std::strerror(error);
        EXPECT_EQ(text, fileText(path));
        EXPECT_EQ(only, filesBelow(folder));

        EXPECT_EQ(OpcUa_Good, OpcUa_P_File_CopyAtomic(source.c_str(), path.c_str(), OPCUA_P_FILE_MODE_KEEP, &error))
            << std::strerror(error);
        EXPECT_EQ("copied content", fileText(path));
        EXPECT_EQ(only, filesBelow(folder));

        const void* parts[] = {"staged content"};
        // The 14 bytes of "staged content", without the terminating zero.
        const size_t lengths[] = {14};
        char* temporary = nullptr;
        ASSERT_EQ(OpcUa_Good, OpcUa_P_File_Stage(path.c_str(), parts, lengths, 1, 0644u, &temporary, &error))
            << std::strerror(error);
        const std::string temp = temporary;
        // The temporary must lie in the target's own folder, with a leading dot: a rename only
        // works within one file system.
        ASSERT_EQ(folder + "/.", temp.substr(0, folder.size() + 2));
        const std::string tempName = temp.substr(folder.size() + 1);
        EXPECT_LE(tempName.size(), 255u);
        // Takes off the leading dot and the last seven characters, leaving the part that came from
        // the final name. In 255 bytes that part can be 247 long at most.
        const std::string kept = tempName.substr(1, tempName.size() - 8);
        EXPECT_EQ(kept, row.name.substr(0, kept.size()));
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the first byte dropped must
        // not be one. In the four-byte row, 247 would fall on the last byte of the 62nd character;
        // 244 is the nearest cut before it.
        EXPECT_NE(0x80, row.name[kept.size()] & 0xC0) << "cut inside a character";
        EXPECT_EQ(OpcUa_Good, OpcUa_P_File_Commit(temporary, path.c_str(), &error)) << std::strerror(error);
        // Commit uses up the file, not the string with its name, which the caller still has to
        // free.
        std::free(temporary);
        EXPECT_EQ("staged content", fileText(path));
        EXPECT_EQ(only, filesBelow(folder));

        // A failing write: the old file stays, the temporary goes.
        struct rlimit before;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
        struct rlimit small = before;
        // Only the soft limit is lowered; the hard one stays, so the old value can be set again
        // without special rights.
        small.rlim_cur = 4096;
        // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
        // EFBIG.
        void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        const std::string large(20000, 'l');
        const OpcUa_StatusCode failed =
            OpcUa_P_File_WriteAtomic(path.c_str(), large.data(), large.size(), 0644u, &error);
        // Limit and handler are put back before the checks, so that the test's own output is not
        // subject to them.
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &before));
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(OpcUa_IsBad(failed));
        // The reported error must still be that of the write, not one from clearing up the
        // temporary afterwards.
        EXPECT_EQ(EFBIG, error);
        EXPECT_EQ("staged content", fileText(path));
        EXPECT_EQ(only, filesBelow(folder));
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    const std::string folder = makeTempDir("kestrova-saves-long");
    // One byte over the 255 that a name may have. Shortening the temporary's name does not help
    // here, as the final name itself is refused.
    const std::string tooLong = folder + "/" + std::string(256, 'n');
    int error = 0;
    EXPECT_TRUE(OpcUa_IsBad(OpcUa_P_File_WriteAtomic(tooLong.c_str(), "x", 1, 0644u, &error)));
    EXPECT_EQ(ENAMETOOLONG, error);
    EXPECT_EQ(std::vector<std::string>(), filesBelow(folder));
    // Also removes the folder made for source, found by cutting its path at the last slash.
    std::system(("rm -rf '" + folder + "' '" + source.substr(0, source.rfind('/')) + "'").c_str());
}

} // namespace
