// A file of 256 MiB sent between two terminals, each in its own process, over loopback, against a raw
// stop-and-wait loop measured in the same run: two processes with plain sockets and no Qt, 1024-byte chunks
// read from a file, a three-byte acknowledgement, the receiver writing a file. Best of 5 of each,
// interleaved so that a busy moment on the machine does not land on one side only. Prints MB/s, the
// ratio, the resident memory through the transfer, how long each window waited at most for a turn of its
// event loop, and whether the received file is byte-exact. For information it also runs the raw loop
// waiting in poll() before each read, as a turn of an event loop waits: what waiting for readiness rather
// than in read() costs per message.
//
// Both sides are timed at the receiver over the data phase: ours from its "ACC" until the tear-down after
// "CLO" (the file closed and renamed), the reference from the accepted call until its file is closed. The
// offer's question and quiet time are not part of it.
//
// Usage: bench_transfer [--size-mib N] [--runs N]. The program starts itself again for each role.
#include "bench/QuietServices.h"
#include "capture/CaptureDrivers.h"
#include "link/Form2.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "transfer/Form4.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

using namespace tellux;

namespace {

constexpr int kChunk = 1024;
const char* const kSender = "127.0.0.1";
const char* const kReceiver = "127.0.0.2";

// Resident memory of this process in KiB.
long residentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// ---- The reference: plain sockets, no Qt ----

// The raw loop blocks in read(); with waitInPoll it first waits in poll(), as every event loop does.
bool waitInPoll = false;

bool readExactly(int fd, char* buffer, long length) {
    while (length > 0) {
        if (waitInPoll) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, -1) != 1)
                return false;
        }
        const ssize_t got = ::read(fd, buffer, size_t(length));
        if (got <= 0)
            return false;
        buffer += got;
        length -= got;
    }
    return true;
}

bool writeAll(int fd, const char* buffer, long length) {
    while (length > 0) {
        const ssize_t put = ::write(fd, buffer, size_t(length));
        if (put <= 0)
            return false;
        buffer += put;
        length -= put;
    }
    return true;
}

