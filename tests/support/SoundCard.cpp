#include "tests/support/SoundCard.h"

#include "platform/GstHandles.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

namespace tellux::test {

namespace {

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A click: 5 ms of 1 kHz at half of full scale, at the end of a chunk, so it is captured when pushed.
constexpr int kClickSamples = SoundCard::kRate / 200;
constexpr double kClickLevel = 0.5;
// The output counts as loud above this, and a click is heard after at least this much quiet.
constexpr int kLoud = 3000;
constexpr qint64 kQuietSamples = SoundCard::kRate / 5;
// How far the output's wake-ups may stray from its steady playing before it counts as having run dry.
constexpr qint64 kSteadyDriftNs = 20'000'000;

} // namespace

double toneAmplitude(const qint16* samples, qsizetype count, double hz, int rate) {
    if (count <= 0)
        return 0;
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double s0 = samples[i] / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(count);
}

SyntheticVoice::SyntheticVoice(double fundamentalHz, double level, int rate) : m_level(level) {
    for (int k = 0; k < kPartials; ++k) {
        m_phase[k] = std::polar(1.0, 0.7 * k * k); // partials not all in phase, as in a voice
        m_turn[k] = std::polar(1.0, 2 * std::numbers::pi * fundamentalHz * (k + 1) / rate);
    }
    m_syllableTurn = std::polar(1.0, std::numbers::pi * 3.7 / rate);
}

double SyntheticVoice::next() {
    if (m_level <= 0)
        return 0;
    double v = 0;
    for (int k = 0; k < kPartials; ++k) {
        v += m_phase[k].imag() / (k + 1);
        m_phase[k] *= m_turn[k];
    }
    const double syllable = 1.0 / 3 + 2.0 / 3 * std::abs(m_syllable.imag());
    m_syllable *= m_syllableTurn;
    return m_level * syllable * v / 2;
}

void SyntheticVoice::fill(qint16* samples, qsizetype count) {
    for (qsizetype i = 0; i < count; ++i)
        samples[i] = qint16(std::clamp(next(), -1.0, 32767.0 / 32768.0) * 32768);
    for (auto& p : m_phase)
        p /= std::abs(p);
    m_syllable /= std::abs(m_syllable);
}

double SyntheticVoice::amplitude(const qint16* samples, qsizetype count, double fundamentalHz, int rate) {
    double sum = 0;
    for (int k = 1; k <= kPartials; ++k) {
        const double a = toneAmplitude(samples, count, fundamentalHz * k, rate);
        sum += a * a;
    }
    return std::sqrt(sum);
}

SoundCard::SoundCard(Settings settings)
    : m_settings(settings), m_voice(settings.voiceHz, settings.voiceHz > 0 ? settings.toneLevel : 0) {
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

SoundCard::~SoundCard() = default;

GstElement* SoundCard::makeMicrophone() {
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    gsth::Caps caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                        G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, kRate, "channels",
                                        G_TYPE_INT, 1, nullptr));
    // Like a device with its period: each chunk is stamped with the time it was complete (not when its
    // thread got to deliver it, which a busy machine delays). The source's own thread asks for each chunk
    // and waits for it, as a device's thread waits in its read; no other thread takes part.
    g_object_set(source, "caps", caps.get(), "is-live", TRUE, "max-bytes", guint64(kRate), nullptr);
    g_object_set(source, "format", GST_FORMAT_TIME, nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = [](GstAppSrc* appsrc, guint, gpointer self) {
        static_cast<SoundCard*>(self)->capture(appsrc);
    };
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, this, nullptr);
    {
        QMutexLocker lock(&m_mutex);
        m_due = {}; // the first chunk starts when it is first asked for
    }
    ++m_alive;
    g_object_weak_ref(
        G_OBJECT(source), [](gpointer self, GObject*) { --static_cast<SoundCard*>(self)->m_alive; }, this);
    return source;
}

