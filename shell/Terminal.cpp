#include "shell/Terminal.h"

#include "call/Call.h"
#include "call/SealedLinks.h"
#include "link/Form2.h"
#include "link/FrameStream.h"
#include "reach/OutsideCaller.h"
#include "shell/Form1.h"
#include "shell/SealLock.h"
#include "transfer/Form4.h"
#include "voice/VoiceLink.h"
#include "whiteboard/Form3.h"

namespace tellux {

// The forms' parts in the call's steps. The call runs only once the forms exist.
class Terminal::Parts final : public CallParts {
public:
    explicit Parts(Terminal& terminal) : m_t(terminal) {}
    qint64 basePort() const override { return m_t.form1().basePort(); }
    QString userName() const override { return m_t.form1().userName(); }
    void videoRestarts() override { m_t.form2().frameStream().restart(); }
    void videoTaken() override {
        if (m_t.call().flags.sendVideo)
            m_t.form2().SendPic();
    }
    void boardUp() override { m_t.form3().linkUp(); }
    void boardClosed() override { m_t.form3().Timer1.stop(); }
    void fileOffered() override { m_t.form4().offered(); }
    void transferEnds() override { m_t.form4().sessionEnded(); }
    // The main window's command switches the indicator and the picture over with the board.
    void boardOff() override { m_t.form1().press(Command::BoardScreen); }
    // A call from outside the local networks, while the router forwards the ports here, waits for the
    // user's Accept.
    bool asksFor(const QString& caller) override { return m_t.asksCaller(caller); }
    bool admits(const QString& caller) override {
        m_t.form1().requestAttention();
        return m_t.dialogs().question(
            QStringLiteral("A call from %1, outside your local network - Accept?").arg(caller),
            Terminal::applicationTitle());
    }
    void shuttingDown() override {
        m_t.form2().StopCapture();
        m_t.form4().shutDown();
        m_t.form3().Timer1.stop();
    }

private:
    Terminal& m_t;
};

Terminal::Terminal(Platform platform, QObject* parent) : QObject(parent), m_platform(std::move(platform)) {
    Q_ASSERT(m_platform.dialogs && m_platform.sounds && m_platform.clock && m_platform.screen &&
             m_platform.files && m_platform.capture);
    m_parts = std::make_unique<Parts>(*this);
    m_call = std::make_unique<Call>(
        *m_parts, *m_platform.clock, m_platform.listenAddress, m_platform.voice.get(),
        std::make_unique<VoiceLink>(m_platform.listenAddress), std::move(m_platform.links));
    m_form1 = std::make_unique<Form1>(*this);
    // A terminal that can seal its calls shows which kind is up; it goes with the window.
    if (auto* sealed = dynamic_cast<SealedLinks*>(&m_call->links())) {
        new SealLock(*sealed, *m_form1);
        sealed->setAsk([this](const QString& text) { return dialogs().question(text, applicationTitle()); });
    }
    m_form2 = std::make_unique<Form2>(*this);
    m_form3 = std::make_unique<Form3>(*this);
    m_form4 = std::make_unique<Form4>(*this);
    if (m_platform.portMapper)
        connect(m_platform.portMapper.get(), &PortMapper::mapped, this, &Terminal::showMapping);
    connect(m_call.get(), &Call::listening, this, &Terminal::listeningOn);
}

Terminal::~Terminal() {
    // The router's forwards go before anything else.
    m_platform.portMapper.reset();
    // The forms go next: they read the call's links to the last.
    m_form4.reset();
    m_form3.reset();
    m_form2.reset();
    m_form1.reset();
    m_call.reset();
}

bool Terminal::start() {
    if (!m_form1->Form_Load()) {
        end();
        return false;
    }
    return true;
}

void Terminal::end() {
    if (m_ended)
        return;
    m_ended = true;
    if (m_platform.portMapper)
        m_platform.portMapper->stop();
    m_form2->hide();
    m_form1->hide();
    emit finished();
}

void Terminal::listeningOn(quint16 base) {
    if (m_platform.portMapper)
        m_platform.portMapper->listening(base, m_platform.listenAddress);
}

bool Terminal::asksCaller(const QString& address) const {
    if (!m_platform.portMapper)
        return false;
    return m_platform.isOutside ? m_platform.isOutside(address) : reach::isOutside(address);
}

void Terminal::showMapping(const reach::MappingResult& result, quint16 base) {
    const QString line = reach::resultLine(result, base);
    m_form1->setReachable(reach::reachableTip(result, base),
                          result.complete() ? result.externalAddress : QString());
    // A renewal that changes nothing says nothing.
    if (line == m_mappingLine)
        return;
    m_mappingLine = line;
    m_form2->WriteChat(line);
}

} // namespace tellux
