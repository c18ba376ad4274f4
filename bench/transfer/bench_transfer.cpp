// The file link between processes, each figure against a reference measured in the same run:
//
//  1. Loopback, two terminals (they stream): against a raw TCP stream of the same file between two
//     processes with plain sockets and no Qt, reading the file in 64 KiB blocks and writing what arrives
//     as it comes. Target at least 0.8.
//  2. Loopback, stop-and-wait towards a peer that follows the protocol to the letter (a plain-socket
//     process that answers a bare "ACC", or sends after reading the first three letters of ours), in
//     both directions: against a raw stop-and-wait loop (1024-byte chunks, a three-byte answer). Target
//     at least 0.9.
//  3. Through a relay process that holds every read 0.5 ms after its arrival before passing it on, each
//     way (a round trip of 1 ms), at most 12.5 MB/s each way: the two terminals streaming against the raw
//     stream through the same relay (target at least 0.9), and the streamed rate against stop-and-wait
//     through it (a terminal sending to the letter-following peer). The relay prints the hold it
//     measured.
//
// Runs of a group alternate, in an order that turns from run to run, and each figure is the median of
// its runs: sender, receiver and relay are three busy processes on a machine with few cores. Every run is
// checked byte-exact (a checksum), the terminals' resident memory through the transfer is printed
// (target: flat within 5 MB), and so is the longest wait of a terminal's window for a turn of its event
// loop.
//
// Every figure is timed at the receiver over the data phase: a terminal from its "ACC" until the
// tear-down after "CLO" (the file closed and renamed), the plain-socket peers from the accepted call or
// their "ACC" until the file is closed. The offer's question and quiet time are not part of it.
//
// Usage: bench_transfer [--size-mib N] [--sw-mib N] [--relay-mib N] [--relay-sw-mib N] [--runs N].
// The program starts itself again for each role.
#include "bench/QuietServices.h"
#include "bench/support/Processes.h"
#include "bench/support/Relay.h"
#include "bench/support/Sockets.h"
#include "capture/CaptureDrivers.h"
#include "link/Form2.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "tests/support/FreePorts.h"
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

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tellux;
using namespace tellux::bench;

namespace {

constexpr int kChunk = 1024;
constexpr long kBlock = 64 * 1024;
const char* const kSender = "127.0.0.1";
const char* const kReceiver = "127.0.0.2";
// Where the relay listens; it calls the receiver from here too, so every link of a session comes from one
// address.
const char* const kRelay = "127.0.0.4";
constexpr int kRelayHoldUs = 500;
constexpr double kRelayBytesPerSecond = 12.5e6;

// ---- The references: plain sockets, no Qt ----

void done(double seconds) {
    std::printf("done %.6f 0 0 1 0\n", seconds);
    std::fflush(stdout);
}

// Listens on the receiver's address, tells the parent it is ready, and takes one call; -1 on failure.
int acceptOne(int port) {
    const int server = listenOn(kReceiver, port);
    if (server < 0)
        return -1;
    std::printf("ready\n");
    std::fflush(stdout);
    return accept(server, nullptr, nullptr);
}

// Stop and wait, receiving: a chunk, then "RED", from the accepted call on.
int rawReceiver(int port, const char* output, long long size) {
    const int fd = acceptOne(port);
    if (fd < 0)
        return 1;
    noDelay(fd);
    const double start = bench::steadySeconds();
    FILE* file = std::fopen(output, "wb");
    if (!file)
        return 1;
    char buffer[kChunk];
    for (long long at = 0, n = 0; at < size; at += n) {
        n = std::min<long long>(kChunk, size - at);
        if (!readExactly(fd, buffer, n) || std::fwrite(buffer, 1, size_t(n), file) != size_t(n) ||
            !writeAll(fd, "RED", 3))
            return 1;
    }
    if (std::fclose(file) != 0)
        return 1;
    done(bench::steadySeconds() - start);
    ::close(fd);
    return 0;
}

int rawSender(const char* target, int port, const char* input, long long size) {
    const int fd = callFrom(kSender, target, port);
    FILE* file = std::fopen(input, "rb");
    if (fd < 0 || !file)
        return 1;
    char buffer[kChunk];
    char ack[3];
    for (long long at = 0, n = 0; at < size; at += n) {
        n = std::min<long long>(kChunk, size - at);
        if (std::fread(buffer, 1, size_t(n), file) != size_t(n) || !writeAll(fd, buffer, n) ||
            !readExactly(fd, ack, 3))
            return 1;
    }
    std::fclose(file);
    ::close(fd);
    std::printf("done 0 0 0\n");
    return 0;
}

// A plain stream: the file in 64 KiB blocks one way, written as it arrives on the other.
int rawStreamReceiver(int port, const char* output, long long size) {
    const int fd = acceptOne(port);
    if (fd < 0)
        return 1;
    const double start = bench::steadySeconds();
    FILE* file = std::fopen(output, "wb");
    if (!file)
        return 1;
    std::vector<char> buffer(256 * 1024);
    for (long long at = 0; at < size;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0 || std::fwrite(buffer.data(), 1, size_t(got), file) != size_t(got))
            return 1;
        at += got;
    }
    if (std::fclose(file) != 0)
        return 1;
    done(bench::steadySeconds() - start);
    ::close(fd);
    return 0;
}