sockaddr_in address(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

void noDelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int rawReceiver(int port, const char* output, long long size) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = address(kReceiver, port);
    if (bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(server, 1) != 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    const int fd = accept(server, nullptr, nullptr);
    if (fd < 0)
        return 1;
    noDelay(fd);
    const double start = now();
    const long startKiB = residentKiB();
    long maxKiB = startKiB;
    FILE* file = std::fopen(output, "wb");
    if (!file)
        return 1;
    char buffer[kChunk];
    // The longest pause between two chunks: what the machine itself holds up a loop that never yields.
    double last = start, longestPause = 0;
    for (long long done = 0, n = 0; done < size; done += n) {
        n = std::min<long long>(kChunk, size - done);
        if (!readExactly(fd, buffer, n) || std::fwrite(buffer, 1, size_t(n), file) != size_t(n) ||
            !writeAll(fd, "RED", 3))
            return 1;
        const double t = now();
        longestPause = std::max(longestPause, t - last);
        last = t;
        if ((done & 0xFFFFF) == 0)
            maxKiB = std::max(maxKiB, residentKiB());
    }
    if (std::fclose(file) != 0)
        return 1;
    const double seconds = now() - start;
    ::close(fd);
    std::printf("done %.6f %ld %ld 1 %.0f\n", seconds, startKiB, std::max(maxKiB, residentKiB()),
                longestPause * 1000);
    return 0;
}

int rawSender(int port, const char* input, long long size) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = address(kSender, 0);
    sockaddr_in remote = address(kReceiver, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        return 1;
    noDelay(fd);
    FILE* file = std::fopen(input, "rb");
    if (!file)
        return 1;
    char buffer[kChunk];
    char ack[3];
    for (long long done = 0, n = 0; done < size; done += n) {
        n = std::min<long long>(kChunk, size - done);
        if (std::fread(buffer, 1, size_t(n), file) != size_t(n) || !writeAll(fd, buffer, n) ||
            !readExactly(fd, ack, 3))
            return 1;
    }
    std::fclose(file);
    ::close(fd);
    std::printf("done 0 0 0\n");
    return 0;
}

// ---- Ours: a terminal in this process ----

std::unique_ptr<Terminal> makeTerminal(const char* ip, int base, const QString& folder, const QString& file) {
    Platform platform = bench::quietPlatform(folder, QString::fromLatin1(ip), true, file);
    platform.capture = std::make_unique<CaptureDrivers>();
    auto terminal = std::make_unique<Terminal>(std::move(platform));
    terminal->form1().RemotePort->setText(QString::number(base));
    return terminal;
}

// Runs a terminal until its transfer has ended; prints the data phase's time, resident memory and the
// longest wait for a turn of the event loop.
int terminalRole(bool sending, int base, const QString& folder, const QString& file) {
    auto terminal = makeTerminal(sending ? kSender : kReceiver, base, folder, file);
    if (!terminal->start())
        return 1;
    Form1& f1 = terminal->form1();
    const TransferSession& session = terminal->form4().session();
    using State = TransferSession::State;
    const State dataPhase = sending ? State::Sending : State::Receiving;
    QElapsedTimer clock;
    long startKiB = 0, maxKiB = 0;
    bool finished = false; // the sender got as far as "CLO"
    // Sampled on a timer, whose lateness is how long the window waited for a turn.
    constexpr int kSampleMs = 50;
    QTimer memory;
    memory.setTimerType(Qt::PreciseTimer);
    memory.setInterval(kSampleMs);
    QElapsedTimer sinceSample;
    qint64 longestWaitMs = 0;
    QObject::connect(&memory, &QTimer::timeout, [&] {
        maxKiB = std::max(maxKiB, residentKiB());
        longestWaitMs = std::max(longestWaitMs, sinceSample.restart() - kSampleMs);
    });
    QObject::connect(&session, &TransferSession::stateChanged, [&](State state) {
        if (state == dataPhase) {
            clock.start();
            startKiB = maxKiB = residentKiB();
            memory.start();
            sinceSample.start();
        } else if (state == State::Finishing) {
            finished = true;
        }
        if (state == State::Listening && clock.isValid()) {
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            maxKiB = std::max(maxKiB, residentKiB());
            std::printf("done %.6f %ld %ld %d %lld\n", seconds, startKiB, maxKiB,
                        sending ? int(finished)
                                : int(f1.ChatScreen->toPlainText().startsWith("File received")),
                        static_cast<long long>(longestWaitMs));
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    });
    if (sending) {
        f1.RemoteIP->setText(QString::fromLatin1(kReceiver));
        f1.Button_Click(0);
        // Offer once the session is up: the greeting came and the video link is connected.
        auto* waiting = new QTimer(&f1);
        QObject::connect(waiting, &QTimer::timeout, [&, waiting] {
            if (f1.ChatScreen->toPlainText().contains("connected...") &&
                terminal->form2().Winsock1.State() == Winsock::sckConnected) {
                waiting->stop();
                f1.Button_Click(17);
            }
        });
        waiting->start(10);
    } else {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    return QApplication::exec();
}

// ---- The conductor ----

struct Result {
    bool ok = false;
    double seconds = 0;
    long startKiB = 0, maxKiB = 0; // receiver
    long senderStartKiB = 0, senderMaxKiB = 0;
    long longestWaitMs = 0, senderLongestWaitMs = 0; // for a turn of the event loop
};

bool waitForLine(QProcess& process, const char* prefix, QByteArray* line) {
    QElapsedTimer limit;
    limit.start();
    while (limit.elapsed() < 15 * 60 * 1000) {
        while (process.canReadLine()) {
            *line = process.readLine().trimmed();
            if (line->startsWith(prefix))
                return true;
        }
        if (process.state() == QProcess::NotRunning && !process.canReadLine())
            return false;
        process.waitForReadyRead(1000);
    }
    return false;
}

QByteArray hashOf(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

int freeBase() {
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int base = 1100 + int(std::rand() % 8800) / 4 * 4;
        bool free = true;
        for (const char* ip : {kSender, kReceiver})
            for (int port = base; port < base + 4 && free; ++port) {
                QTcpServer probe;
                free = probe.listen(QHostAddress(QString::fromLatin1(ip)), quint16(port));
            }
        if (free)
            return base;
    }
    return 0;
}

Result runPair(const QStringList& receiverArgs, const QStringList& senderArgs) {
    Result result;
    QProcess receiver, sender;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start(QCoreApplication::applicationFilePath(), receiverArgs);
    QByteArray line;
    if (!waitForLine(receiver, "ready", &line))
        return result;
    sender.start(QCoreApplication::applicationFilePath(), senderArgs);
    QByteArray senderLine;
    const bool received = waitForLine(receiver, "done", &line);
    const bool sent = waitForLine(sender, "done", &senderLine);
    receiver.waitForFinished(60000);
    sender.waitForFinished(60000);
    if (!received || !sent)
        return result;
    const QList<QByteArray> r = line.split(' ');
    const QList<QByteArray> s = senderLine.split(' ');
    result.seconds = r.value(1).toDouble();
    result.startKiB = r.value(2).toLong();
    result.maxKiB = r.value(3).toLong();
    result.senderStartKiB = s.value(2).toLong();
    result.senderMaxKiB = s.value(3).toLong();
    result.ok = r.value(4, "1") == "1" && s.value(4, "1") == "1" && result.seconds > 0;
    result.longestWaitMs = r.value(5).toLong();
    result.senderLongestWaitMs = s.value(5).toLong();
    return result;
}

double megabytesPerSecond(long long bytes, double seconds) {
    return seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
}

int conduct(int argc, char** argv) {
    long long mib = 256;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mib") == 0)
            mib = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    }
    const long long size = mib * 1024 * 1024;
    QCoreApplication app(argc, argv);
    std::srand(unsigned(::getpid()));
    QTemporaryDir dir;
    const QString source = dir.filePath("source.bin");
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        std::mt19937_64 random(2024);
        std::vector<quint64> block(1 << 16);
        for (long long written = 0; written < size;) {
            for (quint64& word : block)
                word = random();
            const long long n = std::min<long long>(size - written, qint64(block.size() * 8));
            file.write(reinterpret_cast<const char*>(block.data()), n);
            written += n;
        }
    }
    const QByteArray sourceHash = hashOf(source);
    const QString receiverFolder = dir.filePath("receiver");
    const QString senderFolder = dir.filePath("sender");
    QDir().mkpath(receiverFolder);
    QDir().mkpath(senderFolder);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // Three kinds, in an order that turns from run to run: ours, the raw loop, the raw loop in poll().
    const char* const names[] = {"ours", "reference", "raw in poll()"};
    double best[3] = {0, 0, 0};
    long worstGrowthReceiver = 0, worstGrowthSender = 0;
    long longestWaitReceiver = 0, longestWaitSender = 0, longestRawPause = 0;
    bool exact = true;
    std::printf("%lld MiB over loopback, %d runs of each\n", mib, runs);
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 3; ++turn) {
            const int kind = (run + turn) % 3;
            const QString port = QString::number(freeBase());
            Result r;
            QString received;
            if (kind == 0) {
                received = receiverFolder + "/Incoming/source.bin";
                r = runPair({"--role", "receiver", port, receiverFolder},
                            {"--role", "sender", port, senderFolder, source});
            } else {
                const QString poll = kind == 2 ? "-poll" : "";
                received = dir.filePath("reference.bin");
                r = runPair({"--role", "raw-receiver" + poll, port, received, QString::number(size)},
                            {"--role", "raw-sender" + poll, port, source, QString::number(size)});
            }
            const bool same = r.ok && hashOf(received) == sourceHash;
            exact = exact && same;
            QFile::remove(received);
            const double rate = megabytesPerSecond(size, r.seconds);
            best[kind] = std::max(best[kind], same ? rate : 0);
            std::printf("  run %d %-14s %7.1f MB/s in %.2f s%s", run + 1, names[kind], rate, r.seconds,
                        same ? "" : " (FAILED or not byte-exact)");
            if (kind != 0) {
                longestRawPause = std::max(longestRawPause, r.longestWaitMs);
                std::printf("; longest pause between chunks: %ld ms", r.longestWaitMs);
            }
            if (kind == 0) {
                worstGrowthReceiver = std::max(worstGrowthReceiver, r.maxKiB - r.startKiB);
                worstGrowthSender = std::max(worstGrowthSender, r.senderMaxKiB - r.senderStartKiB);
                longestWaitReceiver = std::max(longestWaitReceiver, r.longestWaitMs);
                longestWaitSender = std::max(longestWaitSender, r.senderLongestWaitMs);
                std::printf("; resident: receiver %ld -> %ld KiB, sender %ld -> %ld KiB; longest wait for a "
                            "turn: %ld, %ld ms",
                            r.startKiB, r.maxKiB, r.senderStartKiB, r.senderMaxKiB, r.longestWaitMs,
                            r.senderLongestWaitMs);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf(
        "\nbest of %d: ours %.1f MB/s, raw stop-and-wait %.1f MB/s, ratio %.2f (target at least 0.85)\n",
        runs, best[0], best[1], best[1] > 0 ? best[0] / best[1] : 0);
    std::printf(
        "  the raw loop waiting in poll() before each read, as a turn of an event loop does: %.1f MB/s (%.2f "
        "of the raw loop); ours is %.2f of it\n",
        best[2], best[1] > 0 ? best[2] / best[1] : 0, best[2] > 0 ? best[0] / best[2] : 0);
    std::printf("resident memory growth through the transfer, worst run: receiver %.1f MB, sender %.1f MB "
                "(target within 5 MB)\n",
                double(worstGrowthReceiver) / 1024, double(worstGrowthSender) / 1024);
    std::printf("longest wait of a window for a turn of its event loop, worst run: receiver %ld ms, sender "
                "%ld ms (the "
                "raw loops paused up to %ld ms between two chunks: the machine's own stalls)\n",
                longestWaitReceiver, longestWaitSender, longestRawPause);
    std::printf("received files byte-exact: %s\n", exact ? "yes" : "NO");
    return exact ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--role") == 0) {
        std::string role = argv[2];
        if (role.ends_with("-poll")) {
            waitInPoll = true;
            role.resize(role.size() - 5);
        }
        if (role == "raw-receiver" && argc == 6)
            return rawReceiver(std::atoi(argv[3]), argv[4], std::atoll(argv[5]));
        if (role == "raw-sender" && argc == 6)
            return rawSender(std::atoi(argv[3]), argv[4], std::atoll(argv[5]));
        QApplication app(argc, argv);
        if (role == "receiver" && argc == 5)
            return terminalRole(false, std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]), {});
        if (role == "sender" && argc == 6)
            return terminalRole(true, std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]),
                                QString::fromLocal8Bit(argv[5]));
        return 2;
    }
    return conduct(argc, argv);
}
