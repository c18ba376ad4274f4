// The echo canceller: each test microphone also hears its own side's output, 50 ms later and 6 dB down, as
// a room gives a loudspeaker's sound back to the microphone. After three seconds the peer's own voice, come
// back through the room, must be at least 20 dB below the voice it hears from the other side; without the
// canceller it is not, which shows that the canceller is what removes it.
#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"
#include "tests/support/SoundCard.h"
#include "voice/GstVoice.h"
#include "voice/VoiceSession.h"

#include <QtTest>

#include <cmath>

using namespace tellux;
using namespace tellux::test;

namespace {

constexpr double kPitchA = 440;
constexpr double kPitchB = 1000;

std::unique_ptr<VoiceFacility> voiceInRoom(double hz, bool canceller, SoundCard** card) {
    auto made = std::make_unique<SoundCard>(SoundCard::Settings{hz, 0.25, 50, 0.5});
    *card = made.get();
    VoiceOptions options;
    options.echoCancel = canceller;
    return std::make_unique<GstVoice>(std::move(made), options);
}

double decibels(double ratio) {
    return 20 * std::log10(std::max(ratio, 1e-9));
}

} // namespace

class TestVoiceEcho : public QObject {
    Q_OBJECT

private slots:
    void cancellerRemovesTheRoomsEcho_data() {
        QTest::addColumn<bool>("canceller");
        QTest::newRow("canceller on") << true;
        QTest::newRow("canceller off") << false;
    }
    void cancellerRemovesTheRoomsEcho() {
        QFETCH(bool, canceller);
        SoundCard* cardA = nullptr;
        SoundCard* cardB = nullptr;
        TwoTerminals t(voiceInRoom(kPitchA, canceller, &cardA), voiceInRoom(kPitchB, canceller, &cardB));
        t.a.terminal->form1().toggleMicrophone();
        t.b.terminal->form1().toggleMicrophone();
        QVERIFY(t.call());
        QTRY_VERIFY_WITH_TIMEOUT(
            t.a.terminal->form2().voice().connected() && t.b.terminal->form2().voice().connected(), 20000);
        // Three seconds of sound played on both sides.
        const qint64 a = cardA->playedCount();
        const qint64 b = cardB->playedCount();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return cardA->playedCount() > a + 3 * SoundCard::kRate &&
                       cardB->playedCount() > b + 3 * SoundCard::kRate;
            },
            30000));
        // At B, A's voice is 440 Hz and B's own voice, back through A's room, 1000 Hz; at A the other way.
        const double echoAtB =
            decibels(cardB->recentAmplitude(kPitchB, 500) / cardB->recentAmplitude(kPitchA, 500));
        const double echoAtA =
            decibels(cardA->recentAmplitude(kPitchA, 500) / cardA->recentAmplitude(kPitchB, 500));
        const QString figures =
            QStringLiteral("own voice back at A %1 dB, at B %2 dB").arg(echoAtA).arg(echoAtB);
        qInfo().noquote() << figures;
        QVERIFY(cardA->recentAmplitude(kPitchB, 500) > 0.02 && cardB->recentAmplitude(kPitchA, 500) > 0.02);
        if (canceller) {
            QVERIFY2(echoAtA <= -20 && echoAtB <= -20, qPrintable(figures));
        } else {
            QVERIFY2(echoAtA > -20 && echoAtB > -20, qPrintable(figures));
        }
    }
};

QTEST_MAIN(TestVoiceEcho)
#include "tst_voiceecho.moc"