int rawStreamSender(const char* target, int port, const char* input, long long size) {
    const int fd = callFrom(kSender, target, port);
    FILE* file = std::fopen(input, "rb");
    if (fd < 0 || !file)
        return 1;
    std::vector<char> buffer(kBlock);
    for (long long at = 0; at < size;) {
        const long n = long(std::min<long long>(kBlock, size - at));
        if (std::fread(buffer.data(), 1, size_t(n), file) != size_t(n) || !writeAll(fd, buffer.data(), n))
            return 1;
        at += n;
    }
    std::fclose(file);
    // Until the receiver has it all: a close with data unsent could cut it short.
    ::shutdown(fd, SHUT_WR);
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
    ::close(fd);
    std::printf("done 0 0 0\n");
    return 0;
}

// A peer that follows the file link's protocol to the letter, with plain sockets: it takes a terminal's
// call on the session's ports (greeting on the chat port as a terminal does), answers an offer with a bare
// "ACC" and each chunk with "RED".
int specReceiver(int base, const char* output, long long size) {
    int servers[4];
    for (int i = 0; i < 4; ++i)
        if ((servers[i] = listenOn(kReceiver, base + i)) < 0)
            return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<int> links;
    int fd = -1;
    while (fd < 0) {
        pollfd ready[4];
        for (int i = 0; i < 4; ++i)
            ready[i] = {servers[i], POLLIN, 0};
        if (::poll(ready, 4, 60000) <= 0)
            return 1;
        for (int i = 0; i < 4; ++i) {
            if (!(ready[i].revents & POLLIN))
                continue;
            const int link = accept(servers[i], nullptr, nullptr);
            noDelay(link);
            if (i == 1)
                fd = link;
            else
                links.push_back(link);
            if (i == 2 && !writeAll(link, "Peer connected...\r\n", 19))
                return 1;
        }
    }
    // The request comes in one message: "REQ", ten digits and the path.
    char request[4096];
    const ssize_t got = ::read(fd, request, sizeof request);
    if (got < 13 || std::memcmp(request, "REQ", 3) != 0 ||
        std::atoll(std::string(request + 3, 10).c_str()) != size)
        return 1;
    if (!writeAll(fd, "ACC", 3))
        return 1;
    const double start = bench::steadySeconds();
    FILE* file = std::fopen(output, "wb");
    if (!file)
        return 1;
    char buffer[kChunk];
    for (long long at = 0, n = 0; at < size; at += n) {
        n = std::min<long long>(kChunk, size - at);
        if (!readExactly(fd, buffer, n) || std::fwrite(buffer, 1, size_t(n), file) != size_t(n) ||
            !writeAll(fd, "RED", 3))
            return 1;
    }
    char word[3];
    if (!readExactly(fd, word, 3) || std::memcmp(word, "CLO", 3) != 0 || std::fclose(file) != 0)
        return 1;
    done(bench::steadySeconds() - start);
    ::close(fd);
    for (int link : links)
        ::close(link);
    return 0;
}