GstElement* SoundCard::makeOutput() {
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    // Plays at the clock, as a device does; a device's own buffer is not part of this one (the benchmark adds
    // it), so the sink asks for no time of its own to play a buffer in.
    g_object_set(sink, "sync", TRUE, "enable-last-sample", FALSE, "processing-deadline", guint64(0), nullptr);
    takeSamples(GST_APP_SINK(sink),
                [this](const qint16* samples, qsizetype count) { onPlayed(samples, count); });
    ++m_alive;
    g_object_weak_ref(
        G_OBJECT(sink), [](gpointer self, GObject*) { --static_cast<SoundCard*>(self)->m_alive; }, this);
    return sink;
}

void SoundCard::stallOutput() {
    const std::lock_guard lock(m_stallMutex);
    m_stalled = true;
}

void SoundCard::releaseOutput() {
    {
        const std::lock_guard lock(m_stallMutex);
        m_stalled = false;
    }
    m_stallEnded.notify_all();
}

void SoundCard::onPlayed(const qint16* samples, qsizetype count) {
    {
        std::unique_lock lock(m_stallMutex);
        m_waitingInStall = m_stalled;
        m_stallEnded.wait(lock, [this] { return !m_stalled; });
        m_waitingInStall = false;
    }
    const qint64 now = steadyNs();
    QMutexLocker lock(&m_mutex);
    // A device plays its samples one after the other at its own steady rate, whenever its thread happens to
    // be woken; only when it ran dry (or the sound stopped) does it start again from now. Taking each
    // buffer's wake-up as its start instead would shift the room's echo by a millisecond or so every 20 ms
    // and scramble its phase: a tone would come back far weaker than the room returns it.
    qint64 start = m_steadyFromNs + (m_total - m_steadyFromIndex) * 1'000'000'000LL / kRate;
    if (m_total == 0 || std::abs(now - start) > kSteadyDriftNs) {
        m_steadyFromNs = start = now;
        m_steadyFromIndex = m_total;
    }
    m_buffers.emplace_back(start, m_total);
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 index = m_total + i;
        const bool loud = std::abs(int(samples[i])) > kLoud;
        if (loud && !m_loud && index - m_quietSince >= kQuietSamples)
            m_clicksHeard.push_back(now + i * 1'000'000'000LL / kRate);
        if (loud)
            m_quietSince = index;
        m_loud = loud;
        m_played.push_back(samples[i]);
    }
    m_total += count;
    if (m_settings.keepSeconds > 0) {
        const auto keep = qint64(m_settings.keepSeconds * kRate);
        while (qint64(m_played.size()) > keep) {
            m_played.pop_front();
            ++m_firstIndex;
        }
        while (m_buffers.size() > 1 && m_buffers[1].second <= m_firstIndex)
            m_buffers.pop_front();
    }
}

double SoundCard::echoAt(qint64 steadyNs) const {
    // The buffer that played at that time, then the sample within it.
    auto it = std::upper_bound(m_buffers.begin(), m_buffers.end(), steadyNs,
                               [](qint64 t, const std::pair<qint64, qint64>& b) { return t < b.first; });
    if (it == m_buffers.begin())
        return 0;
    --it;
    const qint64 index = it->second + (steadyNs - it->first) * kRate / 1'000'000'000LL;
    const qint64 next = std::next(it) == m_buffers.end() ? m_total : std::next(it)->second;
    if (index >= next || index < m_firstIndex)
        return 0;
    return m_played[std::size_t(index - m_firstIndex)] / 32768.0;
}

