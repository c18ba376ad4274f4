// Sealed calls against calls in the clear, two terminals in one process on loopback (127.0.0.1 and
// 127.0.0.2), each figure against its reference measured in the same run, runs alternating:
//
//  1. Call set-up: from Connect until both windows show the session (the callee connected, the caller
//     greeted), median of --calls runs each way of calling. Target: sealed at most 50 ms longer.
//  2. A streamed file from A to B, from the offer until the receiver says "File received", median of
//     --runs runs: sealed against the same in the clear, and against a raw TLS 1.3 stream of the same size
//     between two sockets in this process with the cipher the sealed links chose (64 KiB writes, reads as
//     they come). Target: sealed at least 0.8 of the raw TLS stream.
//
// Both terminals share this process's one thread, as the raw stream's two ends do: the figures compare
// the links' own costs, not what two processes on two cores would reach.
//
// Usage: bench_seal [--calls N] [--runs N] [--size-mib N]
#include "bench/QuietServices.h"
#include "call/Call.h"
#include "call/SealedLinks.h"
#include "capture/CaptureDrivers.h"
#include "link/Form2.h"
#include "platform/Identity.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "tests/support/FreePorts.h"
#include "transfer/Form4.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tellux;

namespace {

// Runs the event loop until done holds, limitMs at the most.
template <typename F> bool waitFor(F done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Pair {
    QTemporaryDir folderA, folderB, files;
    std::unique_ptr<Terminal> a, b;
    SealedLinks* sealedA = nullptr;

    Pair(bool sealed, quint16 base, const QString& file) {
        const auto make = [&](const QString& folder, const char* ip, const QString& chosen) {
            Platform platform = bench::quietPlatform(folder, QString::fromLatin1(ip), true, chosen);
            platform.capture = std::make_unique<CaptureDrivers>();
            if (sealed)
                platform.links = std::make_unique<SealedLinks>(loadIdentity(folder));
            auto terminal = std::make_unique<Terminal>(std::move(platform));
            terminal->form1().RemotePort->setText(QString::number(base));
            terminal->start();
            return terminal;
        };
        a = make(folderA.path(), "127.0.0.1", file);
        b = make(folderB.path(), "127.0.0.2", {});
        a->form1().RemoteIP->setText(QStringLiteral("127.0.0.2"));
        b->form1().RemoteIP->setText(QStringLiteral("127.0.0.1"));
        sealedA = dynamic_cast<SealedLinks*>(&a->call().links());
    }
    static bool up(Terminal& caller, Terminal& callee) {
        return callee.form1().Connected &&
               caller.form1().ChatScreen->toPlainText().contains(QStringLiteral("connected..."));
    }
    // Milliseconds from Connect until both show the session; negative when it never came.
    double call(bool fromB) {
        Terminal& caller = fromB ? *b : *a;
        Terminal& callee = fromB ? *a : *b;
        caller.form1().ChatScreen->clear();
        QElapsedTimer clock;
        clock.start();
        caller.form1().press(Command::Connect);
        if (!waitFor([&] { return up(caller, callee); }, 20000))
            return -1;
        return double(clock.nsecsElapsed()) / 1e6;
    }
    bool hangUp() {
        a->form1().press(Command::Disconnect);
        return waitFor(
            [&] {
                return !a->form1().Connected && !b->form1().Connected &&
                       b->form2().Winsock1.State() == Winsock::sckListening &&
                       a->form2().Winsock1.State() == Winsock::sckListening;
            },
            20000);
    }
    // Seconds from the offer until the receiver has the file; negative when it never came.
    double send() {
        b->form1().ChatScreen->clear();
        QElapsedTimer clock;
        clock.start();
        a->form1().press(Command::FileTransfer);
        const bool done = waitFor(
            [&] { return b->form1().ChatScreen->toPlainText().contains(QStringLiteral("File received")); },
            600000);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        waitFor([&] { return a->form4().session().state() == TransferSession::State::Listening; }, 20000);
        return done ? seconds : -1;
    }
};

// Hands each connection to take before Qt makes a plain socket of it.
class TakingServer final : public QTcpServer {
public:
    std::function<void(qintptr)> take;

protected:
    void incomingConnection(qintptr descriptor) override { take(descriptor); }
};

// A raw TLS 1.3 stream of size bytes between two sockets of this process, on the library's default choice
// of cipher as the sealed links are; seconds, negative on failure. *cipher tells the cipher.
double rawTls(qint64 size, QString* cipher) {
    const Identity identity = makeIdentity();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_3OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    TakingServer server;
    std::unique_ptr<QSslSocket> receiver;
    server.take = [&](qintptr descriptor) {
        receiver = std::make_unique<QSslSocket>();
        QSslConfiguration serverConfig = config;
        serverConfig.setLocalCertificate(identity.certificate);
        serverConfig.setPrivateKey(identity.key);
        receiver->setSslConfiguration(serverConfig);
        receiver->setSocketDescriptor(descriptor);
        receiver->startServerEncryption();
    };
    if (!server.listen(QHostAddress(QStringLiteral("127.0.0.2"))))
        return -1;
    QSslSocket sender;
    sender.setSslConfiguration(config);
    sender.connectToHostEncrypted(QStringLiteral("127.0.0.2"), server.serverPort());
    if (!waitFor([&] { return sender.isEncrypted() && receiver && receiver->isEncrypted(); }, 10000))
        return -1;
    *cipher = sender.sessionCipher().name();
    qint64 received = 0;
    QObject::connect(receiver.get(), &QSslSocket::readyRead, [&] { received += receiver->readAll().size(); });
    const QByteArray block(64 * 1024, 'x');
    qint64 sent = 0;
    const auto more = [&] {
        while (sent < size && sender.bytesToWrite() < 4 * block.size()) {
            const qint64 n = std::min<qint64>(block.size(), size - sent);
            sender.write(block.constData(), n);
            sent += n;
        }
    };
    QObject::connect(&sender, &QSslSocket::encryptedBytesWritten, more);
    QElapsedTimer clock;
    clock.start();
    more();
    if (!waitFor([&] { return received >= size; }, 600000))
        return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int calls = 20, runs = 5;
    qint64 sizeMiB = 64;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--calls")
            calls = args[i + 1].toInt();
        else if (args[i] == u"--runs")
            runs = args[i + 1].toInt();
        else if (args[i] == u"--size-mib")
            sizeMiB = args[i + 1].toLongLong();
    }
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("bench.bin"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (qint64 i = 0; i < sizeMiB; ++i)
            file.write(block);
    }
    const quint16 base = test::freeBasePort();
    Pair clear(false, base, path);
    Pair sealed(true, test::freeBasePort(), path);

    // 1. Call set-up.
    std::vector<double> setUp[2];
    for (int i = 0; i < calls; ++i) {
        for (int kind : {i % 2, 1 - i % 2}) {
            Pair& pair = kind ? sealed : clear;
            const double ms = pair.call(i % 4 >= 2);
            if (ms < 0 || !pair.hangUp()) {
                std::fprintf(stderr, "a %s call failed\n", kind ? "sealed" : "clear");
                return 1;
            }
            setUp[kind].push_back(ms);
        }
    }
    const double clearMs = median(setUp[0]), sealedMs = median(setUp[1]);
    std::printf(
        "call set-up, median of %d: clear %.1f ms, sealed %.1f ms, sealed adds %.1f ms (target <= 50)\n",
        calls, clearMs, sealedMs, sealedMs - clearMs);

    // 2. A streamed file.
    for (Pair* pair : {&clear, &sealed}) {
        if (pair->call(false) < 0)
            return 1;
    }
    QSslSocket* sealedLink = sealed.a->form2().Winsock1.findChild<QSslSocket*>();
    const QString sealedCipher = sealedLink ? sealedLink->sessionCipher().name() : QString();
    QString cipher;
    std::vector<double> seconds[3];
    const qint64 size = sizeMiB << 20;
    for (int i = 0; i < runs; ++i) {
        for (int kind : {i % 3, (i + 1) % 3, (i + 2) % 3}) {
            const double s = kind == 2 ? rawTls(size, &cipher) : (kind ? sealed : clear).send();
            if (s < 0) {
                std::fprintf(stderr, "run %d of kind %d failed\n", i, kind);
                return 1;
            }
            seconds[kind].push_back(s);
        }
    }
    const auto rate = [&](int kind) { return double(size) / median(seconds[kind]) / 1e6; };
    std::printf("streamed %lld MiB, median of %d: clear %.1f MB/s, sealed (%s) %.1f MB/s, raw TLS 1.3 (%s) "
                "%.1f MB/s\n",
                static_cast<long long>(sizeMiB), runs, rate(0), qPrintable(sealedCipher), rate(1),
                qPrintable(cipher), rate(2));
    std::printf("sealed / raw TLS %.3f (target >= 0.8), sealed / clear %.3f\n", rate(1) / rate(2),
                rate(1) / rate(0));
    return 0;
}
