// Voice between two terminals in one process on GStreamer, with test sound cards whose microphones play
// tones of different pitches: each side hears the other's, the microphone control silences its side but
// keeps the stream alive, a side without a microphone or an output does the half it can, and the session's
// end stops both pipelines and frees the port, also while a sound output is stalled. Also calls wired to
// each other directly: through a path that loses packets, each lost packet is played whole from the copy in
// the next; and garbage beside the stream never holds up the thread that hands packets over.
#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"
#include "tests/support/SoundCard.h"
#include "voice/GstVoice.h"
#include "voice/VoicePort.h"
#include "voice/VoiceSession.h"

#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tellux;
using namespace tellux::test;

namespace {

constexpr double kPitchA = 440;
constexpr double kPitchB = 1000;

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<VoiceFacility> voiceWithTone(double hz, SoundCard** card, bool microphone = true,
                                             bool output = true) {
    SoundCard::Settings settings{hz};
    settings.microphone = microphone;
    settings.output = output;
    auto made = std::make_unique<SoundCard>(settings);
    *card = made.get();
    return std::make_unique<GstVoice>(std::move(made));
}

const VoiceAbility kBoth{true, true, {}};

VoiceSession& voice(TestTerminal& t) {
    return t.terminal->form2().voice();
}

// Two terminals in a call, A's microphone at 440 Hz and B's at 1000 Hz, both talking.
struct Conversation {
    Conversation() : t(voiceWithTone(kPitchA, &cardA), voiceWithTone(kPitchB, &cardB)) {}
    bool talking() {
        // Both microphones open (they start off at a first run).
        t.a.terminal->form1().toggleMicrophone();
        t.b.terminal->form1().toggleMicrophone();
        if (!t.call())
            return false;
        if (!QTest::qWaitFor([&] { return voice(t.a).connected() && voice(t.b).connected(); }, 20000))
            return false;
        // A second of each side's sound has played at the other.
        const qint64 a = cardA->playedCount();
        const qint64 b = cardB->playedCount();
        return QTest::qWaitFor(
            [&] {
                return cardA->playedCount() > a + SoundCard::kRate &&
                       cardB->playedCount() > b + SoundCard::kRate;
            },
            20000);
    }

    SoundCard* cardA = nullptr;
    SoundCard* cardB = nullptr;
    TwoTerminals t;
};

} // namespace

class TestVoice : public QObject {
    Q_OBJECT

private slots:
    void eachSideHearsTheOther() {
        Conversation c;
        QVERIFY(c.talking());
        const double heardAtA = c.cardA->recentAmplitude(kPitchB, 500);
        const double heardAtB = c.cardB->recentAmplitude(kPitchA, 500);
        QVERIFY2(heardAtA > 0.05 && heardAtB > 0.05,
                 qPrintable(QStringLiteral("%1 %2").arg(heardAtA).arg(heardAtB)));
        // Nobody hears their own voice back: no echo path here.
        QVERIFY(c.cardA->recentAmplitude(kPitchA, 500) < heardAtA / 10);
        QVERIFY(c.cardB->recentAmplitude(kPitchB, 500) < heardAtB / 10);
        // The indicators move with the sound.
        QVERIFY(voice(c.t.a).call()->sentLevel() > 0.05f);
        QTRY_VERIFY(voice(c.t.a).call()->playedLevel() > 0.05f);
    }

