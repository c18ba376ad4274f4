// The echo canceller: each test microphone also hears its own side's output, 50 ms later and 6 dB down, as
// a room gives a loudspeaker's sound back to the microphone. After three seconds the peer's own voice, come
// back through the room, must be at least 20 dB below the voice it hears from the other side; without the
// canceller it is not, which shows that the canceller is what removes it. The noise suppressor and the gain
// control are off in both: they take a steady tone for hum and would lower the echo's tone by 5 to 15 dB
// whether the canceller works or not.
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
    options.noiseSuppression = false;
    options.gainControl = false;
    return std::make_unique<GstVoice>(std::move(made), options);
}

double decibels(double ratio) {
    return 20 * std::log10(std::max(ratio, 1e-9));
}

constexpr int kPart = SoundCard::kRate / 2;

// How far below the other side's voice (other Hz) the own voice (own Hz) came back in the last two seconds
// that card played: the median of four half seconds, since what is left of a cancelled echo flickers.
// Also the other voice's lowest amplitude in them.
std::pair<double, double> ownVoiceBack(const SoundCard& card, double own, double other) {
    const SoundCard::Played played = card.played();
    std::vector<double> ratios;
    double otherLeast = 1;
    for (qsizetype end = qsizetype(played.samples.size()), k = 0; k < 4 && end >= kPart; ++k, end -= kPart) {
        const qint16* part = played.samples.data() + end - kPart;
        const double otherAmplitude = toneAmplitude(part, kPart, other);
        otherLeast = std::min(otherLeast, otherAmplitude);
        ratios.push_back(decibels(toneAmplitude(part, kPart, own) / otherAmplitude));
    }
    std::sort(ratios.begin(), ratios.end());
    return {ratios.empty() ? 0 : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2, otherLeast};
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
        // Three seconds of sound played on both sides for the canceller to settle, then two to measure.
        const qint64 a = cardA->playedCount();
        const qint64 b = cardB->playedCount();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return cardA->playedCount() > a + 5 * SoundCard::kRate &&
                       cardB->playedCount() > b + 5 * SoundCard::kRate;
            },
            60000));
        // At B, A's voice is 440 Hz and B's own voice, back through A's room, 1000 Hz; at A the other way.
        const auto [echoAtA, voiceAtA] = ownVoiceBack(*cardA, kPitchA, kPitchB);
        const auto [echoAtB, voiceAtB] = ownVoiceBack(*cardB, kPitchB, kPitchA);
        const QString figures =
            QStringLiteral("own voice back at A %1 dB, at B %2 dB").arg(echoAtA).arg(echoAtB);
        qInfo().noquote() << figures;
        QVERIFY(voiceAtA > 0.02 && voiceAtB > 0.02);
        if (canceller) {
            QVERIFY2(echoAtA <= -20 && echoAtB <= -20, qPrintable(figures));
        } else {
            QVERIFY2(echoAtA > -20 && echoAtB > -20, qPrintable(figures));
        }
    }
};

QTEST_MAIN(TestVoiceEcho)
#include "tst_voiceecho.moc"
