// A trusted folder of 5,000 certificates: the time to list it in the store manager, and the time
// of reading every cell the way a view paints (from memory; no file is read again).
#include <app/qzencertificatemanager.h>
#include <uawidgets/qzencertificatemodel.h>

#include <uabase/uastacksetup.h>
#include <uapkicpp/uapkikey.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Milliseconds since start, with the fraction kept. The steady clock never steps back, so a change
// of the system time during a run does not reach the figures.
double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    // Has to precede the QApplication, which picks its platform plugin when it is constructed. A
    // value already set in the environment wins, so the bench can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UaStackSetup::initialize();
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;

    QTemporaryDir dir;
    const QString trusted = dir.filePath("trusted/certs");
    QDir().mkpath(trusted);
    QDir().mkpath(dir.filePath("rejected"));
    // One key pair serves the whole folder, because generating an RSA key per certificate would
    // dominate the set-up. The certificates still differ in URI, name and serial number.
    UaPkiRsaKey key(2048);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        UaPkiExtensionInfo info;
        info.uri = UaString(QStringLiteral("urn:bench:server%1").arg(i).toUtf8().constData());
        // Seconds, from 30 to 729 days and then over again: i = 0 gives 30 days, i = 699 gives
        // 729, i = 700 gives 30.
        info.validTime = 3600LL * 24 * (30 + i % 700);
        info.serialNumber = i + 1;
        UaPkiDistinguishedName name;
        name.commonName = UaString(QStringLiteral("Server %1").arg(i).toUtf8().constData());
        name.organization = "Bench";
        UaPkiCertificate certificate(info, name, key, false, UaPkiCertificate::Signature_Sha256);
        certificate.toDERFile(UaString(QStringLiteral("%1/server%2.der").arg(trusted).arg(i).toUtf8().constData()));
    }
    std::printf("created %d certificates: %.0f ms\n", count, msSince(start));

    QzenCertificateStoreInfo info;
    info.trustedCertificateFolder = trusted;
    info.rejectedFolder = dir.filePath("rejected");
    start = std::chrono::steady_clock::now();
    // The folders must be complete by now: the time covers the constructor, which lists them.
    QzenCertificateManager manager(info);
    std::printf("manager built and listed %d rows: %.0f ms\n", manager.certificateModel(0)->rowCount(), msSince(start));

    QzenCertificateModel* model = manager.certificateModel(0);
    start = std::chrono::steady_clock::now();
    manager.sltReload();
    std::printf("reload: %.0f ms\n", msSince(start));

    // Every cell with the roles a view asks while painting, twice (two paints).
    start = std::chrono::steady_clock::now();
    long cells = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                for (int role : {int(Qt::DisplayRole), int(Qt::DecorationRole), int(Qt::ToolTipRole)})
                    cells += index.data(role).isValid() ? 1 : 0;
            }
        }
    }
    const double paint = msSince(start);
    // The divisor is passes x rows x columns x roles, so the 3 must follow the role list above.
    // With 5,000 rows and 8 columns it is 240,000 reads, and 120 ms give 0.50 us. Starting with
    // 2.0 keeps the product in floating point.
    std::printf("two paints of all %d x %d cells: %.0f ms (%.2f us per cell and role)\n", model->rowCount(),
        model->columnCount(), paint, paint * 1000.0 / (2.0 * model->rowCount() * model->columnCount() * 3));

    // Sorting by name through the view's proxy.
    auto* view = manager.findChild<QTreeView*>("treeView_trustedCerts");
    start = std::chrono::steady_clock::now();
    view->sortByColumn(1, Qt::AscendingOrder);
    std::printf("sort by name: %.0f ms\n", msSince(start));
    return cells > 0 ? 0 : 1;
}