// The same peer sending: it calls a terminal's video and chat ports, waits for the greeting, offers the
// file and sends it chunk by chunk, reading the accept by its first three letters.
int specSender(const char* target, int base, const char* input, long long size) {
    const int video = callFrom(kSender, target, base);
    const int chat = callFrom(kSender, target, base + 2);
    char greeting[256];
    if (video < 0 || chat < 0 || ::read(chat, greeting, sizeof greeting) <= 0)
        return 1;
    const int fd = callFrom(kSender, target, base + 1);
    FILE* file = std::fopen(input, "rb");
    if (fd < 0 || !file)
        return 1;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010lld", size);
    const std::string path = input;
    const std::string request =
        std::string("REQ") + digits + "C:\\bench\\" + path.substr(path.rfind('/') + 1);
    char answer[64];
    if (!writeAll(fd, request.data(), long(request.size())) || ::read(fd, answer, sizeof answer) < 3 ||
        std::memcmp(answer, "ACC", 3) != 0)
        return 1;
    char buffer[kChunk];
    char ack[3];
    for (long long at = 0, n = 0; at < size; at += n) {
        n = std::min<long long>(kChunk, size - at);
        if (std::fread(buffer, 1, size_t(n), file) != size_t(n) || !writeAll(fd, buffer, n) ||
            !readExactly(fd, ack, 3) || std::memcmp(ack, "RED", 3) != 0)
            return 1;
    }
    std::fclose(file);
    if (!writeAll(fd, "CLO", 3))
        return 1;
    while (::read(fd, ack, sizeof ack) > 0) {
    }
    ::close(fd);
    ::close(chat);
    ::close(video);
    std::printf("done 0 0 0\n");
    return 0;
}

// ---- The relay: a precise hold and a rate cap, each way, on every link of a session ----

