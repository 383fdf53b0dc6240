// Copies 50 MB (or the size given in MB) to and from the test server's FileType object and through
// its temporary transfer object with the file transfer's sequences, and prints MB/s each way with
// the chunk length in use. Every copy is checked byte for byte.
//   bench_filetransfer [MB (50)] [server MaxByteStringLength (the server's default)]
#include "plainsession.h"
#include "testserver.h"

#include "qzenfiletransfer.h"

#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace {

// A megabyte is 1024 * 1024 bytes here: 52,428,800 bytes in 500 ms give 50 / 0.5 = 100. A time
// that rounds to 0 ms gives 0.0 and not a division by zero.
double mbPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / (1024.0 * 1024.0) / (double(ms) / 1000.0) : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi() gives 0 for text that is not a number, so such an argument ends up as 1 MB.
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const std::string limit = argc > 2 ? argv[2] : std::string();
    if (UaStackSetup::initialize() != 0)
        return 1;
    // The server keeps its files in this directory, so it is declared first and removed after the
    // server has stopped.
    QTemporaryDir files;
    std::vector<std::string> options = {"--extension", KESTROVA_METHOD_NODES, "--extension-arg",
        "methods-files=" + files.path().toStdString()};
    if (!limit.empty()) {
        options.push_back("--extension-arg");
        options.push_back("max-byte-string-length=" + limit);
    }
    std::string error;
    auto server = kestrova::test::TestServer::start(options, &error);
    if (!server) {
        std::fprintf(stderr, "test server: %s\n", error.c_str());
        return 1;
    }
    UaClientSdk::UaSession session;
    const UaStatus connected = kestrova::test::connectPlainSession(session, server->endpointUrl(), "filetransfer-bench");
    if (!connected.isGood()) {
        std::fprintf(stderr, "connect: %s\n", connected.displayText().utf8Text());
        return 1;
    }
    // The server assigns the namespace index, so it is looked up by URI and not fixed. Without a
    // match it stays 0.
    OpcUa_UInt16 ns = 0;
    const UaStringArray table = session.namespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
        if (UaString(&table[i]) == UaString(kestrova::test::TestServer::kNamespaceUri))
            ns = OpcUa_UInt16(i);

    // Left uninitialised because the generator overwrites it all: the size is a multiple of 4, so
    // filling it as 32-bit words leaves no bytes over.
    QByteArray data(megabytes * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run of the same size.
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    std::printf("file transfer of %d MB, chunk %u bytes (MaxByteStringLength %u)\n", megabytes,
        session.effectiveMaxByteStringLength() / 2, session.effectiveMaxByteStringLength());

    int failures = 0;
    for (const char* object : {"Files.Plain", "Files.Temp"}) {
        const bool temporary = std::string(object) == "Files.Temp";
        const UaNodeId node(UaString(object), ns);
        QzenFileTransfer writer(&session, node, 60000);
        // Answers the writer's question for generate options with a UInt32 0 and lets the transfer
        // go on. The reader below uses the same answer.
        writer.askGenerateOptions = [](const QString&, UaVariant* value) {
            *value = UaVariant(OpcUa_UInt32(0));
            return true;
        };
        // Opened read-only over the data itself, so the original stays unchanged for the
        // comparison.
        QBuffer local(&data);
        local.open(QIODevice::ReadOnly);
        QElapsedTimer timer;
        timer.start();
        const bool written = temporary ? writer.writeTemporaryFile(local, QStringLiteral("bench"))
                                       : writer.writeFileObject(local, QStringLiteral("bench"));
        const qint64 writeMs = timer.elapsed();

        // A second transfer object reads the file back, so the two directions share no state and
        // each has its own error list.
        QzenFileTransfer reader(&session, node, 60000);
        reader.askGenerateOptions = writer.askGenerateOptions;
        QByteArray back;
        timer.restart();
        const UaStatus read = temporary ? reader.readTemporaryFile(back) : reader.readFileObject(back);
        const qint64 readMs = timer.elapsed();
        // A failed write counts as a failure even if the bytes read back should match.
        const bool same = written && read.isGood() && back == data;
        if (!same) {
            ++failures;
            for (const QString& e : writer.errors() + reader.errors())
                std::fprintf(stderr, "%s\n", qPrintable(e));
        }
        std::printf("  %-12s write %7.1f MB/s (%lld ms)   read %7.1f MB/s (%lld ms)   %s\n", object,
            mbPerSecond(data.size(), writeMs), static_cast<long long>(writeMs), mbPerSecond(data.size(), readMs),
            static_cast<long long>(readMs), same ? "byte-exact" : "MISMATCH");
    }
    // The session is closed while the server still runs to answer it; the server is stopped next
    // and the stack cleaned up last.
    UaClientSdk::ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    server.reset();
    UaStackSetup::cleanup();
    return failures == 0 ? 0 : 1;
}
