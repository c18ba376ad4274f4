#include "capture/VirtualCamera.h"

#include "capture/GstPreview.h"
#include "capture/Logging.h"

#include <QRegularExpression>
#include <algorithm>
#include <gst/gst.h>

namespace tellux {

VirtualCamera::VirtualCamera(QList<QSize> sizes, int framesPerSecond)
    : m_sizes(std::move(sizes)), m_framesPerSecond(framesPerSecond) {
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

QStringList VirtualCamera::drivers() {
    QStringList names;
    for (const QSize& size : m_sizes)
        names << QStringLiteral("Virtual camera %1x%2").arg(size.width()).arg(size.height());
    return names;
}

QList<VideoFormat> VirtualCamera::formats(int index) const {
    QList<QSize> sizes{{160, 120}, {320, 240}, {640, 480}};
    QList<int> rates{10, 15, 30};
    if (index >= 0 && index < m_sizes.size() && !sizes.contains(m_sizes[index]))
        sizes << m_sizes[index];
    if (!rates.contains(m_framesPerSecond))
        rates << m_framesPerSecond;
    std::sort(sizes.begin(), sizes.end(),
              [](QSize a, QSize b) { return a.width() * a.height() < b.width() * b.height(); });
    std::sort(rates.begin(), rates.end());
    QList<VideoFormat> formats;
    for (const QSize& size : sizes)
        for (int rate : rates)
            formats.push_back({size, rate, 1});
    return formats;
}

std::unique_ptr<CaptureSource> VirtualCamera::connect(int index, std::chrono::milliseconds interval,
                                                      const VideoFormat& format) {
    if (index < 0 || index >= m_sizes.size())
        return nullptr;
    const QSize size = format.size.isValid() ? format.size : m_sizes[index];
    const int rate = format.rateNumerator > 0 ? format.rateNumerator : m_framesPerSecond;
    const int rateDenominator = format.rateNumerator > 0 ? std::max(1, format.rateDenominator) : 1;
    // The colour bars move sideways and the running time sits at the bottom, sized to the picture. Without
    // the text overlay (another plugin package) the picture still moves. The balance stage lets the
    // source dialog work on it; at its defaults it passes pictures through untouched.
    QString description = QStringLiteral("videotestsrc is-live=true pattern=smpte horizontal-speed=2 ! "
                                         "video/x-raw,width=%1,height=%2,framerate=%3/%4 ! videobalance")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(rate)
                              .arg(rateDenominator);
    if (GstElementFactory* overlay = gst_element_factory_find("timeoverlay")) {
        gst_object_unref(overlay);
        description += QStringLiteral(" ! timeoverlay halignment=center valignment=bottom ypad=%1 "
                                      "shaded-background=true font-desc=\"Sans Bold %2px\"")
                           .arg(std::max(2, size.height() / 24))
                           .arg(std::max(14, size.height() / 10));
    }
    GError* error = nullptr;
    GstElement* source = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (error) {
        qCDebug(lcCapture) << "virtual camera:" << error->message;
        g_error_free(error);
    }
    if (!source)
        return nullptr;
    qCDebug(lcCapture) << "connecting driver" << index << drivers().value(index) << "at" << size << rate;
    std::unique_ptr<GstPreview> preview = GstPreview::start(source, drivers().value(index), interval);
    if (preview)
        preview->setFormats(formats(index), {size, rate, rateDenominator});
    return preview;
}

std::optional<QSize> VirtualCamera::parseSize(QStringView text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,4})x(\\d{1,4})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    if (size.width() < 16 || size.height() < 16 || size.width() > 1920 || size.height() > 1080)
        return std::nullopt;
    return size;
}

} // namespace tellux
