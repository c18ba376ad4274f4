// Voice between two terminals in one process on GStreamer, with test sound cards whose microphones play
// tones of different pitches: each side hears the other's, the microphone control silences its side, and
// the session's end stops both pipelines and frees the port. Also two calls wired to each other directly
// through a path that loses packets: each lost packet is played whole from the copy in the next.
#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"
#include "tests/support/SoundCard.h"
#include "voice/GstVoice.h"
#include "voice/VoiceSession.h"

#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <chrono>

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

std::unique_ptr<VoiceFacility> voiceWithTone(double hz, SoundCard** card) {
    auto made = std::make_unique<SoundCard>(SoundCard::Settings{hz});
    *card = made.get();
    return std::make_unique<GstVoice>(std::move(made));
}

VoiceSession& voice(TestTerminal& t) {
    return t.terminal->form2().voice();
}

// Two terminals in a call, A's microphone at 440 Hz and B's at 1000 Hz, both talking.
struct Call {
    Call() : t(voiceWithTone(kPitchA, &cardA), voiceWithTone(kPitchB, &cardB)) {}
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
        Call c;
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
        Call c;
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
        voice(c.t.a).setMuted(false);
        QTRY_VERIFY_WITH_TIMEOUT(c.cardB->recentAmplitude(kPitchA, 100) > before / 2, 10000);
    }

    void sessionEndStopsBothAndFreesThePort() {
        Call c;
        QVERIFY(c.talking());
        QCOMPARE(c.cardA->devicesAlive(), 2);
        QCOMPARE(c.cardB->devicesAlive(), 2);
        c.t.a.terminal->form1().Button_Click(1);
        QTRY_VERIFY_WITH_TIMEOUT(!voice(c.t.b).active(), 10000);
        for (TestTerminal* side : {&c.t.a, &c.t.b}) {
            QVERIFY(!voice(*side).calling());
            QVERIFY(
                side->terminal->form1().ChatScreen->toPlainText().contains(QStringLiteral("Voice ended\n")));
        }
        // Both pipelines are gone with their devices, and the port is free on both addresses.
        QCOMPARE(c.cardA->devicesAlive(), 0);
        QCOMPARE(c.cardB->devicesAlive(), 0);
        for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
            QUdpSocket socket;
            QVERIFY(socket.bind(QHostAddress(QString::fromLatin1(address)), c.t.base + 4,
                                QAbstractSocket::DontShareAddress));
        }
    }

    // Every tenth packet from A to B is lost, never two in a row: B's jitter buffer gives up on none, since
    // each comes whole in the packet after it, and B hears A's pitch throughout.
    void aLostPacketIsWholeFromTheNext() {
        GstVoice a(std::make_unique<SoundCard>(SoundCard::Settings{kPitchA}));
        auto* cardB = new SoundCard(SoundCard::Settings{});
        GstVoice b{std::unique_ptr<SoundCard>(cardB)};
        std::atomic<VoiceCall*> toB{nullptr};
        std::atomic<int> sent{0}, dropped{0};
        QString failure;
        const std::unique_ptr<VoiceCall> callB = b.start([](QByteArray) {}, &failure);
        QVERIFY2(callB, qPrintable(failure));
        toB = callB.get();
        const std::unique_ptr<VoiceCall> callA = a.start(
            [&](QByteArray packet) {
                if (++sent % 10 == 5)
                    ++dropped;
                else if (VoiceCall* call = toB)
                    call->receive(packet);
            },
            &failure);
        QVERIFY2(callA, qPrintable(failure));
        const auto statistics = [&] { return *voiceStatistics(*callB); };
        QVERIFY(QTest::qWaitFor([&] { return statistics().resent >= 15; }, 30000));
        // The last one dropped may still wait for the packet after it.
        const int droppedBefore = dropped;
        const VoiceStatistics s = statistics();
        toB = nullptr;
        QVERIFY2(s.resent + 1 >= quint64(droppedBefore),
                 qPrintable(QStringLiteral("%1 of %2 dropped").arg(s.resent).arg(droppedBefore)));
        QCOMPARE(s.lost, 0u);
        QCOMPARE(s.concealedMs, 0.0);
        QVERIFY(cardB->recentAmplitude(kPitchA, 1000) > 0.05);
    }
};

QTEST_MAIN(TestVoice)
#include "tst_voice.moc"