    // Muting A silences A at B within 200 ms of sound played, and unmuting brings it back.
    void muteSilencesWithin200ms() {
        Conversation c;
        QVERIFY(c.talking());
        const double before = c.cardB->recentAmplitude(kPitchA, 200);
        const qint64 muted = steadyNs();
        voice(c.t.a).setMuted(true);
        const qint64 played = c.cardB->playedCount();
        QVERIFY(QTest::qWaitFor([&] { return c.cardB->playedCount() > played + SoundCard::kRate; }, 20000));
        const SoundCard::Played p = c.cardB->played();
        // The first 20 ms window after which A's pitch stays below a tenth of what it was.
        constexpr int kWindow = SoundCard::kRate / 50;
        qint64 silentFrom = -1;
        for (const auto& [when, first] : p.buffers) {
            if (when < muted || first < p.firstIndex)
                continue;
            bool silentAfter = true;
            for (qint64 i = first - p.firstIndex; i + kWindow <= qint64(p.samples.size()); i += kWindow)
                silentAfter =
                    silentAfter && toneAmplitude(&p.samples[std::size_t(i)], kWindow, kPitchA) < before / 10;
            if (silentAfter) {
                silentFrom = when;
                break;
            }
        }
        QVERIFY2(silentFrom >= 0, "A was never silent at B");
        const double ms = double(silentFrom - muted) / 1e6;
        QVERIFY2(ms <= 200, qPrintable(QStringLiteral("silent after %1 ms").arg(ms)));
        // B still hears nothing of A, but A still hears B.
        QVERIFY(c.cardA->recentAmplitude(kPitchB, 200) > 0.05);
        // The muted side's stream goes on: B's clock passes the time an interruption takes, with A's packets
        // coming all the while, and B still has A's voice.
        for (qint64 waited = 0; waited < 2 * VoiceSession::kSilenceMs; waited += VoiceSession::kWatchMs) {
            const quint64 media = voice(c.t.b).port().counts().media;
            c.t.b.clock->advance(VoiceSession::kWatchMs);
            QTRY_VERIFY(voice(c.t.b).port().counts().media > media);
        }
        QVERIFY(voice(c.t.b).connected());
        QVERIFY(!c.t.b.terminal->form1().ChatScreen->toPlainText().contains(VoiceSession::interruptedLine()));
        voice(c.t.a).setMuted(false);
        QTRY_VERIFY_WITH_TIMEOUT(c.cardB->recentAmplitude(kPitchA, 100) > before / 2, 10000);
    }

