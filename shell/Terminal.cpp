#include "shell/Terminal.h"

#include "link/Form2.h"
#include "reach/OutsideCaller.h"
#include "shell/Form1.h"
#include "transfer/Form4.h"
#include "whiteboard/Form3.h"

namespace tellux {

Terminal::Terminal(Platform platform, QObject* parent) : QObject(parent), m_platform(std::move(platform)) {
    Q_ASSERT(m_platform.dialogs && m_platform.sounds && m_platform.clock && m_platform.screen &&
             m_platform.files && m_platform.capture);
    m_form1 = std::make_unique<Form1>(*this);
    m_form2 = std::make_unique<Form2>(*this);
    m_form3 = std::make_unique<Form3>(*this);
    m_form4 = std::make_unique<Form4>(*this);
    if (m_platform.portMapper)
        connect(m_platform.portMapper.get(), &PortMapper::mapped, this, &Terminal::showMapping);
}

Terminal::~Terminal() {
    // The router's forwards go before anything else.
    m_platform.portMapper.reset();
    // The service forms close their links before the window that their handlers write to goes away.
    m_form4.reset();
    m_form3.reset();
    m_form2.reset();
    m_form1.reset();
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