void SoundCard::capture(GstAppSrc* source) {
    using namespace std::chrono;
    steady_clock::time_point due;
    {
        QMutexLocker lock(&m_mutex);
        if (m_due == steady_clock::time_point{})
            m_due = steady_clock::now();
        due = m_due += milliseconds(kChunkMs);
    }
    std::this_thread::sleep_until(due);
    const qint64 end = steadyNs();
    std::vector<qint16> chunk(kChunk);
    bool afresh = false;
    {
        QMutexLocker lock(&m_mutex);
        // A thread held up for long starts afresh rather than delivering a burst of old chunks, as a
        // device's buffer overruns.
        if (steady_clock::now() - m_due > milliseconds(100)) {
            due = m_due = steady_clock::now();
            afresh = true;
        }
        const bool click =
            m_settings.clickEveryMs > 0 && (m_sinceClick += kChunkMs) >= m_settings.clickEveryMs;
        if (click)
            m_sinceClick = 0;
        // The tone by turning a phasor rather than a sine per sample: the card should cost no more than a
        // device does.
        const std::complex<double> turn = std::polar(1.0, 2 * std::numbers::pi * m_settings.toneHz / kRate);
        for (int i = 0; i < kChunk; ++i) {
            double v = 0;
            if (m_settings.toneHz > 0) {
                v += m_settings.toneLevel * m_phase.imag();
                m_phase *= turn;
            }
            const double voice = m_voice.next();
            if (m_silenced)
                v = 0;
            else
                v += voice;
            if (m_settings.echoGain > 0)
                v += m_settings.echoGain * echoAt(end - qint64(kChunk - i) * 1'000'000'000LL / kRate -
                                                  qint64(m_settings.echoDelayMs) * 1'000'000);
            if (click && i >= kChunk - kClickSamples)
                v += kClickLevel *
                     std::sin(2 * std::numbers::pi * 1000.0 * (i - kChunk + kClickSamples) / kRate);
            chunk[std::size_t(i)] = qint16(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768);
        }
        m_phase /= std::abs(m_phase);
        if (m_settings.voiceHz > 0)
            m_voice.fill(nullptr, 0); // keeps its phasors on the unit circle
        if (click)
            m_clicksSent.push_back(end - qint64(kClickSamples) * 1'000'000'000LL / kRate);
    }
    GstBuffer* buffer = gst_buffer_new_memdup(chunk.data(), chunk.size() * sizeof(qint16));
    if (const gsth::Object<GstClock> clock(gst_element_get_clock(GST_ELEMENT(source))); clock) {
        const qint64 running = qint64(gst_clock_get_time(clock.get())) -
                               qint64(gst_element_get_base_time(GST_ELEMENT(source))) -
                               duration_cast<nanoseconds>(steady_clock::now() - due).count();
        GST_BUFFER_PTS(buffer) = GstClockTime(std::max<qint64>(running, 0));
        GST_BUFFER_DURATION(buffer) = GstClockTime(kChunkMs) * GST_MSECOND;
    }
    if (afresh)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    gst_app_src_push_buffer(source, buffer);
}

SoundCard::Played SoundCard::played() const {
    QMutexLocker lock(&m_mutex);
    return {std::vector<qint16>(m_played.begin(), m_played.end()),
            std::vector<std::pair<qint64, qint64>>(m_buffers.begin(), m_buffers.end()), m_firstIndex};
}

qint64 SoundCard::playedCount() const {
    QMutexLocker lock(&m_mutex);
    return m_total;
}

double SoundCard::recentAmplitude(double hz, int ms) const {
    QMutexLocker lock(&m_mutex);
    const auto count = std::min<qsizetype>(qsizetype(m_played.size()), qsizetype(ms) * kRate / 1000);
    std::vector<qint16> last(m_played.end() - count, m_played.end());
    return toneAmplitude(last.data(), count, hz);
}

std::vector<qint64> SoundCard::clicksSent() const {
    QMutexLocker lock(&m_mutex);
    return m_clicksSent;
}

std::vector<qint64> SoundCard::clicksHeard() const {
    QMutexLocker lock(&m_mutex);
    return m_clicksHeard;
}

void takeSamples(GstAppSink* sink, std::function<void(const qint16*, qsizetype)> take) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) {
        const gsth::Sample sample(gst_app_sink_pull_sample(appsink));
        GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            (*static_cast<std::function<void(const qint16*, qsizetype)>*>(data))(
                reinterpret_cast<const qint16*>(map.data), qsizetype(map.size / 2));
            gst_buffer_unmap(buffer, &map);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(
        sink, &callbacks, new std::function<void(const qint16*, qsizetype)>(std::move(take)),
        [](gpointer data) { delete static_cast<std::function<void(const qint16*, qsizetype)>*>(data); });
}

} // namespace tellux::test
