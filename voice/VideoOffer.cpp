/*
 * Negotiates video over the voice port with two independent halves. offer(), wake() and the
 * VideoAnswer branch of receive() settle which codec this side sends; the VideoOffer branch of
 * receive() settles which codec it takes. No clock or socket is touched: callers pass times in and
 * send what comes back, calling wake() at nextWake().
 */
#include "voice/VideoOffer.h"

#include <algorithm>
#include <bit>

namespace tellux {

namespace {

// The one codec of those both sides have that this side prefers: the lowest bit.
quint32 chooseFrom(quint32 codecs) {
    // Keeps only the lowest set bit; for example 0b110 gives 0b010.
    return codecs == 0 ? 0 : quint32(1) << std::countr_zero(codecs);
}

} // namespace

// Everything but the codecs goes back to its start, the answer credit included.
void VideoOffer::end() {
    *this = VideoOffer(m_codecs);
}

std::optional<VideoOffer::Send> VideoOffer::offer(quint64 token, quint16 port, qint64 now) {
    // Once the peer has taken a codec, no new offer round starts.
    if (m_codecs == 0 || m_sending != 0)
        return std::nullopt;
    m_token = token;
    m_port = port;
    m_offers = 0;
    m_waiting = true;
    m_refused = false;
    return send(now);
}

VideoOffer::Send VideoOffer::send(qint64 now) {
    ++m_offers;
    m_lastOffer = now;
    return {voicewire::encodeOffer(voicewire::Offer{voicewire::Kind::VideoOffer, m_token, m_codecs}), m_port};
}

std::optional<qint64> VideoOffer::nextWake() const {
    if (!m_waiting)
        return std::nullopt;
    return m_lastOffer + kOfferIntervalMs;
}

std::optional<VideoOffer::Send> VideoOffer::wake(qint64 now) {
    const std::optional<qint64> due = nextWake();
    if (!due || now < *due)
        return std::nullopt;
    // With offers at 0, 1000 and 2000 ms, the wake at 3000 ms sends nothing and marks the offer
    // refused.
    if (m_offers < kOfferLimit)
        return send(now);
    m_waiting = false;
    m_refused = true;
    return std::nullopt;
}

std::optional<VideoOffer::Send> VideoOffer::receive(const voicewire::Offer& offer, quint16 fromPort,
                                                    std::optional<quint64> answered, qint64 now) {
    if (offer.kind == voicewire::Kind::VideoAnswer) {
        // Only an answer to this side's offer counts, and the first one only.
        if (!m_waiting || offer.token != m_token)
            return std::nullopt;
        m_waiting = false;
        // A declined answer (no common codec) leaves m_sending at 0 and counts as refused.
        m_sending = chooseFrom(offer.codecs & m_codecs);
        m_refused = m_sending == 0;
        return std::nullopt;
    }
    if (offer.kind != voicewire::Kind::VideoOffer || !answered || offer.token != *answered)
        return std::nullopt;
    // Credit refills by one answer per 250 ms up to 4; the first offer finds the full initial
    // credit. For example, 0.5 left, then 250 ms later it is 1.5, one answer is sent and 0.5
    // remains.
    if (m_creditAt)
        m_answerCredit =
            std::min<double>(kAnswerBurst, m_answerCredit + double(now - *m_creditAt) / kAnswerIntervalMs);
    m_creditAt = now;
    if (m_answerCredit < 1)
        return std::nullopt;
    m_answerCredit -= 1;
    // The answer goes back to the port the offer came from; a codec of 0 declines.
    m_taking = chooseFrom(offer.codecs & m_codecs);
    return Send{voicewire::encodeOffer(voicewire::Offer{voicewire::Kind::VideoAnswer, offer.token, m_taking}),
                fromPort};
}

} // namespace tellux
