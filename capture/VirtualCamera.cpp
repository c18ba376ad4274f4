/*
 * Serves moving test-pattern cameras, one driver for each configured size. connect() builds each
 * one as an unnamed bin: a live colour-bar source, a caps filter fixing size and rate, a balance
 * stage and, when the plugin is there, a running-time overlay. It then hands the bin to GstPreview
 * to run. formats() lists what a driver offers, and connect() passes that list to the preview
 * along with the format it actually chose. parseSize() turns "WxH" text into a size within fixed
 * bounds.
 */
#include "capture/VirtualCamera.h"

#include "capture/GstBuild.h"
#include "capture/GstPreview.h"
#include "capture/Logging.h"

#include <QRegularExpression>
#include <algorithm>

namespace tellux {

VirtualCamera::VirtualCamera(QList<QSize> sizes, int framesPerSecond, bool toneMicrophone)
    : m_sizes(std::move(sizes)), m_framesPerSecond(framesPerSecond), m_toneMicrophone(toneMicrophone) {}

// A name's position in this list is the driver index that connect() and formats() take.
QStringList VirtualCamera::drivers() {
    QStringList names;
    for (const QSize& size : m_sizes)
        names << QStringLiteral("Virtual camera %1x%2").arg(size.width()).arg(size.height());
    return names;
}

// Starts from three common sizes and rates, adds the driver's own size and the camera's rate when
// missing, sorts sizes by area and rates upward, then crosses them size by size. An 800x600 driver
// at 15/s gives 4 sizes x 3 rates = 12 formats, each with denominator 1. An index out of range
// adds no size.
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
                                                      const VideoFormat& format, QString* failure) {
    if (index < 0 || index >= m_sizes.size()) {
        *failure = QStringLiteral("There is no virtual camera %1").arg(index);
        return nullptr;
    }
    // An invalid size or a zero numerator falls back to the driver's size and the camera's rate.
    // The denominator is raised to at least 1, so the caps never get n/0.
    const QSize size = format.size.isValid() ? format.size : m_sizes[index];
    const int rate = format.rateNumerator > 0 ? format.rateNumerator : m_framesPerSecond;
    const int rateDenominator = format.rateNumerator > 0 ? std::max(1, format.rateDenominator) : 1;
    // The colour bars move sideways and the running time sits at the bottom, sized to the picture. Without
    // the text overlay (another plugin package) the picture still moves. The balance stage lets the
    // source dialog work on it; at its defaults it passes pictures through untouched.
    const gsth::Element pattern = gstbuild::make("videotestsrc", failure);
    const gsth::Element caps = gstbuild::make("capsfilter", failure);
    const gsth::Element balance = gstbuild::make("videobalance", failure);
    // These three stages are required. The overlay below is optional.
    if (!pattern || !caps || !balance)
        return nullptr;
    // A live source paces its pictures by the clock instead of producing them as fast as
    // downstream takes them.
    g_object_set(pattern.get(), "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(pattern.get()), "pattern", "smpte");
    g_object_set(pattern.get(), "horizontal-speed", 2, nullptr);
    const gsth::Caps wanted(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, size.width(), "height",
                                                G_TYPE_INT, size.height(), "framerate", GST_TYPE_FRACTION,
                                                rate, rateDenominator, nullptr));
    g_object_set(caps.get(), "caps", wanted.get(), nullptr);
    // The overlay's failure goes to a separate string, so lacking the overlay neither fails the
    // connection nor touches failure.
    QString noOverlay;
    const gsth::Element overlay = gstbuild::make("timeoverlay", &noOverlay);
    if (overlay) {
        gst_util_set_object_arg(G_OBJECT(overlay.get()), "halignment", "center");
        gst_util_set_object_arg(G_OBJECT(overlay.get()), "valignment", "bottom");
        // The text grows with the picture but never goes below 14 px: 240 rows give 24 px and 120
        // rows give 14 px (12 raised). Padding is a twenty-fourth of the height, at least 2 px.
        const QByteArray font =
            QStringLiteral("Sans Bold %1px").arg(std::max(14, size.height() / 10)).toUtf8();
        g_object_set(overlay.get(), "ypad", std::max(2, size.height() / 24), "shaded-background", TRUE,
                     "font-desc", font.constData(), nullptr);
    } else {
        qCDebug(lcCapture).noquote() << "virtual camera without the running time:" << noOverlay;
    }
    // The bin's only exit is a ghost "src" pad on its last stage, so the preview sees one element
    // whichever stages it holds.
    gsth::Element source = gsth::sink(gst_bin_new(nullptr));
    gstbuild::add(source.get(), {pattern.get(), caps.get(), balance.get()});
    if (!gstbuild::link({pattern.get(), caps.get(), balance.get()}, failure))
        return nullptr;
    GstElement* last = balance.get();
    if (overlay) {
        gstbuild::add(source.get(), {overlay.get()});
        if (!gstbuild::link({balance.get(), overlay.get()}, failure))
            return nullptr;
        last = overlay.get();
    }
    const gsth::Pad pad(gst_element_get_static_pad(last, "src"));
    gst_element_add_pad(source.get(), gst_ghost_pad_new("src", pad.get()));

    qCDebug(lcCapture) << "connecting driver" << index << drivers().value(index) << "at" << size << rate;
    std::unique_ptr<GstPreview> preview =
        GstPreview::start(std::move(source), drivers().value(index), interval, failure);
    // The preview gets the whole list and the format in force after the fallbacks above.
    if (preview)
        preview->setFormats(formats(index), {size, rate, rateDenominator});
    return preview;
}

std::optional<QSize> VirtualCamera::parseSize(QStringView text) {
    // One to four digits on each side and nothing around them, so " 640x480" and "640X480" are
    // refused. The bounds are checked afterwards: "8x8" and "2000x1000" give none.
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