// Relays ports links from base until it is ended, printing the hold of each busy link as it ends.
int relay(int base, int ports) {
    // Wake-ups as close to their time as the system can make them.
    prctl(PR_SET_TIMERSLACK, 1UL);
    RelayPlan plan;
    plan.front = plan.back = kRelay;
    plan.caller = kSender;
    plan.callee = kReceiver;
    plan.base = base;
    plan.links = ports;
    plan.holdUs = kRelayHoldUs;
    plan.capBytesPerSecond = kRelayBytesPerSecond;
    Relay relay(plan);
    relay.onLinkEnded([](const RelayHold& hold) {
        if (hold.reads > 100) {
            std::printf("delay %.1f %.1f %ld\n", hold.meanUs, hold.mostUs, hold.reads);
            std::fflush(stdout);
        }
    });
    if (!relay.start())
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// ---- Ours: a terminal in this process ----

std::unique_ptr<Terminal> makeTerminal(const char* ip, int base, const QString& folder, const QString& file) {
    Platform platform = bench::quietPlatform(folder, QString::fromLatin1(ip), true, file);
    platform.capture = std::make_unique<CaptureDrivers>();
    auto terminal = std::make_unique<Terminal>(std::move(platform));
    terminal->form1().RemotePort->setText(QString::number(base));
    return terminal;
}

// Runs a terminal until its transfer has ended; prints the data phase's time, resident memory, whether it
// ended well, the longest wait for a turn of the event loop and whether it streamed.
int terminalRole(bool sending, int base, const QString& folder, const QString& file, const QString& peer) {
    // The settings a run before this one left would bring their base port.
    QFile::remove(QDir(folder).filePath(QStringLiteral("Config.ini")));
    auto terminal = makeTerminal(sending ? kSender : kReceiver, base, folder, file);
    if (!terminal->start())
        return 1;
    Form1& f1 = terminal->form1();
    const TransferSession& session = terminal->form4().session();
    using State = TransferSession::State;
    QElapsedTimer clock;
    long startKiB = 0, maxKiB = 0;
    bool finished = false; // the sender got as far as "CLO"
    bool streamed = false;
    // Sampled on a timer, whose lateness is how long the window waited for a turn.
    constexpr int kSampleMs = 50;
    QTimer memory;
    memory.setTimerType(Qt::PreciseTimer);
    memory.setInterval(kSampleMs);
    QElapsedTimer sinceSample;
    qint64 longestWaitMs = 0;
    QObject::connect(&memory, &QTimer::timeout, [&] {
        maxKiB = std::max(maxKiB, bench::residentKiB());
        longestWaitMs = std::max(longestWaitMs, sinceSample.restart() - kSampleMs);
    });
    QObject::connect(&session, &TransferSession::stateChanged, [&](State state) {
        if (state == State::Sending || state == State::Streaming || state == State::Receiving) {
            streamed = state == State::Streaming;
            clock.start();
            startKiB = maxKiB = bench::residentKiB();
            memory.start();
            sinceSample.start();
        } else if (state == State::Finishing) {
            finished = true;
        }
        if (state == State::Listening && clock.isValid()) {
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            maxKiB = std::max(maxKiB, bench::residentKiB());
            const QString chat = f1.ChatScreen->toPlainText();
            const bool ok = sending ? finished && chat.contains("File sent") : chat.contains("File received");
            std::printf("done %.6f %ld %ld %d %lld %d\n", seconds, startKiB, maxKiB, int(ok),
                        static_cast<long long>(longestWaitMs), int(streamed));
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    });
    if (sending) {
        f1.RemoteIP->setText(peer);
        f1.press(Command::Connect);
        // Offer once the session is up: the greeting came and the video link is connected.
        auto* waiting = new QTimer(&f1);
        QObject::connect(waiting, &QTimer::timeout, [&, waiting] {
            if (f1.ChatScreen->toPlainText().contains("connected...") &&
                terminal->form2().Winsock1.State() == Winsock::sckConnected) {
                waiting->stop();
                f1.press(Command::FileTransfer);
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
    bool streamed = false;                           // the sender, a terminal, streamed
    double holdUs = 0, holdMostUs = 0;               // the relay's
};

QByteArray hashOf(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

Result runPair(const QStringList& receiverArgs, const QStringList& senderArgs, const QStringList& relayArgs) {
    Result result;
    QProcess receiver, sender, relay;
    for (QProcess* p : {&receiver, &sender, &relay})
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray line;
    if (!relayArgs.isEmpty()) {
        relay.start(QCoreApplication::applicationFilePath(), relayArgs);
        if (!bench::waitForLine(relay, "ready", &line, 10000))
            return result;
    }
    receiver.start(QCoreApplication::applicationFilePath(), receiverArgs);
    if (!bench::waitForLine(receiver, "ready", &line, 30000))
        return result;
    sender.start(QCoreApplication::applicationFilePath(), senderArgs);
    QByteArray senderLine;
    const bool received = bench::waitForLine(receiver, "done", &line, 15 * 60 * 1000);
    const bool sent = bench::waitForLine(sender, "done", &senderLine, 60000);
    receiver.waitForFinished(60000);
    sender.waitForFinished(60000);
    if (!relayArgs.isEmpty()) {
        QByteArray delay;
        if (bench::waitForLine(relay, "delay", &delay, 5000)) {
            const QList<QByteArray> d = delay.split(' ');
            result.holdUs = d.value(1).toDouble();
            result.holdMostUs = d.value(2).toDouble();
        }
        relay.kill();
        relay.waitForFinished(5000);
    }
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
    result.streamed = s.value(6) == "1";
    return result;
}

double megabytesPerSecond(long long bytes, double seconds) {
    return seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool makeSource(const QString& path, long long size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::mt19937_64 random(2024 + size);
    std::vector<quint64> block(1 << 16);
    for (long long written = 0; written < size;) {
        for (quint64& word : block)
            word = random();
        const long long n = std::min<long long>(size - written, qint64(block.size() * 8));
        if (file.write(reinterpret_cast<const char*>(block.data()), n) != n)
            return false;
        written += n;
    }
    return true;
}

// One way of sending a file, run in turn with the others of its group.
struct Kind {
    const char* name;
    int group;
    bool relayed;
    bool terminalReceives;
    bool terminalSends;
    bool expectStreamed; // of a terminal that sends
    QString sender;      // the raw sender's role
    QString receiver;    // the raw receiver's role
    std::vector<double> rates{};
    std::vector<double> holdsUs{};
    double holdMostUs = 0;
    long growthReceiverKiB = 0, growthSenderKiB = 0, waitReceiverMs = 0, waitSenderMs = 0;
    bool exact = true;
};

int conduct(int argc, char** argv) {
    // Per group: loopback streamed, loopback stop-and-wait, relayed streamed, relayed stop-and-wait. A
    // loopback stream runs at gigabytes a second: its file is large enough for half a second of data, so
    // the session's own start and end, and the scheduler's hiccups, do not pass for the rate.
    long long mib[4] = {1024, 64, 64, 4};
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mib") == 0)
            mib[0] = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--sw-mib") == 0)
            mib[1] = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--relay-mib") == 0)
            mib[2] = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--relay-sw-mib") == 0)
            mib[3] = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    }
    QCoreApplication app(argc, argv);
    std::srand(unsigned(::getpid()));
    QTemporaryDir dir;
    QString sources[4];
    QByteArray hashes[4];
    for (int g = 0; g < 4; ++g) {
        sources[g] = dir.filePath(QStringLiteral("source-%1.bin").arg(g));
        if (!makeSource(sources[g], mib[g] * 1024 * 1024))
            return 1;
        hashes[g] = hashOf(sources[g]);
    }
    const QString receiverFolder = dir.filePath("receiver");
    const QString senderFolder = dir.filePath("sender");
    QDir().mkpath(receiverFolder);
    QDir().mkpath(senderFolder);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    std::vector<Kind> kinds = {
        {"ours, streamed", 0, false, true, true, true, {}, {}},
        {"raw stream", 0, false, false, false, false, "raw-stream-sender", "raw-stream-receiver"},
        {"ours to a letter-following peer", 1, false, false, true, false, {}, "spec-receiver"},
        {"a letter-following peer to ours", 1, false, true, false, false, "spec-sender", {}},
        {"raw stop-and-wait", 1, false, false, false, false, "raw-sender", "raw-receiver"},
        {"ours, streamed, relayed", 2, true, true, true, true, {}, {}},
        {"raw stream, relayed", 2, true, false, false, false, "raw-stream-sender", "raw-stream-receiver"},
        {"ours stop-and-wait, relayed", 3, true, false, true, false, {}, "spec-receiver"},
    };
    std::printf(
        "loopback: %lld MiB streamed, %lld MiB stop-and-wait; through the relay (%d us each way, %.1f "
        "MB/s): %lld MiB streamed, %lld MiB stop-and-wait; %d runs of each\n",
        mib[0], mib[1], kRelayHoldUs, kRelayBytesPerSecond / 1e6, mib[2], mib[3], runs);
    for (int run = 0; run < runs; ++run) {
        for (int group = 0; group < 4; ++group) {
            std::vector<Kind*> members;
            for (Kind& k : kinds)
                if (k.group == group || (group == 2 && k.group == 3))
                    members.push_back(&k);
            if (group == 3)
                continue; // run with group 2, so that streamed and stop-and-wait alternate through the relay
            for (size_t turn = 0; turn < members.size(); ++turn) {
                Kind& k = *members[(size_t(run) + turn) % members.size()];
                const long long size = mib[k.group] * 1024 * 1024;
                const QString source = sources[k.group];
                const QString base = QString::number(
                    test::freeBasePort({QString::fromLatin1(kSender), QString::fromLatin1(kReceiver)}));
                const QString filePort = QString::number(base.toInt() + 1);
                const QString target = QString::fromLatin1(k.relayed ? kRelay : kReceiver);
                const QString received = k.terminalReceives
                                             ? receiverFolder + "/Incoming/" + QFileInfo(source).fileName()
                                             : dir.filePath("received.bin");
                QStringList receiverArgs, senderArgs, relayArgs;
                if (k.terminalReceives)
                    receiverArgs = {"--role", "receiver", base, receiverFolder};
                else if (k.receiver == "spec-receiver")
                    receiverArgs = {"--role", k.receiver, base, received, QString::number(size)};
                else
                    receiverArgs = {"--role", k.receiver, filePort, received, QString::number(size)};
                if (k.terminalSends)
                    senderArgs = {"--role", "sender", base, senderFolder, source, target};
                else if (k.sender == "spec-sender")
                    senderArgs = {"--role", k.sender, target, base, source, QString::number(size)};
                else
                    senderArgs = {"--role", k.sender, target, filePort, source, QString::number(size)};
                if (k.relayed) {
                    // A terminal's session goes through it whole; a raw pair only uses the file port.
                    const bool whole = k.terminalSends || k.terminalReceives || k.receiver == "spec-receiver";
                    relayArgs = {"--role", "relay", whole ? base : filePort, whole ? "4" : "1"};
                }
                const Result r = runPair(receiverArgs, senderArgs, relayArgs);
                const bool modeRight = !k.terminalSends || r.streamed == k.expectStreamed;
                const bool same = r.ok && modeRight && hashOf(received) == hashes[k.group];
                k.exact = k.exact && same;
                QFile::remove(received);
                const double rate = same ? megabytesPerSecond(size, r.seconds) : 0;
                k.rates.push_back(rate);
                std::printf("  run %d %-34s %8.1f MB/s in %6.2f s%s", run + 1, k.name, rate, r.seconds,
                            same        ? ""
                            : modeRight ? " (FAILED or not byte-exact)"
                                        : " (WRONG MODE)");
                // A stream that fills the capped link leaves every read waiting for the cap: no hold of its
                // own to measure.
                if (k.relayed && r.holdUs > 0) {
                    k.holdsUs.push_back(r.holdUs);
                    k.holdMostUs = std::max(k.holdMostUs, r.holdMostUs);
                    std::printf("; relay hold %.0f us (most %.0f)", r.holdUs, r.holdMostUs);
                }
                if (k.terminalReceives) {
                    k.growthReceiverKiB = std::max(k.growthReceiverKiB, r.maxKiB - r.startKiB);
                    k.waitReceiverMs = std::max(k.waitReceiverMs, r.longestWaitMs);
                    std::printf("; receiver %ld -> %ld KiB, longest wait %ld ms", r.startKiB, r.maxKiB,
                                r.longestWaitMs);
                }
                if (k.terminalSends) {
                    k.growthSenderKiB = std::max(k.growthSenderKiB, r.senderMaxKiB - r.senderStartKiB);
                    k.waitSenderMs = std::max(k.waitSenderMs, r.senderLongestWaitMs);
                    std::printf("; sender %ld -> %ld KiB, longest wait %ld ms", r.senderStartKiB,
                                r.senderMaxKiB, r.senderLongestWaitMs);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
    }
    std::printf("\nmedians of %d runs:\n", runs);
    for (const Kind& k : kinds) {
        std::printf("  %-34s %8.1f MB/s", k.name, median(k.rates));
        if (!k.holdsUs.empty())
            std::printf("  (relay hold: median %.0f us, most %.0f us)", median(k.holdsUs), k.holdMostUs);
        std::printf("\n");
    }
    const auto ratio = [&](int a, int b) {
        const double reference = median(kinds[b].rates);
        return reference > 0 ? median(kinds[a].rates) / reference : 0;
    };
    std::printf("\nloopback, ours streamed / raw stream:                   %.2f (target at least 0.8)\n",
                ratio(0, 1));
    std::printf("loopback, ours sending stop-and-wait / raw stop-and-wait:  %.2f (target at least 0.9)\n",
                ratio(2, 4));
    std::printf("loopback, ours receiving stop-and-wait / raw stop-and-wait: %.2f (target at least 0.9)\n",
                ratio(3, 4));
    std::printf("relayed, ours streamed / raw stream:                      %.2f (target at least 0.9)\n",
                ratio(5, 6));
    std::printf("relayed, ours streamed / ours stop-and-wait:              %.1f\n", ratio(5, 7));
    long growthReceiver = 0, growthSender = 0, waitReceiver = 0, waitSender = 0;
    bool exact = true;
    for (const Kind& k : kinds) {
        growthReceiver = std::max(growthReceiver, k.growthReceiverKiB);
        growthSender = std::max(growthSender, k.growthSenderKiB);
        waitReceiver = std::max(waitReceiver, k.waitReceiverMs);
        waitSender = std::max(waitSender, k.waitSenderMs);
        exact = exact && k.exact;
    }
    std::printf(
        "resident memory growth of a terminal through a transfer, worst run: receiver %.1f MB, sender "
        "%.1f MB (target within 5 MB)\n",
        double(growthReceiver) / 1024, double(growthSender) / 1024);
    std::printf(
        "longest wait of a terminal's window for a turn of its event loop, worst run: receiver %ld ms, "
        "sender %ld ms\n",
        waitReceiver, waitSender);
    std::printf("received files byte-exact, each in the expected mode: %s\n", exact ? "yes" : "NO");
    return exact ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--role") == 0) {
        const std::string role = argv[2];
        if (role == "raw-receiver" && argc == 6)
            return rawReceiver(std::atoi(argv[3]), argv[4], std::atoll(argv[5]));
        if (role == "raw-sender" && argc == 7)
            return rawSender(argv[3], std::atoi(argv[4]), argv[5], std::atoll(argv[6]));
        if (role == "raw-stream-receiver" && argc == 6)
            return rawStreamReceiver(std::atoi(argv[3]), argv[4], std::atoll(argv[5]));
        if (role == "raw-stream-sender" && argc == 7)
            return rawStreamSender(argv[3], std::atoi(argv[4]), argv[5], std::atoll(argv[6]));
        if (role == "spec-receiver" && argc == 6)
            return specReceiver(std::atoi(argv[3]), argv[4], std::atoll(argv[5]));
        if (role == "spec-sender" && argc == 7)
            return specSender(argv[3], std::atoi(argv[4]), argv[5], std::atoll(argv[6]));
        if (role == "relay" && argc == 5)
            return relay(std::atoi(argv[3]), std::atoi(argv[4]));
        QApplication app(argc, argv);
        if (role == "receiver" && argc == 5)
            return terminalRole(false, std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]), {}, {});
        if (role == "sender" && argc == 7)
            return terminalRole(true, std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]),
                                QString::fromLocal8Bit(argv[5]), QString::fromLocal8Bit(argv[6]));
        return 2;
    }
    return conduct(argc, argv);
}
