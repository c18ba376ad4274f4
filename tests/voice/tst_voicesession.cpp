// The voice session's rules, on a fake port and a fake clock: hellos and answers and their rate, where sound
// goes, when the devices open, what each side lacks, and every line the chat display gets.
#include "tests/support/FakeClock.h"
#include "tests/support/FakeVoice.h"
#include "tests/support/FakeVoicePort.h"
#include "voice/VoiceSession.h"

#include <QtTest>

using namespace tellux;
using namespace tellux::test;
namespace wire = tellux::voicewire;

namespace {

// Peer address handed to every session.begin call; no row sends to or checks it directly, so any
// fixed address works.
const QString kPeer = QStringLiteral("127.0.0.2");
// Base port passed to begin; the rows expect hellos and the lines to name port 2004, not this
// value itself.
constexpr qint64 kBase = 2000;

// Turns each device use recorded by FakeVoice into one word, joined by commas: both flags give
// "mic+out", a microphone without output gives "mic", anything else "out". An empty list gives an
// empty string, which is why outcomes with no opened devices read " |  | 0".
QString uses(const QList<VoiceAbility>& list) {
    QStringList words;
    for (const VoiceAbility& use : list)
        words << (use.microphone && use.output ? QStringLiteral("mic+out")
                  : use.microphone             ? QStringLiteral("mic")
                                               : QStringLiteral("out"));
    return words.join(u',');
}

} // namespace