    void sessionEndStopsBothAndFreesThePort() {
        Conversation c;
        QVERIFY(c.talking());
        QCOMPARE(c.cardA->devicesAlive(), 2);
        QCOMPARE(c.cardB->devicesAlive(), 2);
        c.t.a.terminal->form1().press(Command::Disconnect);
        QTRY_VERIFY_WITH_TIMEOUT(!voice(c.t.b).active(), 10000);
        for (TestTerminal* side : {&c.t.a, &c.t.b}) {
            QVERIFY(!voice(*side).calling());
            QVERIFY(
                side->terminal->form1().ChatScreen->toPlainText().contains(QStringLiteral("Voice ended\n")));
        }
        // Both pipelines go with their devices, and the port is free on both addresses.
        QTRY_COMPARE(c.cardA->devicesAlive(), 0);
        QTRY_COMPARE(c.cardB->devicesAlive(), 0);
        for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
            QUdpSocket socket;
            QVERIFY(socket.bind(QHostAddress(QString::fromLatin1(address)), c.t.base + 4,
                                QAbstractSocket::DontShareAddress));
        }
    }

    // Every tenth packet from A to B is lost, never two in a row: B's jitter buffer gives up on none, since
    // each comes whole in the packet after it, and B hears A's pitch throughout. A copy is placed by its
    // timestamp among those of the packets before and after it, so only a packet in a stretch of evenly
    // stamped ones is lost: a microphone held up on a busy machine starts afresh, and its timestamps jump.
    // What is judged is what B made of the run once it has taken all of it, not how soon: B's jitter buffer
    // waits long enough that a busy machine's delays in handing packets over are not taken for losses.
    void aLostPacketIsWholeFromTheNext() {
        constexpr int kLost = 20;
        constexpr int kEvenBefore = 16; // what the unwrapping remembers
        GstVoice a(std::make_unique<SoundCard>(SoundCard::Settings{kPitchA}));
        auto* cardB = new SoundCard(SoundCard::Settings{});
        VoiceOptions patient;
        patient.jitterMs = 1000;
        GstVoice b{std::unique_ptr<SoundCard>(cardB), patient};
        std::atomic<VoiceCall*> toB{nullptr};
        std::atomic<int> handed{0}, dropped{0}, refused{0};
        std::atomic<bool> done{false};
        QString failure;
        const std::unique_ptr<VoiceCall> callB = b.start(
            kBoth, [](QByteArray) {}, &failure);
        QVERIFY2(callB, qPrintable(failure));
        toB = callB.get();
        // Each packet is decided on when the one after it comes, on A's encoding thread alone.
        QByteArray held;
        quint32 step = 0;
        int evenSteps = 0; // the steps of the same size up to the held packet
        const auto stamp = [](const QByteArray& packet) {
            return qFromBigEndian<quint32>(packet.constData() + 4);
        };
        const std::unique_ptr<VoiceCall> callA = a.start(
            kBoth,
            [&](QByteArray packet) {
                VoiceCall* call = toB;
                if (!call || done)
                    return;
                if (!held.isEmpty()) {
                    const quint32 next = stamp(packet) - stamp(held);
                    const int number = handed + dropped;
                    if (number % 10 == 5 && evenSteps >= kEvenBefore && next == step && dropped < kLost) {
                        ++dropped;
                    } else if (call->receive(held)) {
                        ++handed;
                        done = dropped == kLost;
                    } else if (number > 0) { // the run starts with the first packet B takes once it plays
                        ++refused;
                    }
                    evenSteps = next == step ? evenSteps + 1 : 1;
                    step = next;
                }
                held = packet;
            },
            &failure);
        QVERIFY2(callA, qPrintable(failure));
        const auto statistics = [&] { return *voiceStatistics(*callB); };
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        QCOMPARE(refused.load(), 0);
        // All of the run is through B's jitter buffer.
        const quint64 run = quint64(handed + dropped);
        QTRY_VERIFY_WITH_TIMEOUT(statistics().pushed + statistics().lost >= run, 60000);
        const VoiceStatistics s = statistics();
        toB = nullptr;
        QCOMPARE(s.resent, quint64(kLost));
        QCOMPARE(s.lost, 0u);
        QCOMPARE(s.late, 0u);
        QCOMPARE(s.concealedMs, 0.0);
        QVERIFY(cardB->recentAmplitude(kPitchA, 1000) > 0.05);
    }

    // The session ends at once while B's sound output is stalled (as in a sound server that stopped
    // answering), and the program's end does not wait for it for ever either; the stalled pipeline is let
    // go once the output returns.
    void endingWhileTheOutputIsStalled_data() {
        QTest::addColumn<bool>("quit");
        QTest::newRow("the call ends") << false;
        QTest::newRow("the program ends") << true;
    }
    void endingWhileTheOutputIsStalled() {
        QFETCH(bool, quit);
        SoundCard* cardB = nullptr;
        {
            Conversation c;
            QVERIFY(c.talking());
            cardB = c.cardB;
            cardB->stallOutput();
            QTRY_VERIFY(cardB->outputStalled());
            Form1& b = c.t.b.terminal->form1();
            if (quit) {
                b.close();
                QVERIFY(!voice(c.t.b).active());
            } else {
                b.press(Command::Disconnect);
                QVERIFY(b.ChatScreen->toPlainText().contains(QStringLiteral("Disconnected!\nVoice ended\n")));
                QVERIFY(!voice(c.t.b).active());
                QUdpSocket socket;
                QVERIFY(socket.bind(QHostAddress(QStringLiteral("127.0.0.2")), c.t.base + 4,
                                    QAbstractSocket::DontShareAddress));
            }
            QVERIFY(cardB->outputStalled());
            if (!quit) {
                cardB->releaseOutput();
                QTRY_COMPARE(cardB->devicesAlive(), 0);
            }
            // Going out of scope ends both terminals and their voice; B's, still stalled when the program
            // ends, leaves its sound card to the end of the process.
        }
        if (quit) {
            QVERIFY(cardB->outputStalled());
            cardB->releaseOutput();
            QTRY_COMPARE(cardB->devicesAlive(), 0);
        }
    }

    // A side without a microphone only listens, one without an output only talks.
    void oneWay_data() {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("output");
        QTest::newRow("A has no microphone") << false << true;
        QTest::newRow("A has no output") << true << false;
    }
    void oneWay() {
        QFETCH(bool, microphone);
        QFETCH(bool, output);
        SoundCard* cardA = nullptr;
        SoundCard* cardB = nullptr;
        TwoTerminals t(voiceWithTone(kPitchA, &cardA, microphone, output), voiceWithTone(kPitchB, &cardB));
        t.a.terminal->form1().toggleMicrophone();
        t.b.terminal->form1().toggleMicrophone();
        QVERIFY(t.call());
        // Only the side whose peer has a microphone hears.
        TestTerminal& hearing = microphone ? t.b : t.a;
        SoundCard* hears = microphone ? cardB : cardA;
        const double pitch = microphone ? kPitchA : kPitchB;
        QTRY_VERIFY_WITH_TIMEOUT(voice(hearing).connected(), 20000);
        const qint64 played = hears->playedCount();
        QTRY_VERIFY_WITH_TIMEOUT(hears->playedCount() > played + SoundCard::kRate, 20000);
        QVERIFY(hears->recentAmplitude(pitch, 500) > 0.05);
        QCOMPARE(cardA->devicesAlive(), 1);
        QCOMPARE(cardB->devicesAlive(), 2);
        QVERIFY(!voice(microphone ? t.a : t.b).connected());
    }

    // Random RTP headers beside a real stream, handed to a call from a thread of their own while its output
    // is stalled: every hand-over returns, and the call still ends without waiting.
    void handOverNeverWaits() {
        GstVoice a(std::make_unique<SoundCard>(SoundCard::Settings{kPitchA}));
        auto* cardB = new SoundCard(SoundCard::Settings{});
        GstVoice b{std::unique_ptr<SoundCard>(cardB)};
        QString failure;
        std::unique_ptr<VoiceCall> callB = b.start(
            kBoth, [](QByteArray) {}, &failure);
        QVERIFY2(callB, qPrintable(failure));
        VoiceCall* toB = callB.get();
        std::unique_ptr<VoiceCall> callA = a.start(
            kBoth, [toB](QByteArray packet) { toB->receive(packet); }, &failure);
        QVERIFY2(callA, qPrintable(failure));
        QTRY_VERIFY_WITH_TIMEOUT(cardB->recentAmplitude(kPitchA, 200) > 0.05, 20000);
        cardB->stallOutput();
        QTRY_VERIFY(cardB->outputStalled());
        constexpr int kPackets = 4000;
        std::atomic<int> handed{0}, dropped{0};
        std::thread port([&] {
            QRandomGenerator random(11);
            for (int i = 0; i < kPackets; ++i) {
                QByteArray header(12, Qt::Uninitialized);
                for (char& byte : header)
                    byte = char(random.bounded(256));
                header[0] = char(0x80);
                if (!toB->receive(header))
                    ++dropped;
                ++handed;
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(handed.load(), kPackets, 60000);
        port.join();
        qInfo() << dropped.load() << "of" << kPackets << "dropped while the output was stalled";
        // A's sound stops going to B before B ends.
        callA.reset();
        callB.reset();
        QVERIFY(cardB->outputStalled());
        cardB->releaseOutput();
        QTRY_COMPARE(cardB->devicesAlive(), 0);
    }
};

QTEST_MAIN(TestVoice)
#include "tst_voice.moc"
