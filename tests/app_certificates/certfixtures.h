// Certificate fixtures made with the openssl command line in a temporary folder: certificate
// authorities with their databases, signed certificates, revocations and revocation lists.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace kestrova::test {

// Drives the openssl command line, one blocking process per step, with a single folder as the
// shared state: keys, requests, certificates and CA databases are found there by bare file name.
// An authority has to be made (makeRootCa, or sign with "v3_ca") before it can sign, revoke or
// issue a list, since those steps read its .cnf, .pem and .key. Signing and revoking change the
// issuer's database, and crl turns that database into a list, so a list holds just the revocations
// made before it.
class OpenSslFixtures
{
public:
    explicit OpenSslFixtures(const QString& folder) : m_dir(folder) {}

    // Runs openssl; false (with its output in lastError) when it fails.
    bool run(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(m_dir);
        process.start(QStringLiteral("openssl"), arguments);
        // waitForFinished also returns false when openssl could not be started. The exit status is
        // tested separately because the exit code means nothing after a crash.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
            lastError = QStringLiteral("openssl did not finish: ") + arguments.join(QLatin1Char(' '));
            return false;
        }
        if (process.exitCode() != 0) {
            lastError = arguments.join(QLatin1Char(' ')) + QLatin1Char('\n') + QString::fromUtf8(process.readAll());
            return false;
        }
        return true;
    }

    QString path(const QString& name) const { return m_dir + QLatin1Char('/') + name; }

    // A self-signed CA with its database ("<name>.pem", "<name>.key", "<name>.cnf").
    bool makeRootCa(const QString& name, const QString& commonName)
    {
        // The config comes first because req reads it. The key stays unencrypted, so no later step
        // waits for a passphrase.
        return writeConfig(name) && run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
                                            "-out", name + ".pem", "-subj", "/CN=" + commonName, "-days", "3650",
                                            "-config", name + ".cnf", "-extensions", "v3_ca"});
    }

    // A certificate signed by the CA 'issuer'; 'extensions' is "v3_ca" or "v3_leaf". Validity from
    // start to end ("YYYYMMDDHHMMSSZ") when given, else a year from now.
    bool sign(const QString& issuer, const QString& name, const QString& commonName, const QString& extensions,
        const QString& start = QString(), const QString& end = QString())
    {
        // Only an authority needs a config and database of its own; a leaf is requested and signed
        // with the issuer's.
        if (extensions == QLatin1String("v3_ca") && !writeConfig(name))
            return false;
        if (!run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + commonName, "-config", issuer + ".cnf"}))
            return false;
        QStringList arguments{"ca", "-batch", "-notext", "-config", issuer + ".cnf", "-cert", issuer + ".pem",
            "-keyfile", issuer + ".key", "-in", name + ".csr", "-out", name + ".pem", "-extensions", extensions};
        // The start alone decides: both dates are passed as a pair, and an end without a start is
        // ignored.
        if (!start.isEmpty())
            arguments << "-startdate" << start << "-enddate" << end;
        else
            arguments << "-days" << "365";
        return run(arguments);
    }

    bool revoke(const QString& issuer, const QString& name)
    {
        // This marks the entry in the issuer's index only. A list written earlier stays as it is
        // until crl runs again.
        return run({"ca", "-config", issuer + ".cnf", "-cert", issuer + ".pem", "-keyfile", issuer + ".key", "-revoke",
            name + ".pem"});
    }

    // The CA's current revocation list, DER, written to 'target'.
    bool crl(const QString& issuer, const QString& target)
    {
        // Two steps, because "ca -gencrl" writes PEM and the target is to be DER.
        return run({"ca", "-config", issuer + ".cnf", "-cert", issuer + ".pem", "-keyfile", issuer + ".key", "-gencrl",
                   "-out", issuer + ".crl.pem"})
            && run({"crl", "-in", issuer + ".crl.pem", "-outform", "DER", "-out", target});
    }

    QByteArray der(const QString& name)
    {
        // openssl runs in m_dir while QFile resolves names against the test's own working
        // directory, so the folder has to be absolute for both to mean the same file.
        const QString target = path(name + ".der");
        if (!run({"x509", "-in", name + ".pem", "-outform", "DER", "-out", target}))
            return QByteArray();
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Copies the DER form of 'name' into 'folder'.
    bool install(const QString& name, const QString& folder)
    {
        const QByteArray bytes = der(name);
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + name + ".der");
        // The empty check stands before open, so a failed conversion leaves no empty file in the
        // folder.
        return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Written on failure and not cleared on success, so it is meaningful only right after a false
    // from run.
    QString lastError;

private:
    bool writeConfig(const QString& name)
    {
        const QString dir = path(name + ".db");
        QDir().mkpath(dir + "/newcerts");
        // Opening for writing empties the files, so a second call for the same name starts a new
        // database. openssl wants index.txt to exist even when it is empty.
        QFile index(dir + "/index.txt");
        QFile serial(dir + "/serial");
        QFile crlNumber(dir + "/crlnumber");
        if (!index.open(QIODevice::WriteOnly) || !serial.open(QIODevice::WriteOnly)
            || !crlNumber.open(QIODevice::WriteOnly))
            return false;
        // The serial always has four digits, 1000 to 9999, and openssl reads them as hex, where it
        // needs an even count. A hash of 12345 gives 3345 + 1000 = 4345.
        serial.write(QByteArray::number(qHash(name) % 9000 + 1000) + "\n");
        crlNumber.write("01\n");
        QFile config(path(name + ".cnf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral(
            "[ req ]\ndistinguished_name = dn\nprompt = no\n[ dn ]\nCN = unused\n"
            "[ ca ]\ndefault_ca = CA_default\n"
            "[ CA_default ]\ndir = %1\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/newcerts\n"
            "serial = $dir/serial\ncrlnumber = $dir/crlnumber\ndefault_md = sha256\npolicy = policy_any\n"
            "unique_subject = no\ndefault_crl_days = 30\n"
            "[ policy_any ]\ncommonName = supplied\n"
            "[ v3_ca ]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
            "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid:always\n"
            "[ v3_leaf ]\nbasicConstraints = CA:FALSE\n"
            "keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment\n"
            "extendedKeyUsage = serverAuth,clientAuth\nsubjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "subjectAltName = URI:urn:test:server,DNS:localhost,IP:127.0.0.1\n")
                         .arg(dir)
                         .toUtf8());
        return true;
    }

    QString m_dir;
};

} // namespace kestrova::test