// Data-driven test: rules_data lists the scenarios as rows, and rules replays each row's script
// against one fresh session and compares what was sent, what was written and the outcome line.
class TestVoiceSession : public QObject {
    Q_OBJECT

private slots:
    // setup: words for the facility and the port ("no-mic", "no-out", "missing=REASON", "start-fails=REASON",
    // "port-fails=REASON", "muted", "video": this side offers H.264). script: "begin", "at MS" (the clock
    // moves on to MS), "hello TOKEN PORT", "answer TOKEN PORT", "status TOKEN FLAGS PORT", "offer TOKEN
    // CODECS PORT", "video-answer TOKEN CODECS PORT", "decoded", "sound FROM TO" (the peer's packets are
    // taken every 100 ms from FROM to TO), "fail microphone|output|both", "end". TOKEN "own1", "own2" is the
    // session's first or second token. sent: what went to the peer, in order. outcome: the ports sound went
    // to, the calls started, and the hellos refused for coming too fast; with "video", whether video over
    // the port was agreed at the end and how often that changed.
    void rules_data() {
        // A word of setup that rules() does not know fails the row, so a misspelt word cannot
        // silently test the default setup.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("sent");
        // lines holds every chat-display line in order; comparing the whole list also proves that
        // no extra line was written.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("outcome");

        // Taken from the session's own builders, so these rows follow any change of wording; rows
        // that spell a line out in full pin its exact text.
        const QString blocked = VoiceSession::blockedLine(2004);
        const QString connected = VoiceSession::connectedLine();

        // The clock jumps to 3000 and then to 20000, and exactly three hellos go out; one line is
        // written, and no port or device is recorded.
        QTest::newRow("a silent peer: three hellos a second apart, then a line honest about both causes")
            << "" << QStringList{"begin", "at 3000", "at 20000"}
            << QStringList{"hello 2004", "hello 2004", "hello 2004"}
            << QStringList{"Voice off: nothing came back on UDP port 2004: the peer has no voice, or the "
                           "port is "
                           "blocked on the way"}
            << " |  | 0";
        // Our answer arrives at 300 ms with token own1, so its port 40000 becomes the sound port;
        // the devices open once, with both microphone and output.
        QTest::newRow("the answer to our hello opens the devices and names where sound goes")
            << ""
            << QStringList{"begin", "at 300", "answer own1 40000", "status own1 3 40000", "at 500", "decoded"}
            << QStringList{"hello 2004"} << QStringList{connected} << "sound 40000 | mic+out | 0";
        // The peer's hello gets an answer, a status and our own hello, but with no answer to our
        // token no sound port is recorded; by 20000 ms only the blocked line is written.
        QTest::newRow("a hello alone never opens the devices, and its sender's sound is said not to arrive")
            << "" << QStringList{"begin", "at 100", "hello 42 7777", "at 20000"}
            << QStringList{"hello 2004", "answer 42 7777", "status 42 3 7777", "hello 2004", "hello 2004"}
            << QStringList{blocked} << " |  | 0";
        // Nothing is decoded by 2000 ms after the answer, so the blocked line comes first; the
        // decode at 2500 then adds connected.
        QTest::newRow("sound that comes late after all: connected")
            << "" << QStringList{"begin", "answer own1 5004", "at 2000", "at 2500", "decoded", "at 3000"}
            << QStringList{"hello 2004"} << QStringList{blocked, connected} << "sound 5004 | mic+out | 0";
        // Decoded at 1900 ms with packets taken until 9000, so only connected is written.
        QTest::newRow("sound decoded in time: no word of a blocked port")
            << "" << QStringList{"begin", "answer own1 5004", "at 1900", "decoded", "sound 1900 9000"}
            << QStringList{"hello 2004"} << QStringList{connected} << "sound 5004 | mic+out | 0";
        // Packets stop after 1000 and the clock reaches 3500 with none taken, so interrupted is
        // written; packets taken from 3500 to 4000 bring connected back by 4500.
        QTest::newRow("the peer's sound stops for two seconds, and comes back")
            << "" << QStringList{"begin",          "answer own1 5004", "at 100",          "decoded",
                                 "sound 100 1000", "at 3500",          "sound 3500 4000", "at 4500"}
            << QStringList{"hello 2004"} << QStringList{connected, VoiceSession::interruptedLine(), connected}
            << "sound 5004 | mic+out | 0";
        // Ten hellos: eight at 100 ms and two at 350. The sent list holds five answers, four at
        // 100 and one at 350, so the other five are refused and the outcome ends in 5.
        QTest::newRow("a flood of hellos: a few answered at once, one more each quarter second")
            << "" << QStringList{"begin",         "at 100",        "hello 42 7777", "hello 42 7777",
                                 "hello 42 7777", "hello 42 7777", "hello 42 7777", "hello 42 7777",
                                 "hello 42 7777", "hello 42 7777", "at 350",        "hello 42 7777",
                                 "hello 42 7777"}
            << QStringList{"hello 2004",     "answer 42 7777",   "status 42 3 7777", "hello 2004",
                           "answer 42 7777", "status 42 3 7777", "answer 42 7777",   "status 42 3 7777",
                           "answer 42 7777", "status 42 3 7777", "answer 42 7777",   "status 42 3 7777"}
            << QStringList{} << " |  | 5";
        // Token 99 is not ours and is ignored; own1 at 5004 sets the port, while the second own1
        // answer and the status naming 6000 leave it at 5004.
        QTest::newRow("only an answer with our token names the port, and only the first of a round")
            << "" << QStringList{"begin",
                                 "answer 99 6000",
                                 "status 99 0 6000",
                                 "answer own1 5004",
                                 "answer own1 6000",
                                 "status own1 3 6000",
                                 "decoded"}
            << QStringList{"hello 2004"} << QStringList{connected} << "sound 5004 | mic+out | 0";
        // Hello 43 starts a new round: it is answered and our second hello goes out; the answer
        // with own2 moves sound to 3004, and the late own1 answer is ignored. The devices open
        // only once.
        QTest::newRow("the peer starts afresh with a new token: a fresh round, whose answer moves the port")
            << "" << QStringList{"begin",        "hello 42 2004", "answer own1 2004", "decoded",
                                 "sound 0 3000", "hello 43 3004", "answer own2 3004", "answer own1 2004"}
            << QStringList{"hello 2004",     "answer 42 2004",   "status 42 3 2004", "hello 2004",
                           "answer 43 3004", "status 43 3 3004", "hello 2004"}
            << QStringList{connected} << "sound 2004,sound 3004 | mic+out | 0";
        // The repeated hello of token 42 gets only an answer and a status, with no third hello of
        // ours; no decode comes, so the line is blocked.
        QTest::newRow("a hello of the same token again is only answered")
            << "" << QStringList{"begin", "hello 42 2004", "answer own1 2004", "at 3000", "hello 42 2004"}
            << QStringList{"hello 2004", "answer 42 2004", "status 42 3 2004",
                           "hello 2004", "answer 42 2004", "status 42 3 2004"}
            << QStringList{blocked} << "sound 2004 | mic+out | 0";
        // Three unanswered hellos by 5000 write the unanswered line; hello 42 then starts a fresh
        // round whose token is own2, and its answer sets the port.
        QTest::newRow("a peer that comes after the hellos gave up is answered and asked afresh")
            << ""
            << QStringList{"begin", "at 3000", "at 5000", "hello 42 2004", "answer own2 2004", "decoded"}
            << QStringList{"hello 2004",     "hello 2004",       "hello 2004",
                           "answer 42 2004", "status 42 3 2004", "hello 2004"}
            << QStringList{VoiceSession::unansweredLine(2004), connected} << "sound 2004 | mic+out | 0";
        // Peer status 2 pairs with a peer lacking a microphone, so no blocked line follows even at
        // 20000 ms.
        QTest::newRow("the peer has no microphone: nothing said of sound that cannot come")
            << "" << QStringList{"begin", "answer own1 5004", "status own1 2 5004", "at 20000"}
            << QStringList{"hello 2004"} << QStringList{"Voice one way: the peer has no microphone"}
            << "sound 5004 | mic+out | 0";
        // Peer status 1 pairs with a peer lacking output; sound from its microphone can still be
        // decoded, so connected follows.
        QTest::newRow("the peer has no output")
            << "" << QStringList{"begin", "answer own1 5004", "status own1 1 5004", "at 500", "decoded"}
            << QStringList{"hello 2004"}
            << QStringList{"Voice one way: the peer has no sound output", connected}
            << "sound 5004 | mic+out | 0";
        // With the video word set, our offer follows our hello, and each side answers the other's
        // offer with codec value 1, so video is agreed and videoChanged fires once.
        QTest::newRow("video: each side answers the other's offer, and video is agreed")
            << "video"
            << QStringList{"begin", "hello 42 5004", "answer own1 5004", "offer 42 1 5004",
                           "video-answer own1 1 5004"}
            << QStringList{"hello 2004", "answer 42 5004",    "status 42 3 5004",
                           "hello 2004", "offer own1 1 5004", "video-answer 42 1 5004"}
            << QStringList{} << "sound 5004 | mic+out | 0 | agreed 1";
        // Our offer is repeated at 1000 and 2000 but not at 3000 or 9000, so three offers in all;
        // ending the call leaves video not agreed and videoChanged never fires.
        QTest::newRow(
            "video: an older copy answers the hello but no offer; the call ends with nothing agreed")
            << "video"
            << QStringList{"begin", "answer own1 5004", "at 1000", "at 2000", "at 3000", "at 9000", "end"}
            << QStringList{"hello 2004", "offer own1 1 5004", "offer own1 1 5004", "offer own1 1 5004"}
            << QStringList{blocked} << "sound 5004 | mic+out | 0 | none 0";
        // No devices, yet video is still agreed; ending the call undoes it, so videoChanged fires
        // twice. The status sent is 0.
        QTest::newRow("video: an agreement ends with the call")
            << "video no-mic no-out" << QStringList{"begin",
                                                    "hello 42 5004",
                                                    "answer own1 5004",
                                                    "offer 42 1 5004",
                                                    "video-answer own1 1 5004",
                                                    "end"}
            << QStringList{"hello 2004", "answer 42 5004",    "status 42 0 5004",
                           "hello 2004", "offer own1 1 5004", "video-answer 42 1 5004"}
            << QStringList{"Voice off: no microphone and no sound output here"}
            << "sound 5004 |  | 0 | none 2";
        // Without the video word the session sends a video answer with codec value 0 and never an
        // offer.
        QTest::newRow("no video here: the peer's offer is declined and none is made")
            << "" << QStringList{"begin", "hello 42 5004", "answer own1 5004", "offer 42 1 5004"}
            << QStringList{"hello 2004", "answer 42 5004", "status 42 3 5004", "hello 2004",
                           "video-answer 42 0 5004"}
            << QStringList{} << "sound 5004 | mic+out | 0";
        // No microphone here and none at the peer: this side's line and then the peer's line; only
        // the output opens, so the uses read "out".
        QTest::newRow("neither side can hear the other")
            << "no-mic" << QStringList{"begin", "answer own1 5004", "status own1 2 5004", "at 20000"}
            << QStringList{"hello 2004"}
            << QStringList{"Voice one way: no microphone here", "Voice off: the peer has no microphone"}
            << "sound 5004 | out | 0";
        // Status 2 tells the peer that only the output is here; the decode still brings connected.
        QTest::newRow("no microphone here: the output alone, and the peer is told")
            << "no-mic" << QStringList{"begin", "hello 42 7777", "answer own1 7777", "decoded"}
            << QStringList{"hello 2004", "answer 42 7777", "status 42 2 7777", "hello 2004"}
            << QStringList{"Voice one way: no microphone here", connected} << "sound 7777 | out | 0";
        // Status 1 tells the peer that only the microphone is here; no blocked line is written
        // even at 20000 ms.
        QTest::newRow("no output here: the microphone alone, and no sound is waited for")
            << "no-out" << QStringList{"begin", "hello 42 7777", "answer own1 7777", "at 20000"}
            << QStringList{"hello 2004", "answer 42 7777", "status 42 1 7777", "hello 2004"}
            << QStringList{"Voice one way: no sound output here"} << "sound 7777 | mic | 0";
        // Status 0 still goes out with the answer, and our hello is sent; the sound port is
        // recorded even though no device opens.
        QTest::newRow("no devices: hellos and the status still tell the peer")
            << "no-mic no-out" << QStringList{"begin", "hello 42 7777", "answer own1 7777", "at 20000"}
            << QStringList{"hello 2004", "answer 42 7777", "status 42 0 7777", "hello 2004"}
            << QStringList{"Voice off: no microphone and no sound output here"} << "sound 7777 |  | 0";
        // The underscores in the setup reason become spaces in the line; without an answer to our
        // token, no sound port is recorded.
        QTest::newRow("voice's GStreamer elements missing")
            << "no-mic no-out missing=GStreamer's_webrtcdsp_is_not_installed"
            << QStringList{"begin", "hello 42 7777"}
            << QStringList{"hello 2004", "answer 42 7777", "status 42 0 7777", "hello 2004"}
            << QStringList{"Voice off: GStreamer's webrtcdsp is not installed"} << " |  | 0";
        // The microphone failure reaches the peer as status 6; the call goes on as output only,
        // recorded as a second use "out".
        QTest::newRow("the microphone fails during the call: the output goes on and the peer is told")
            << "" << QStringList{"begin", "hello 42 5004", "answer own1 5004", "decoded", "fail microphone"}
            << QStringList{"hello 2004", "answer 42 5004", "status 42 3 5004", "hello 2004",
                           "status 42 6 5004"}
            << QStringList{connected, "Voice one way: the microphone failed (gone)"}
            << "sound 5004 | mic+out,out | 0";
        // After the output fails, status 5 and a fresh hello go out; the microphone-only call gets
        // its port from the answer with own2, recorded as a second 5004.
        QTest::newRow("the output fails: the microphone goes on, its new stream taken after a fresh round")
            << ""
            << QStringList{"begin", "hello 42 5004", "answer own1 5004", "fail output", "answer own2 5004"}
            << QStringList{"hello 2004", "answer 42 5004",   "status 42 3 5004",
                           "hello 2004", "status 42 5 5004", "hello 2004"}
            << QStringList{"Voice one way: the sound output failed (gone)"}
            << "sound 5004,sound 5004 | mic+out,mic | 0";
        // Status 4 is sent and a single Voice off line is written; no second use is recorded, and
        // nothing is said about blocked sound.
        QTest::newRow("both devices fail")
            << "" << QStringList{"begin", "hello 42 5004", "answer own1 5004", "fail both", "at 20000"}
            << QStringList{"hello 2004", "answer 42 5004", "status 42 3 5004", "hello 2004",
                           "status 42 4 5004"}
            << QStringList{"Voice off: gone"} << "sound 5004 | mic+out | 0";
        // The failed start sends status 4 and writes its reason; the port is recorded but no
        // device use is.
        QTest::newRow("the devices do not start")
            << "start-fails=busy" << QStringList{"begin", "hello 42 5004", "answer own1 5004", "at 20000"}
            << QStringList{"hello 2004", "answer 42 5004", "status 42 3 5004", "hello 2004",
                           "status 42 4 5004"}
            << QStringList{"Voice off: busy"} << "sound 5004 |  | 0";
        // Packets stop after 1000, but status 6 from the peer at that time means no interrupted
        // line is written by 20000.
        QTest::newRow("the peer's microphone fails during the call: no interruption for sound that stopped")
            << "" << QStringList{"begin",        "answer own1 5004",   "decoded",
                                 "sound 0 1000", "status own1 6 5004", "at 20000"}
            << QStringList{"hello 2004"}
            << QStringList{connected, "Voice one way: the peer's microphone failed"}
            << "sound 5004 | mic+out | 0";
        // After end, the peer's hello gets no reply and no further line is written, however much
        // time passes.
        QTest::newRow("the call ends: nothing is sent or said after Voice ended")
            << "" << QStringList{"begin", "answer own1 5004", "decoded", "end", "hello 42 5004", "at 20000"}
            << QStringList{"hello 2004"} << QStringList{connected, VoiceSession::endedLine()}
            << "sound 5004 | mic+out | 0";
        // The muted line follows connected, not begin.
        QTest::newRow("muted at the start: how to talk, once the peer is heard")
            << "muted" << QStringList{"begin", "answer own1 5004", "decoded"} << QStringList{"hello 2004"}
            << QStringList{connected, VoiceSession::mutedLine()} << "sound 5004 | mic+out | 0";
        // The port cannot open, so nothing at all is sent, and the line names the port and the
        // reason given by the fake.
        QTest::newRow("the voice port is taken")
            << "port-fails=in_use" << QStringList{"begin", "hello 42 5004", "at 20000"} << QStringList{}
            << QStringList{"Voice off: the voice port 2004 cannot be opened (in use)"} << " |  | 0";
    }
    // Runs one row: builds the fakes, applies the setup, replays the script step by step, then
    // checks sent, lines and outcome.
    void rules() {
        QFETCH(QString, setup);
        QFETCH(QStringList, script);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, lines);
        QFETCH(QString, outcome);
        FakeClock clock;
        FakeVoicePort port;
        FakeVoice voice;
        // Collects every line the session writes to the chat display, in order, for comparison
        // with the lines column.
        QStringList written;
        for (const QString& word : setup.split(u' ', Qt::SkipEmptyParts)) {
            // Text after the first '=', with underscores as spaces: "start-fails=busy" gives
            // "busy"; a word without '=' gives an empty string.
            const QString value = word.section(u'=', 1).replace(u'_', u' ');
            if (word == "no-mic")
                voice.microphone = false;
            else if (word == "no-out")
                voice.output = false;
            else if (word.startsWith("missing="))
                voice.reason = value;
            else if (word.startsWith("start-fails="))
                voice.startFailure = value;
            else if (word.startsWith("port-fails="))
                port.openFailure = value;
            else if (word != "muted" && word != "video")
                QFAIL(qPrintable(word));
        }
        // Names our own tokens "own1", "own2" by their order in ownTokens, so the sent strings do
        // not depend on the token values the session picks; any other token prints as a number.
        port.tokenName = [&](quint64 token) {
            const qsizetype own = port.ownTokens.indexOf(token);
            return own >= 0 ? QStringLiteral("own%1").arg(own + 1) : QString::number(token);
        };
        // The session writes its lines through this lambda, so written records them in the order
        // they happen.
        VoiceSession session(&voice, port, clock, [&](const QString& line) { written << line; });
        // Set before begin, so the muted row shows how the line waits for the first decode.
        session.setMuted(setup.contains("muted"));
        if (setup.contains("video"))
            session.setVideoCodecs(wire::kH264);
        int videoChanges = 0;
        // Counts every change of the video agreement for the " | agreed/none N" suffix.
        connect(&session, &VoiceSession::videoChanged, this, [&] { ++videoChanges; });
        // The reverse of tokenName: "own2" looks up ownTokens at index 1, anything else parses as
        // a decimal number.
        const auto token = [&](const QString& name) {
            return name.startsWith("own") ? port.ownTokens.value(name.mid(3).toInt() - 1)
                                          : name.toULongLong();
        };
        for (const QString& step : script) {
            const QStringList w = step.split(u' ');
            // A missing word yields an empty string and so 0, because QStringList::value returns a
            // default value when out of range.
            const auto number = [&](int i) { return w.value(i).toLongLong(); };
            if (w[0] == "begin") {
                session.begin(kPeer, kBase);
            } else if (w[0] == "at") {
                // Script times are absolute, so the clock moves on by the difference: "at 3000" at
                // 300 advances 2700.
                clock.advance(number(1) - clock.now);
            } else if (w[0] == "hello" || w[0] == "answer") {
                const wire::Kind kind = w[0] == "hello" ? wire::Kind::Hello : wire::Kind::Answer;
                // The last number is the port the message claims, narrowed to quint16.
                emit port.helloArrived({kind, token(w[1])}, quint16(number(2)));
            } else if (w[0] == "status") {
                emit port.statusArrived({token(w[1]), quint32(number(2))}, quint16(number(3)));
            } else if (w[0] == "offer" || w[0] == "video-answer") {
                const wire::Kind kind = w[0] == "offer" ? wire::Kind::VideoOffer : wire::Kind::VideoAnswer;
                emit port.offerArrived({kind, token(w[1]), quint32(number(2))}, quint16(number(3)));
            } else if (w[0] == "decoded") {
                // Only a call that has been opened can report decoding, so a misplaced "decoded"
                // fails the row here.
                QVERIFY(voice.call);
                emit voice.call->decoded();
            } else if (w[0] == "sound") {
                // "sound 100 1000" takes ten packets, at 100, 200 and so on up to 1000, moving the
                // clock before each so the session sees sound arrive over time.
                for (qint64 at = number(1); at <= number(2); at += 100) {
                    clock.advance(at - clock.now);
                    ++port.taken.media;
                }
            } else if (w[0] == "fail") {
                QVERIFY(voice.call);
                const VoiceCall::Device device = w[1] == "microphone" ? VoiceCall::Device::Microphone
                                                 : w[1] == "output"   ? VoiceCall::Device::Output
                                                                      : VoiceCall::Device::Both;
                // The reason "gone" is what appears in lines such as "Voice off: gone".
                voice.call->fail(device, QStringLiteral("gone"));
                // The session takes the news on the event loop's next pass, not inside the call's signal.
                QCoreApplication::processEvents();
            } else if (w[0] == "end") {
                // After end the port must be closed, hold no call and the fake must hold no call;
                // a row that ends with sound still routed fails here.
                session.end();
                QVERIFY(!port.isOpen() && !port.call && !voice.call);
            } else {
                QFAIL(qPrintable(step));
            }
        }
        // Exact, ordered comparisons: a message or line too many, too few or out of order fails
        // the row.
        QCOMPARE(port.sent, sent);
        QCOMPARE(written, lines);
        // Sound ports, device uses and refused hellos, as in " |  | 5" for the flood row.
        QString got = QStringLiteral("%1 | %2 | %3")
                          .arg(port.soundPorts.join(u','), uses(voice.uses))
                          .arg(session.handshake().refused());
        // Added only for rows with video set, so rows without it keep a three-part outcome.
        if (setup.contains("video"))
            got +=
                QStringLiteral(" | %1 %2").arg(session.videoAgreed() ? "agreed" : "none").arg(videoChanges);
        QCOMPARE(got, outcome);
        // The port hands sound to the running call, if any.
        QCOMPARE(port.call, static_cast<VoiceCall*>(voice.call));
    }
};

// QTEST_MAIN supplies the application object that the processEvents call after a device failure
// needs.
QTEST_MAIN(TestVoiceSession)
#include "tst_voicesession.moc"
